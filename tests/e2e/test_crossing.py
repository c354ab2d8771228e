"""Scripted sharers that cross connections with the client. When the client connects to one,
it reads the client's hello, connects to the client's door with a hello of its own, waits for
the answer there, and then, at once, answers on the client's connection and sends a request on
its own: an upload request for a file the client shares (84), a source offer (91) or a partner
request (101). What it keeps afterwards is its own choice:

- "settles": it keeps the connection the client with the lower hash opened, as the client
  does (its hash is above the client's: the client's connection), and closes the other;
- "keeps its own": its hash is above the client's, and it keeps the connection it opened,
  closing the client's once the client's download waits on it;
- "keeps the first": its hash is below the client's, and it keeps the client's connection,
  closing its own a moment later;
- "drops its own": its hash is below the client's, and it closes its own connection as soon
  as the client's answer comes on it.

Each sharer has a file of its own, the client downloads all of them at once, and each must
arrive whole, within seconds of what it takes without a crossing: a source that lost its
connection to a crossing waits ten minutes. The client must also stay up: a request read on a
connection it was dropping was handed over after the connection had left the list, and used
after it was freed (the address sanitizer's build of the client reports that)."""

import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import GET_SOURCES, FakeIndexServer, found_sources  # noqa: E402
from test_file_sources import md4  # noqa: E402
from test_uploads import Peer, shared_file, wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402
from wire import ip_value  # noqa: E402

SIZE = 3000000
PART = 9728000
CRUMB = 486400
BLOCK = 40960
SHARED_SIZE = 200000
# Well below a lost source's ten minutes, far above the few seconds the files take.
DEADLINE_S = 2 * EVENT_TIMEOUT



class CrossingSharer(sp.ScriptedUploader):
    """Shares one file; crosses the first connection the client opens to it as its mode says,
    with request (an opcode) on its own connection; serves whatever connection it keeps: the
    hash sets, a slot at once, every new range of a 71."""

    def __init__(self, number, data, mode, request, shared_hash):
        self.number = number
        self.name = "x%d.bin" % number
        self.data = data
        self.mode = mode
        self.request = request
        self.shared_hash = shared_hash
        self.parts = [md4(data[i:i + PART]) for i in range(0, len(data), PART)]
        self.crumbs = [md4(data[i:i + CRUMB])[:8] for i in range(0, len(data), CRUMB)]
        self.file_hash = md4(b"".join(self.parts)) if len(self.parts) > 1 else self.parts[0]
        self.crossed = threading.Event()
        self.lock = threading.Lock()
        self.asked = {}
        super().__init__(self.name, self.name)

    def serve(self, peer, answer_hello_first=True):
        with self.lock:
            first = not self.crossed.is_set()
            self.crossed.set()
        if not first:
            return super().serve(peer)
        try:
            kept = self.cross(peer)
        except (EOFError, ConnectionError, AssertionError) as e:
            self.failure = "crossing %s: %r" % (self.mode, e)
            peer.close()
            return
        super().serve(kept, answer_hello_first=False)

    def cross(self, theirs):
        above = self.mode in ("settles", "keeps its own")

        def own_hash(client_hash):
            # A user of its own, above or below the client's hash (whose first two bytes are
            # all ones or all zeros once in 65,536 runs).
            self.user_hash = (b"\xff\xff" if above else b"\x00\x00") + bytes([self.number] * 14)
            check((self.user_hash > client_hash) == above,
                  "the client's hash %s" % client_hash.hex())
            return self.user_hash

        ours = sp.cross(theirs, self.name, self.port, own_hash)
        if self.mode == "drops its own":
            ours.close()
            theirs.hello(name=self.name, port=self.port, answer=True)
            return theirs
        # Both frames in the same instant, as they left the sharer's side.
        theirs.hello(name=self.name, port=self.port, answer=True)
        ours.send(self.request, self.shared_hash if self.request == sp.UPLOAD_REQUEST
                  else self.file_hash)
        if self.mode == "keeps its own":
            # Once the client asks there for the file's status, a place in the queue or a
            # partnership: its download waits on the connection it kept then.
            deadline = time.monotonic() + EVENT_TIMEOUT
            while time.monotonic() < deadline:
                got = theirs.recv_frame(timeout=1.0)
                if got and got[0] in (sp.FILE_STATUS_REQUEST, sp.UPLOAD_REQUEST,
                                      sp.PARTNER_REQUEST):
                    break
            theirs.close()
            return ours
        if self.mode == "keeps the first":
            # A moment to see the client close its own connection, as it did before.
            try:
                theirs.recv_frame(timeout=1.0)
            except EOFError:
                pass
        ours.close()
        return theirs

    def handle(self, peer, op, body):
        if op == sp.CRUMB_HASH_REQUEST:
            # A file of one part is its part hash: the crumb hashes come alone.
            peer.send(sp.CRUMB_HASHES, self.file_hash + b"\x01" + b"".join(self.crumbs))
        elif op == sp.UPLOAD_REQUEST:
            peer.send(sp.SLOT_GRANTED)
        elif op == sp.REQUEST_RANGES:
            check(body[:16] == self.file_hash, "71 for another file")
            pairs = set(sp.range_pairs(body))
            for start, end in sorted(pairs - self.asked.get(peer, set())):
                for at in range(start, end, BLOCK):
                    peer.send(sp.DATA, sp.data_body(self.file_hash, at,
                                                    self.data[at:min(end, at + BLOCK)]))
            self.asked[peer] = pairs
        return None


