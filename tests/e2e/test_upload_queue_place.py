"""A real client as the uploader of two files, and a scripted downloader that behaves as the
client's own does when it gets both from one peer: it is served the first, cancels it while
it transfers (its other download takes the slot over and asks for the second file), and
asks for the first again at once. Told a place in the queue for it while the second file's
upload runs, the downloader finds itself in the uploader's queue, and once that upload has
ended a slot is granted it and the first file comes whole."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from byte_compare import check_bytes  # noqa: E402
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import FakeIndexServer  # noqa: E402
from scripted_peer import (ADDRESS_DIFFERS, DATA, FILE_STATUS, FILE_STATUS_REQUEST,  # noqa: E402
                           HELLO_ANSWER, QUEUE_RANK, REQUEST_RANGES, SLOT_GRANTED,
                           UPLOAD_REQUEST, ScriptedPeer, data_range, listen, ranges_request)
from test_upload_queue import publish_all, receive  # noqa: E402
from test_uploads import Peer, shared_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402
from wire import Reader  # noqa: E402

SIZE = 1000000
# Slow enough that the second file's upload still runs while the test looks at the queue.
UPLOAD_LIMIT_KB = 20


def data_until(peer, file_hash, end, what):
    """Reads frames (data of any file, ranks) until data of the file reaching end came."""
    deadline = time.monotonic() + EVENT_TIMEOUT
    while True:
        left = deadline - time.monotonic()
        check(left > 0, "no data of %s up to %d came" % (what, end))
        got = peer.recv_frame(left)
        check(got is not None, "no data of %s up to %d came" % (what, end))
        opcode, body = got
        if opcode == DATA and body[:16] == file_hash and data_range(body)[1] >= end:
            return


def test_a_downloader_served_one_file_keeps_a_place_for_the_other():
    first, second = os.urandom(SIZE), os.urandom(SIZE)
    with base_directory() as o_dir, FakeIndexServer(name="O's") as server:
        shared = shared_file(o_dir, "first.bin", first)
        with open(os.path.join(shared, "second.bin"), "wb") as f:
            f.write(second)
        with Peer(o_dir, server) as o, listen() as door:
            hashes = publish_all(o, shared, ("first.bin", "second.bin"))
            h1, h2 = hashes["first.bin"], hashes["second.bin"]
            o.client.cmd("dumax 0 %d" % UPLOAD_LIMIT_KB)

            p = ScriptedPeer.connect(o.door)
            p.user_hash = bytes(range(0x50, 0x60))
            p.hello(name="P", port=door.getsockname()[1])
            # Its first download asks, is granted a slot and transfers.
            p.send(UPLOAD_REQUEST, h1)
            p.expect(SLOT_GRANTED, skip=(HELLO_ANSWER, QUEUE_RANK, ADDRESS_DIFFERS))
            p.send(REQUEST_RANGES, ranges_request(h1, [(0, SIZE)]))
            data_until(p, h1, 1, "first.bin")
            # Cancelled: the other download takes the slot over and asks for its file.
            p.send(REQUEST_RANGES, ranges_request(h2, [(0, SIZE)]))
            data_until(p, h2, 1, "second.bin")
            # The first file again, at once: its status, then a place in the queue.
            p.send(FILE_STATUS_REQUEST, h1)
            p.expect(FILE_STATUS, skip=(DATA, QUEUE_RANK, ADDRESS_DIFFERS))
            p.send(UPLOAD_REQUEST, h1)
            rank = Reader(p.expect(QUEUE_RANK, skip=(DATA, ADDRESS_DIFFERS))).u32()
            queue = o.client.cmd("vq")
            check(rank >= 1 and "\t1) P\n" in queue,
                  "told rank %d for first.bin while served second.bin; vq: %r" % (rank, queue))

            # Its upload of the second file runs to the end of the ranges asked.
            o.client.cmd("dumax 0 0")
            data_until(p, h2, SIZE, "second.bin")
            try:
                p.expect(SLOT_GRANTED, timeout=EVENT_TIMEOUT,
                         skip=(DATA, QUEUE_RANK, ADDRESS_DIFFERS))
            except AssertionError:
                raise AssertionError("no slot was granted for first.bin once second.bin's "
                                     "upload ended; vu: %r; vq: %r"
                                     % (o.client.cmd("vu"), o.client.cmd("vq")))
            got = receive(p, h1, SIZE, EVENT_TIMEOUT)
            check_bytes(first, got, "first.bin as shared and as the downloader got it")
            p.close()
            o.quit()


if __name__ == "__main__":
    main([test_a_downloader_served_one_file_keeps_a_place_for_the_other])
