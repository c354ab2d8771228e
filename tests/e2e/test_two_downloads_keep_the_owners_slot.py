"""Two real clients: the owner shares two large files and five others at a low upload rate,
and P downloads the two large ones. The owner serves P one file at a time, so P's downloads
take turns in the one slot it holds. Once P's bytes come, five scripted downloaders ask the
owner for the five other files and wait in its queue. P must keep the owner's slot as it
would with one download, look after look: its upload running out of ranges between two of
P's requests, at a turn or within one, handed the slot to the next in the queue, and P waited
behind them all."""

import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import GET_SOURCES, FakeIndexServer, found_sources  # noqa: E402
from scripted_peer import (REQUEST_RANGES, SLOT_GRANTED, UPLOAD_REQUEST,  # noqa: E402
                           ScriptedPeer, ranges_request)
from test_several_files_from_one_sharer import owner_holds  # noqa: E402
from test_two_files_from_one_sharer import downloads  # noqa: E402
from test_upload_queue import publish_all  # noqa: E402
from test_uploads import Peer  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402
from wire import ip_value  # noqa: E402

# Large enough that neither is whole before the look ends, so that turns go on throughout; in
# one part, as an upload that moves to another part drops in priority and the others' queues
# then take its slot, however many files P downloads.
P_SIZE = 9000000
P_FILES = ("first.bin", "second.bin")
OTHER_SIZE = 5 << 20
# More than the slots the owner's slot tuner adds in the look: some always wait.
OTHER_FILES = ("one.bin", "two.bin", "three.bin", "four.bin", "five.bin")
# High enough that a range of P's comes within a turn, low enough that P's files last the look.
OWNER_LIMIT_KB = 300
# From P's first bytes until the others ask, as a peer joins a busy owner.
OTHERS_AFTER_S = 3
# The look: several turns of ten seconds each, and many ranges of each.
LOOK_S = 40
LOOK_GAP_S = 0.5
# Looks in a row without P in a slot: a slot lost goes to one of the others, and P waits behind
# the rest; a moment between two steps is ruled out.
LOST_LOOKS = 4
START_DEADLINE_S = 60

VU_ROW = re.compile(r"^\(\d+\) (.*)\t(.*)\t-?[\d.]+( \(-?\d+\))?$")


def served_peers(slots):
    """The peers the owner's "vu" shows in a slot."""
    return {m.group(2) for m in map(VU_ROW.match, slots.splitlines()) if m}


class Other:
    """A scripted downloader that asks the owner for a file and waits in its queue; granted a
    slot, it asks for the whole file and drains what comes."""

    def __init__(self, door, seed, file_hash):
        self.file_hash = file_hash
        self.peer = ScriptedPeer.connect(door, timeout=EVENT_TIMEOUT)
        self.peer.user_hash = bytes(range(seed, seed + 16))
        self.peer.hello(name="other%d" % seed, port=seed)
        self.peer.send(UPLOAD_REQUEST, file_hash)
        self.granted = False
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            try:
                got = self.peer.recv_frame(0.2)
            except (EOFError, OSError):
                return
            if got and got[0] == SLOT_GRANTED and not self.granted:
                self.granted = True
                self.peer.send(REQUEST_RANGES,
                               ranges_request(self.file_hash, [(0, OTHER_SIZE)]))

    def leave(self):
        self.stop.set()
        self.thread.join(5)
        self.peer.close()


def link(name, file_hash):
    return "dllink tnv4://|file|%s|%d|%s|" % (name, P_SIZE, file_hash.hex())


def test_two_downloads_from_one_owner_keep_its_slot_while_others_wait():
    with base_directory() as o_dir, base_directory() as p_dir, \
            FakeIndexServer(name="owner's") as o_server, FakeIndexServer(name="P's") as p_server:
        shared = os.path.join(o_dir, "shared")
        os.mkdir(shared)
        for name in P_FILES:
            with open(os.path.join(shared, name), "wb") as f:
                f.write(os.urandom(P_SIZE))
        for name in OTHER_FILES:
            with open(os.path.join(shared, name), "wb") as f:
                f.write(os.urandom(OTHER_SIZE))
        others = []
        with Peer(o_dir, o_server) as o, Peer(p_dir, p_server) as p:
            try:
                p.client.cmd("name peerP")
                hashes = publish_all(o, shared, P_FILES + OTHER_FILES)
                o.client.cmd("dumax 0 %d" % OWNER_LIMIT_KB)
                p.server.reply(GET_SOURCES, *[
                    found_sources(hashes[n], [(ip_value("127.0.0.1"), o.door)])
                    for n in P_FILES])
                for name in P_FILES:
                    p.client.cmd(link(name, hashes[name]))

                def p_served():
                    return "peerP" in served_peers(o.client.cmd("vu"))
                deadline = time.monotonic() + START_DEADLINE_S
                while not p_served():
                    check(time.monotonic() < deadline, "the owner never served P: %r; P's %r"
                          % (o.client.cmd("vu"), downloads(p)))
                    time.sleep(0.2)
                time.sleep(OTHERS_AFTER_S)
                others = [Other(o.door, seed, hashes[name])
                          for seed, name in zip((0x10, 0x30, 0x50, 0x70, 0x90), OTHER_FILES)]

                before = downloads(p)
                lost, looks = 0, 0
                waited_looks = 0
                end = time.monotonic() + LOOK_S
                while time.monotonic() < end:
                    slots, queue = o.client.cmd("vu"), o.client.cmd("vq")
                    _, queued = owner_holds("", queue)
                    waits = sum(1 for _, who in queued if who.startswith("other"))
                    waited_looks += 1 if waits else 0
                    lost = 0 if "peerP" in served_peers(slots) else lost + 1
                    looks += 1
                    check(lost < LOST_LOOKS,
                          "P lost the owner's slot after %d looks while others waited: "
                          "owner's vu %r; owner's vq %r; P's downloads %r" % (
                              looks, slots, queue, downloads(p)))
                    time.sleep(LOOK_GAP_S)
                after = downloads(p)
                check(waited_looks * 2 > looks, "others waited in the owner's queue in only %d of "
                      "%d looks: %r" % (waited_looks, looks, o.client.cmd("vq")))
                for name in P_FILES:
                    check(name in before and name in after and after[name][1] > before[name][1],
                          "P's %s did not go on while P kept the slot: its downloads before "
                          "%r, after %r" % (name, before, after))
            finally:
                for other in others:
                    other.leave()
            p.quit()
            o.quit()


if __name__ == "__main__":
    main([test_two_downloads_from_one_owner_keep_its_slot_while_others_wait])