def test_crossings_whatever_the_peer_keeps():
    rnd = random.Random(49)
    shared_data = rnd.randbytes(SHARED_SIZE)
    shared_hash = md4(shared_data)
    cases = [("settles", sp.UPLOAD_REQUEST), ("settles", sp.SOURCE_OFFER),
             ("settles", sp.PARTNER_REQUEST), ("keeps its own", sp.SOURCE_OFFER),
             ("keeps its own", sp.UPLOAD_REQUEST), ("keeps the first", sp.PARTNER_REQUEST),
             ("keeps the first", sp.SOURCE_OFFER), ("drops its own", sp.UPLOAD_REQUEST)]
    sharers = [CrossingSharer(i, rnd.randbytes(SIZE), mode, request, shared_hash)
               for i, (mode, request) in enumerate(cases)]
    with base_directory() as cwd, FakeIndexServer() as server:
        shared = shared_file(cwd, "mine.bin", shared_data)
        with Peer(cwd, server) as client:
            try:
                check(client.share(shared, "mine.bin") == shared_hash, "the shared file's hash")
                here = ip_value(sp.LOOPBACK)
                server.reply(GET_SOURCES, *(found_sources(s.file_hash, [(here, s.port)])
                                            for s in sharers))
                # A limit far above what the sharers send: without one the client opens no
                # more sources while its rate stands at the fastest it has seen.
                client.client.cmd("dumax 100000 0")
                for s in sharers:
                    client.client.cmd("dllink tnv4://|file|%s|%d|%s|"
                                      % (s.name, SIZE, s.file_hash.hex()))
                deadline = time.monotonic() + DEADLINE_S
                for s in sharers:
                    try:
                        wait_for_file(client.incoming(s.name), s.data,
                                      max(1, deadline - time.monotonic()),
                                      lambda: [check(u.failure is None, u.failure)
                                               for u in sharers])
                    except AssertionError as e:
                        raise AssertionError("%s (%s, request %d): %s; vd %r; vp %r; sources %r"
                                             % (s.name, s.mode, s.request, e,
                                                client.client.cmd("vd"), client.client.cmd("vp"),
                                                client.client.cmd("m 1 v")))
                for s in sharers:
                    check(s.crossed.is_set(), "%s never crossed" % s.name)
                client.quit()
            finally:
                for s in sharers:
                    s.stop()


if __name__ == "__main__":
    main([test_crossings_whatever_the_peer_keeps])
