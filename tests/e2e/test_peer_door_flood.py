"""Silent connections at the peer door: a flood that fills the door with connections that
never say hello, and opens each one again as soon as the client drops it, keeps out neither
a peer that says hello at once nor the client's own download from its source, and the peers
that said hello stay connected through it all."""

import os
import random
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import check, main  # noqa: E402
from idle_flood import IdleFlood, held_at, stop_wholly  # noqa: E402
from test_crumb_recovery import Uploader  # noqa: E402
from test_file_sources import downloading_from  # noqa: E402
from test_uploads import wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT, wait_until  # noqa: E402

FILE = "past.bin"
SIZE = 300000  # one crumb
# The door takes connections while the client holds fewer than "maxCon" (45 when unset) and
# 10 more: the flood alone is as many.
FLOOD = 45 + 10
PEERS = 4


def greeted(pid, door, n, flood):
    """Peer n, whose hello is on its way as the client takes its connection (as a real
    peer's is), once the client has answered it."""
    closed_before = flood.reopened
    stop_wholly(pid)
    try:
        peer = sp.ScriptedPeer.connect(door)
        peer.user_hash = bytes([0x20 + n]) * 16
        peer.hello(name="peer%d" % n)
    finally:
        os.kill(pid, signal.SIGCONT)
    try:
        peer.expect(sp.HELLO_ANSWER)
    except (EOFError, AssertionError) as e:
        # Flood connections closed meanwhile tell an eviction from a refusal.
        raise AssertionError("hello %d: %s; %d idle connections were closed meanwhile, the "
                             "client holds %d" % (n, e, flood.reopened - closed_before,
                                                  held_at(door)))
    return peer


def test_silent_connections_keep_no_peer_out():
    data = random.Random(43).randbytes(SIZE)
    up = Uploader(data, answer_early=True, name=FILE)
    with downloading_from(up, up.file_hash) as (cwd, door, _, client):
        with IdleFlood(door, FLOOD, most=5000, pace=0.01) as flood:
            # The door has no room left for the flood once it has closed one of its
            # connections.
            check(wait_until(lambda: flood.reopened > 0, poll=0.02),
                  "the flood never filled the door: the client holds %d" % held_at(door))
            peers = [greeted(client.proc.pid, door, n, flood) for n in range(PEERS)]
            client.cmd("dllink tnv4://|file|%s|%d|%s|" % (FILE, SIZE, up.file_hash.hex()))
            try:
                wait_for_file(os.path.join(cwd, "incoming", FILE), data, EVENT_TIMEOUT,
                              lambda: check(up.failure is None, up.failure))
            except AssertionError as e:
                raise AssertionError("%s; uploader connections %d; vd: %r"
                                     % (e, up.connections, client.cmd("vd")))
            # Those that said hello were never closed to make way for the flood.
            for n, peer in enumerate(peers):
                peer.send(sp.PING)
                try:
                    peer.expect(sp.PING_ANSWER)
                except (EOFError, AssertionError) as e:
                    raise AssertionError("peer %d after the flood: %s" % (n, e))
            print("idle connections closed: %d" % flood.reopened)
        client.quit()


if __name__ == "__main__":
    main([test_silent_connections_keep_no_peer_out])
