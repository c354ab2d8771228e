"""Three real clients: the owner shares two files, P and Q download both from it. The owner's
slots are taken (by Q, and by a scripted downloader that holds one), so P waits in its queue
and lets its connection go, and the owner reaches P on a connection of its own once a slot
frees: the usual way a queued peer is reached. Served the first file on it, P cancels it
while it transfers and asks for it again at once; its other download takes the slot over,
and P waits for the first file. When that upload ends, the owner is done with its
connection to P, and in the same breath a slot picks P for the first file: P must be
reached and served, never left standing still while the owner holds no place for it."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import check, main  # noqa: E402
from fake_index_server import GET_SOURCES, found_sources  # noqa: E402
from test_upload_queue import HOLDERS_FILE, Holder, publish_all  # noqa: E402
from test_uploads import Peer, shared_file, three_places, wait_for_file  # noqa: E402
from waiting import wait_until  # noqa: E402
from wire import ip_value  # noqa: E402

SIZE = 600000
FIRST, SECOND, HELD = "one.bin", "two.bin", "held.bin"
# Two uploads fill it: the slot tuner adds no third slot while the holder and Q hold both,
# and the second file's upload lasts while the first file's new download finds its source.
OWNER_LIMIT_KB = 100
# The tuner adds a slot when the owner's send rate, an average of the last seconds, is below
# 0.9 of the limit. Q joins only once the holder alone has filled the limit that long: the two
# then share it, and the average stays above the mark; joined sooner, on a slow machine, the
# tuner may add a slot that serves P at once, before it ever waits in the queue.
FILLED = 0.92
# The first file is cancelled once this much of it is in: its upload runs.
CANCEL_AT_KB = 60
DEADLINE_S = 100
# Looks in a row that find the stand-still: a place the owner holds is taken up by its slots
# within a pass, so many looks, seconds apart, rule out a moment between two steps.
STILL_LOOKS = 12
LOOK_GAP_S = 0.25


def downloads(peer):
    """{file name: (number in vd, kilobytes kept)} of the client's downloads."""
    found, current = {}, None
    for line in peer.client.cmd("vd").splitlines():
        if line.startswith("(") and line.endswith(":"):
            number, name = line[1:-1].split(") ", 1)
            current = (int(number), name)
        elif line.startswith("\t\t") and current:
            found[current[1]] = (current[0], int(line.split("\t")[4].rstrip("k")))
            current = None
    return found


def sending_rate(slots):
    """The owner's send rate that "vu" totals, in kilobytes per second."""
    for line in slots.splitlines():
        if line.startswith("Total: "):
            return float(line.split()[1])
    return 0.0


def link(name, file_hash):
    return "dllink tnv4://|file|%s|%d|%s|" % (name, SIZE, file_hash.hex())


def asked_again(peer):
    """Whether the first file's new download has asked the owner: its source waits in the
    owner's queue (listed as an empty line) or is served, or the file is in."""
    mine = downloads(peer).get(FIRST)
    if not mine:
        return os.path.exists(peer.incoming(FIRST))
    sources = peer.client.cmd("m %d v" % mine[0])
    return "for 1 sources\n\n" in sources or "Transferring" in sources


def fetch_both(peer, owner, hashes):
    peer.server.reply(GET_SOURCES, *[found_sources(hashes[n], [(ip_value("127.0.0.1"),
                                                                owner.door)])
                                     for n in (FIRST, SECOND)])
    for name in (FIRST, SECOND):
        peer.client.cmd(link(name, hashes[name]))


def test_a_peer_reached_on_the_owners_connection_keeps_its_place_for_the_other_file():
    data = {name: os.urandom(SIZE) for name in (FIRST, SECOND)}
    with three_places() as ((o_dir, o_server), (p_dir, p_server), (q_dir, q_server)):
        shared = shared_file(o_dir, HELD, os.urandom(HOLDERS_FILE))
        for name in (FIRST, SECOND):
            with open(os.path.join(shared, name), "wb") as f:
                f.write(data[name])
        holder = None
        with Peer(o_dir, o_server) as o, Peer(p_dir, p_server) as p, \
                Peer(q_dir, q_server) as q:
            try:
                for peer, name in ((o, "owner"), (p, "peerP"), (q, "peerQ")):
                    peer.client.cmd("name %s" % name)
                hashes = publish_all(o, shared, (HELD, FIRST, SECOND))
                o.client.cmd("dumax 0 %d" % OWNER_LIMIT_KB)
                holder = Holder(o.door, 0x10, hashes[HELD])
                o.client.until("vu", lambda got: sending_rate(got) >= FILLED * OWNER_LIMIT_KB)
                fetch_both(q, o, hashes)
                o.client.until("vu", "\tpeerQ\t")
                fetch_both(p, o, hashes)
                # Told its place, P lets its connection go.
                o.client.until("vq", "peerP")
                o.client.until("vp", lambda got: "peerP" not in got)
                holder.leave()
                holder = None

                cancelled, still, before = False, 0, {}
                deadline = time.monotonic() + DEADLINE_S
                while not all(os.path.exists(p.incoming(n)) for n in (FIRST, SECOND)):
                    check(time.monotonic() < deadline,
                          "P still lacks a file after %d s: %r" % (DEADLINE_S, downloads(p)))
                    listed = downloads(p)
                    if not cancelled and listed.get(FIRST, (0, 0))[1] > CANCEL_AT_KB:
                        p.client.cmd("m %d c" % listed[FIRST][0])
                        p.client.cmd(link(FIRST, hashes[FIRST]))
                        cancelled = True
                        # Once the first file waits in the owner's queue again, the second's
                        # upload may run to its end at once.
                        check(wait_until(lambda: asked_again(p)),
                              "the first file's new download never asked the owner: %r"
                              % downloads(p))
                        o.client.cmd("dumax 0 0")
                        continue
                    seen = None
                    for name, (number, kept) in listed.items():
                        sources = p.client.cmd("m %d v" % number)
                        if "No sources" in sources or before.get(name) != kept:
                            continue
                        slots, queue = o.client.cmd("vu"), o.client.cmd("vq")
                        if "peerP" not in slots and "peerP" not in queue:
                            seen = (name, kept, sources, slots, queue)
                    before = {name: kept for name, (_, kept) in listed.items()}
                    still = still + 1 if seen else 0
                    if still >= STILL_LOOKS:
                        raise AssertionError(
                            "P's %s stands still at %dk while the owner holds P in no slot and "
                            "no queue, look after look; P's sources %r; owner's vu %r; "
                            "owner's vq %r" % seen)
                    time.sleep(LOOK_GAP_S)
                check(cancelled, "the first file was never cancelled while it transferred")
                for name in (FIRST, SECOND):
                    wait_for_file(p.incoming(name), data[name], 1)
                for peer in (p, q, o):
                    peer.quit()
            finally:
                if holder:
                    holder.leave()


if __name__ == "__main__":
    main([test_a_peer_reached_on_the_owners_connection_keeps_its_place_for_the_other_file])
