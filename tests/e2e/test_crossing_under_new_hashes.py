"""A scripted sharer that crosses every connection the client opens to it, each time under a
new user hash above the client's: it connects to the client's door with a hello of its own,
answers on the client's connection, then resets its own connection, which the client holds in
reserve, and closes the client's, which the client keeps, unused. A peer that closes what the
client kept at a crossing is called again; one that does so at every call must not get a call
after each, whatever hash it gives (it got one at each close, two a second). The client must
also stay up and answer its console."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import GET_SOURCES, FakeIndexServer, found_sources  # noqa: E402
from test_uploads import Peer  # noqa: E402
from waiting import wait_until  # noqa: E402
from wire import ip_value  # noqa: E402

NAME = "crosses.bin"
SIZE = 3000000
FILE_HASH = bytes(range(0x70, 0x80))
# How long the calls are counted from the first, and how many may come in that time: the first
# call and one call again, where one at each close made some sixty.
WINDOW_S = 30
MOST_CALLS = 3
# How long the client has to see what the sharer does at a crossing before its next step: the
# crossing counts only when each step is seen in turn.
SEEN_S = 0.5


class NewHashEachCall(sp.ScriptedUploader):
    """Crosses every call as the module says; calls holds when each came (time.monotonic)
    and crossings how many of them crossed. It listens on as many ports as it is given."""

    def __init__(self, ports=1):
        super().__init__(NAME, NAME, ports=ports)
        self.lock = threading.Lock()
        # One crossing at a time: two at once would cross each other's connections.
        self.crossing = threading.Lock()
        self.calls = []
        self.crossings = 0
        self.hashes = 0

    def own_hash(self, client_hash):
        # Under the crossing's lock. All ones first: above the client's hash but once in
        # 2**64 runs.
        self.hashes += 1
        user_hash = b"\xff" * 8 + self.hashes.to_bytes(8, "big")
        check(user_hash > client_hash, "the client's hash %s" % client_hash.hex())
        return user_hash

    def named_port(self):
        """The door port that the hellos of a crossing name, under the crossing's lock."""
        return self.port

    def serve(self, theirs, answer_hello_first=True):
        with self.lock:
            self.calls.append(time.monotonic())
        try:
            with self.crossing:
                port = self.named_port()
                ours = sp.cross(theirs, NAME, port, self.own_hash)
                theirs.hello(name=NAME, port=port, answer=True)
                # Once the client reads the answer, it keeps theirs and holds ours in reserve:
                # its first request on theirs tells it did.
                theirs.recv_frame(timeout=SEEN_S)
                ours.reset()
                # Seen after theirs closed, the reset would end the reserve after it took
                # theirs' place, and nobody would be called.
                theirs.closed(timeout=SEEN_S)
            with self.lock:
                self.crossings += 1
        except (EOFError, ConnectionError, AssertionError) as e:
            if not self.stopping:
                self.failure = "call %d: %r" % (len(self.calls), e)
        finally:
            theirs.close()


def check_calls_bounded(sharer):
    """Has the client download the sharer's file, and checks that it called the sharer at
    most MOST_CALLS times in WINDOW_S from the first call, and still answers its console."""
    with base_directory() as cwd, FakeIndexServer() as server:
        with Peer(cwd, server) as client:
            try:
                server.reply(GET_SOURCES,
                             found_sources(FILE_HASH, [(ip_value(sp.LOOPBACK), sharer.port)]))
                client.client.cmd("dllink tnv4://|file|%s|%d|%s|" % (NAME, SIZE, FILE_HASH.hex()))
                check(wait_until(lambda: sharer.calls), "the client never called the sharer")
                window_end = sharer.calls[0] + WINDOW_S
                # Bounded by the window, which the first call started.
                while time.monotonic() < window_end:
                    check(sharer.failure is None, sharer.failure)
                    time.sleep(0.5)
                with sharer.lock:
                    calls = [t for t in sharer.calls if t < window_end]
                    crossings = sharer.crossings
                check(sharer.failure is None, sharer.failure)
                check(crossings >= 1, "the sharer never crossed a call")
                check(len(calls) <= MOST_CALLS,
                      "the client called the sharer %d times in %d s, at %s s" % (
                          len(calls), WINDOW_S, ", ".join("%.1f" % (t - calls[0]) for t in calls)))
                check(NAME in client.client.cmd("vd"), "the download is not listed")
                client.quit()
            finally:
                sharer.stop()


def test_a_sharer_crossing_each_call_under_a_new_hash_is_not_called_after_each():
    check_calls_bounded(NewHashEachCall())


if __name__ == "__main__":
    main([test_a_sharer_crossing_each_call_under_a_new_hash_is_not_called_after_each])
