"""A download from a scripted uploader that spoils one crumb once, on a file that arrives in
about a second: the client asks for the hash sets as soon as it is connected, finds the bad
crumb by its hash and fetches only that crumb again. When the uploader answers no request for
the hash sets until it has sent the whole file, the whole-file check fails first; the client
keeps the data, goes back to the uploader at once for the hash sets and fetches again only
what they show bad. Either way the file completes, byte for byte, without a restart, and the
bytes fetched twice are at most one part. Blocks that come while the data waits for the hash
sets fill nothing, and the whole file is not checked again for them."""

import os
import random
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import check, main  # noqa: E402
from test_file_sources import downloading_from, md4  # noqa: E402
from test_uploads import wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402

SIZE = 25000001
PART = 9728000
CRUMB = 486400
BLOCK = 40960
SPOILT = 25 * CRUMB + 1000  # a byte of crumb 25, in the second part

OP_DATA, OP_RANGES, OP_UPLOAD_REQUEST, OP_SLOT = 70, 71, 84, 85
OP_PART_HASH_REQUEST, OP_CRUMB_HASH_REQUEST = sp.PART_HASH_REQUEST, sp.CRUMB_HASH_REQUEST


class Uploader(sp.ScriptedUploader):
    """A peer with the whole file that grants a slot at once and sends every new range of a
    71; the first block that holds SPOILT goes out with that byte flipped, once (a file that
    ends before SPOILT goes out as it is). With
    answer_early it answers every request for the hash sets; otherwise only those that come
    once it has sent every byte of the file."""

    def __init__(self, data, answer_early, name="spoilt.bin"):
        self.data = data
        self.answer_early = answer_early
        self.name = name
        parts = [md4(data[i:i + PART]) for i in range(0, len(data), PART)]
        crumbs = [md4(data[i:i + CRUMB])[:8] for i in range(0, len(data), CRUMB)]
        # A file of one part is known by that part's hash.
        self.file_hash = md4(b"".join(parts)) if len(parts) > 1 else parts[0]
        self.parts = parts
        self.crumbs = crumbs
        self.lock = threading.Lock()
        self.served = 0  # bytes sent in 70s
        self.unsent = bytearray(b"\x01") * len(data)
        self.all_sent = False
        self.spoilt = False
        self.hash_requests = 0
        self.hash_answers = 0
        # Without answer_early: the whole-file check has failed (the test saw it), and blocks
        # of bytes the client holds go out, unasked, before the first answer with the sets.
        self.check_failed = threading.Event()
        self.unasked_sent = False
        self.outstanding = {}  # by peer: the pairs of its last 71
        super().__init__("uploader", name, bytes(range(0x60, 0x70)))

    def handle(self, peer, op, body):
        if op in (OP_CRUMB_HASH_REQUEST, OP_PART_HASH_REQUEST):
            with self.lock:
                self.hash_requests += 1
                answer = self.answer_early or self.all_sent
                if answer:
                    self.hash_answers += 1
            if answer:
                self.send_unasked(peer)
                peer.send(*sp.hash_sets_answer(op, self.file_hash, self.parts, self.crumbs))
                self.unasked_sent = True
        elif op == OP_UPLOAD_REQUEST:
            peer.send(OP_SLOT)
        elif op == OP_RANGES:
            self.outstanding[peer] = self.ranges(peer, body, self.outstanding.get(peer, set()))

    def send_unasked(self, peer):
        if self.answer_early or self.unasked_sent:
            return
        check(self.check_failed.wait(EVENT_TIMEOUT), "the whole-file check never failed")
        for at in range(0, 3 * BLOCK, BLOCK):
            peer.send(OP_DATA, sp.data_body(self.file_hash, at, self.data[at:at + BLOCK]))

    def ranges(self, peer, body, outstanding):
        """Sends the ranges of the 71 that its previous one did not hold; the pairs of this
        one."""
        check(body[:16] == self.file_hash, "71 for another file")
        pairs = set(sp.range_pairs(body))
        for start, end in sorted(pairs - outstanding):
            check(start < end <= len(self.data), "range %d-%d" % (start, end))
            for at in range(start, end, BLOCK):
                stop = min(end, at + BLOCK)
                peer.send(OP_DATA, sp.data_body(self.file_hash, at, self.block(at, stop)))
                with self.lock:
                    self.served += stop - at
                    self.unsent[at:stop] = bytes(stop - at)
            with self.lock:
                self.all_sent = self.all_sent or self.unsent.find(1) < 0
        return pairs

    def block(self, at, stop):
        """The bytes [at, stop) as they go out: SPOILT flipped the first time it does."""
        block = bytearray(self.data[at:stop])
        with self.lock:
            if not self.spoilt and at <= SPOILT < stop:
                self.spoilt = True
                block[SPOILT - at] ^= 0xFF
        return block


def download(answer_early):
    """Downloads the file from the uploader; (uploader, client output)."""
    data = random.Random(33).randbytes(SIZE)
    up = Uploader(data, answer_early)
    with downloading_from(up, up.file_hash) as (cwd, _, _, client):
        client.cmd("dllink tnv4://|file|spoilt.bin|%d|%s|" % (SIZE, up.file_hash.hex()))
        if not answer_early:
            client.saw("Corrupted Download: spoilt.bin")
            up.check_failed.set()
        incoming = os.path.join(cwd, "incoming", "spoilt.bin")
        try:
            wait_for_file(incoming, data, 2 * EVENT_TIMEOUT,
                          lambda: check(up.failure is None, up.failure))
        except AssertionError as e:
            raise AssertionError(
                "%s; vd: %r; m 1 v: %r; connections %d, hash requests %d, answered %d, "
                "served %d" % (e, client.cmd("vd"), client.cmd("m 1 v"), up.connections,
                               up.hash_requests, up.hash_answers, up.served))
        client.quit()
        return up, client.transcript


def test_a_crumb_spoilt_once_costs_at_most_a_part():
    for answer_early in (True, False):
        up, out = download(answer_early)
        twice = up.served - SIZE
        print("hash sets %s: bytes fetched twice %d (crumb %d, part %d); connections %d"
              % ("at once" if answer_early else "after the whole file", twice, CRUMB, PART,
                 up.connections))
        check(up.spoilt, "the spoilt byte was never sent")
        check(0 < twice <= PART, "bytes fetched twice: %d" % twice)
        check("Corruption found in spoilt.bin" in out, out[-3000:])
        if answer_early:
            # The crumb's own hash found it: the whole-file check never failed.
            check(twice <= CRUMB, "bytes fetched twice: %d" % twice)
            check("Corrupted Download" not in out, out[-3000:])
        else:
            check(out.count("Corrupted Download: spoilt.bin") == 1,
                  "the whole file was checked more than once: " + out[-3000:])
            check(up.hash_answers > 0, "the hash sets were never asked for after the check")


if __name__ == "__main__":
    main([test_a_crumb_spoilt_once_costs_at_most_a_part])
