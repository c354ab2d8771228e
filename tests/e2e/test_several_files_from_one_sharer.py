"""Three real clients: the owner shares three files at a low upload rate, P and Q download all
three from it at once, and P cancels one while it transfers and asks for it again. The owner
serves a peer one file at a time, and its grants name no file: each of P's and Q's downloads
must either be served by the owner, hold a place in the owner's queue for its own file, or
move on. A download whose source counts as transferring while the owner serves that peer
another file, or that waits while the owner holds no place for it, stands still: look after
look, that fails the test.

And one client downloading two large files from the owner: the owner serves it one file at a
time, so its downloads take turns in the one slot; neither may stand still for many turns while
the other goes on."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import GET_SOURCES, FakeIndexServer, found_sources  # noqa: E402
from test_two_files_from_one_sharer import downloads  # noqa: E402
from test_upload_queue import publish_all  # noqa: E402
from test_uploads import Peer, three_places, wait_for_file  # noqa: E402
from wire import ip_value  # noqa: E402

SIZE = 100000
FILES = ("one.bin", "two.bin", "three.bin")
# Low enough that a file's upload lasts several seconds and the slots do not serve all at once.
OWNER_LIMIT_KB = 30
# P's second file is cancelled and asked again once this much of it is in.
CANCEL_AT_KB = 30
DEADLINE_S = 120
# Looks in a row that find a download standing still: a slot changes hands within a tick or
# two, so many looks rule out a moment between two steps.
STILL_LOOKS = 12
LOOK_GAP_S = 0.25

VU_ROW = re.compile(r"^\(\d+\) (.*)\t(.*)\t-?[\d.]+ \(-?\d+\)$")
VQ_FILE = re.compile(r"^\(\d+\) (.*) -?\d+:$")
VQ_USER = re.compile(r"^\t\d+\) (.*)$")
SOURCE_ROW = re.compile(r"^\d+\) user: owner\t\tstatus: (.*) speed: ")


def owner_holds(slots, queue):
    """{(file, user)} the owner serves in a slot, and {(file, user)} it queues."""
    served = {(m.group(1), m.group(2)) for m in map(VU_ROW.match, slots.splitlines()) if m}
    queued, current = set(), None
    for line in queue.splitlines():
        m = VQ_FILE.match(line)
        if m:
            current = m.group(1)
            continue
        m = VQ_USER.match(line)
        if m and current:
            queued.add((current, m.group(1)))
    return served, queued


# Two files from one owner: each large enough that serving one whole lasts far longer than a
# turn (10 s, and the ranges asked before it ended), at a rate that drains those in a second or
# two.
TURNS_SIZE = 5 << 20
TURNS_FILES = ("first.bin", "second.bin")
TURNS_LIMIT_KB = 200
# Looks in a row, once blocks come, that a download may stand still: a turn and its drain take
# about 15 s, the other file's whole upload over 25 s, and these looks at least 20 s.
TURNS_STILL_LOOKS = 40
TURNS_LOOK_GAP_S = 0.5
BACK_AFTER_LOOKS = 4
TURNS_DEADLINE_S = 120


def link(name, file_hash, size=SIZE):
    return "dllink tnv4://|file|%s|%d|%s|" % (name, size, file_hash.hex())


def stand_still(peer, name, number, served, queued):
    """Why the download stands still on the owner, or None: its source transfers while the
    owner serves the peer another file, or the owner holds it in no slot and no queue."""
    sources = peer.client.cmd("m %d v" % number)
    if "Showing user" not in sources:
        # No sources yet, or the download ended and the numbers moved since the last vd.
        return None
    status = next((m.group(1) for m in map(SOURCE_ROW.match, sources.splitlines()) if m), None)
    others = sorted(f for f, who in served if who == peer.label and f != name)
    if status and "Transferring" in status and (name, peer.label) not in served and others:
        return "its source transfers while the owner serves %s %s" % (peer.label, others)
    if (name, peer.label) not in served and (name, peer.label) not in queued:
        return "the owner holds %s in no slot and no queue for it; its sources %r" % (
            peer.label, sources)
    return None


def test_several_downloads_from_one_sharer_never_stand_still():
    data = {name: os.urandom(SIZE) for name in FILES}
    with three_places() as ((o_dir, o_server), (p_dir, p_server), (q_dir, q_server)):
        shared = os.path.join(o_dir, "shared")
        os.mkdir(shared)
        for name in FILES:
            with open(os.path.join(shared, name), "wb") as f:
                f.write(data[name])
        with Peer(o_dir, o_server) as o, Peer(p_dir, p_server) as p, \
                Peer(q_dir, q_server) as q:
            for peer, label in ((o, "owner"), (p, "peerP"), (q, "peerQ")):
                peer.client.cmd("name %s" % label)
                peer.label = label
            hashes = publish_all(o, shared, FILES)
            o.client.cmd("dumax 0 %d" % OWNER_LIMIT_KB)
            for peer in (p, q):
                peer.server.reply(GET_SOURCES, *[
                    found_sources(hashes[n], [(ip_value("127.0.0.1"), o.door)]) for n in FILES])
                for name in FILES:
                    peer.client.cmd(link(name, hashes[name]))

            cancelled, still, before = False, {}, {}
            deadline = time.monotonic() + DEADLINE_S
            while not all(os.path.exists(x.incoming(n)) for x in (p, q) for n in FILES):
                check(time.monotonic() < deadline, "files still missing after %d s: P %r, Q %r"
                      % (DEADLINE_S, downloads(p), downloads(q)))
                listed = {x.label: downloads(x) for x in (p, q)}
                mine = listed["peerP"].get(FILES[1])
                if not cancelled and mine and mine[1] > CANCEL_AT_KB:
                    p.client.cmd("m %d c" % mine[0])
                    p.client.cmd(link(FILES[1], hashes[FILES[1]]))
                    cancelled = True
                    continue
                served, queued = owner_holds(o.client.cmd("vu"), o.client.cmd("vq"))
                for x in (p, q):
                    for name, (number, kept) in listed[x.label].items():
                        key = (x.label, name)
                        why = None
                        if before.get(key) == kept:
                            why = stand_still(x, name, number, served, queued)
                        still[key] = still.get(key, 0) + 1 if why else 0
                        if still[key] >= STILL_LOOKS:
                            raise AssertionError(
                                "%s's %s stands still at %dk, look after look: %s; owner's vu "
                                "%r; owner's vq %r" % (x.label, name, kept, why,
                                                       o.client.cmd("vu"), o.client.cmd("vq")))
                        before[key] = kept
                time.sleep(LOOK_GAP_S)
            check(cancelled, "P's second file was never cancelled while it transferred")
            for x in (p, q):
                for name in FILES:
                    wait_for_file(x.incoming(name), data[name], 1)
            for peer in (p, q, o):
                peer.quit()


def test_two_downloads_from_one_owner_take_turns():
    data = {name: os.urandom(TURNS_SIZE) for name in TURNS_FILES}
    with base_directory() as o_dir, base_directory() as p_dir, \
            FakeIndexServer(name="owner's") as o_server, FakeIndexServer(name="P's") as p_server:
        shared = os.path.join(o_dir, "shared")
        os.mkdir(shared)
        for name in TURNS_FILES:
            with open(os.path.join(shared, name), "wb") as f:
                f.write(data[name])
        with Peer(o_dir, o_server) as o, Peer(p_dir, p_server) as p:
            hashes = publish_all(o, shared, TURNS_FILES)
            o.client.cmd("dumax 0 %d" % TURNS_LIMIT_KB)
            p.server.reply(GET_SOURCES, *[
                found_sources(hashes[n], [(ip_value("127.0.0.1"), o.door)])
                for n in TURNS_FILES])
            for name in TURNS_FILES:
                p.client.cmd(link(name, hashes[name], TURNS_SIZE))

            # still: looks in a row that a download kept the same since the first block came;
            # moved: the downloads in the order they first went on.
            before, still, moved, back = {}, {}, [], False
            deadline = time.monotonic() + TURNS_DEADLINE_S
            while not back and not all(os.path.exists(p.incoming(n)) for n in TURNS_FILES):
                check(time.monotonic() < deadline, "no turns after %d s: %r"
                      % (TURNS_DEADLINE_S, downloads(p)))
                listed = downloads(p)
                grew = {n for n, (_, kept) in listed.items()
                        if n in before and kept > before[n]}
                # The first goes on again, after it stood still while the other went on: the
                # slot came back to it.
                back = len(moved) == len(TURNS_FILES) and moved[0] in grew and \
                    still[moved[0]] >= BACK_AFTER_LOOKS
                moved += sorted(grew - set(moved))
                for name, (_, kept) in listed.items():
                    still[name] = 0 if name in grew or not moved else still[name] + 1
                    check(still[name] < TURNS_STILL_LOOKS,
                          "%s stands still at %dk for %d looks while another download from "
                          "the same owner went on: %r; their sources %r; owner's vu %r" % (
                              name, kept, still[name], listed,
                              [p.client.cmd("m %d v" % n) for n, _ in listed.values()],
                              o.client.cmd("vu")))
                    before[name] = kept
                time.sleep(TURNS_LOOK_GAP_S)
            for peer in (p, o):
                peer.quit()


if __name__ == "__main__":
    main([test_several_downloads_from_one_sharer_never_stand_still,
          test_two_downloads_from_one_owner_take_turns])
