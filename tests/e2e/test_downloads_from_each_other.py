"""Two real clients that each download a file the other shares, both started at the same
moment: each connects to the other while the other connects to it, and the two connections
cross. They must end with one connection that both use: no source of either may go "Gone",
and both files arrive whole. The start is repeated with fresh clients, so that the
connections cross in some of the rounds at least."""

import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from byte_compare import difference  # noqa: E402
from console_session import PROMPT, base_directory, check, main  # noqa: E402
from fake_index_server import (GET_SOURCES, SEARCH, FakeIndexServer, found_sources,  # noqa: E402
                               search_results)
from test_uploads import Peer, result, shared_file  # noqa: E402
from wire import ip_value  # noqa: E402

# Small: the round is about the connections, not the transfer.
SIZE = 120000
# Each round is a chance for the connections to cross: about one in five does.
ROUNDS = 4
# Each client asks its index server for sources 7 s after the start; a source that went
# "Gone" waits ten minutes, far beyond this.
DEADLINE_S = 40


def found(peer, sharer, file_hash, name):
    """The peer searches and finds the file at the sharer; its download is not started."""
    sharer_source = [(ip_value("127.0.0.1"), sharer.door)]
    peer.server.reply(GET_SOURCES, found_sources(file_hash, sharer_source))
    peer.client.cmd("s %s" % name.split(".")[0])
    peer.server.expect(SEARCH)
    peer.server.send(*search_results([result(file_hash, name, SIZE, sharer.door)]))
    peer.client.saw("Results returned\n")


def arrived(peer, name, want):
    """True once the file is in incoming whole; fails at once when it is there with other
    bytes."""
    path = peer.incoming(name)
    if not os.path.exists(path) or os.path.getsize(path) != len(want):
        return False
    with open(path, "rb") as f:
        differs = difference(want, f.read(), "the file shared and %s" % path)
    check(differs is None, differs)
    return True


class Pair:
    """Two clients in base directories of their own, each sharing a file and having found
    the other's."""

    def __init__(self, stack, number):
        self.number = number
        self.data = {"a": os.urandom(SIZE), "b": os.urandom(SIZE)}
        a_dir = stack.enter_context(base_directory())
        b_dir = stack.enter_context(base_directory())
        a_server = stack.enter_context(FakeIndexServer(name="A's"))
        b_server = stack.enter_context(FakeIndexServer(name="B's"))
        a_shared = shared_file(a_dir, "from_a.bin", self.data["a"])
        b_shared = shared_file(b_dir, "from_b.bin", self.data["b"])
        self.a = stack.enter_context(Peer(a_dir, a_server))
        self.b = stack.enter_context(Peer(b_dir, b_server))
        self.a.client.cmd("name clientA")
        self.b.client.cmd("name clientB")
        a_hash = self.a.share(a_shared, "from_a.bin")
        b_hash = self.b.share(b_shared, "from_b.bin")
        found(self.a, self.b, b_hash, "from_b.bin")
        found(self.b, self.a, a_hash, "from_a.bin")
        self.wanted = {self.a: ("from_b.bin", self.data["b"]),
                       self.b: ("from_a.bin", self.data["a"])}

    def start(self):
        # Typed into both before either answers: the two downloads start together, and
        # each asks its index server for sources after the same wait.
        self.a.client.send("d 1")
        self.b.client.send("d 1")
        self.a.client.expect(PROMPT)
        self.b.client.expect(PROMPT)

    def done(self):
        """True once both files arrived; fails as soon as a source of either is Gone."""
        for peer, (name, want) in list(self.wanted.items()):
            if arrived(peer, name, want):
                del self.wanted[peer]
                continue
            # Every listing read so far: a line of one may come after the prompt.
            peer.client.cmd("m 1 v")
            seen = peer.client.raw.decode(errors="replace")
            at = seen.find("status: Gone")
            check(at < 0, "round %d: a source went Gone: %r; A's connections %r; B's %r"
                  % (self.number, seen[max(0, at - 60):at + 40], self.a.client.cmd("vp"),
                     self.b.client.cmd("vp")))
        return not self.wanted

    def state(self):
        """The sources (a blank line is one waiting in the queue) and connections of both."""
        return "round %d: A %r %r, B %r %r" % (
            self.number, self.a.client.cmd("m 1 v"), self.a.client.cmd("vp"),
            self.b.client.cmd("m 1 v"), self.b.client.cmd("vp"))


def test_two_clients_that_reach_each_other_at_once_share_one_connection():
    for number in range(1, ROUNDS + 1):
        with contextlib.ExitStack() as stack:
            pair = Pair(stack, number)
            pair.start()
            deadline = time.monotonic() + DEADLINE_S
            while not pair.done():
                check(time.monotonic() < deadline, "the files did not arrive in %d s: %s"
                      % (DEADLINE_S, pair.state()))
                time.sleep(0.1)


if __name__ == "__main__":
    main([test_two_clients_that_reach_each_other_at_once_share_one_connection])
