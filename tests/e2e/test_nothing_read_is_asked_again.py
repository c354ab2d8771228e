"""A download from a scripted uploader that sends the ranges it is asked in the order it was
asked for them, each new pair of a 71 after those of the 71s before, and pings after each
range: the client's answer to that ping tells it the range was read. The first crumb it is
asked for goes out with a byte of its second half wrong, once, so that its check fails while
later ranges are on their way. No request after the answer asks again for a byte read, outside
that crumb (the client asked the crumb again ahead of the ranges on their way and, holding
those in its request once their bytes were in, asked a half crumb it had read again and
again); the file completes byte for byte, and only the crumb came twice."""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import check, main  # noqa: E402
from test_crumb_recovery import Uploader  # noqa: E402
from test_file_sources import downloading_from  # noqa: E402
from test_uploads import wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402

PART = 9728000
CRUMB = 486400
SIZE = PART + 4 * CRUMB  # two parts; every crumb is asked in halves
BLOCK = 40960


class PingingUploader(Uploader):
    """An uploader with the whole file and its hash sets that sends every new pair of a 71 in
    the order asked, then a ping; it spoils one byte of the first crumb asked, once, and keeps
    every pair of a 71 that asks for a byte the client already said it read (by answering a
    ping sent after it), that crumb's bytes left out."""

    def __init__(self, data):
        super().__init__(data, answer_early=True, name="pinged.bin")
        self.spoil_at = None
        self.spoilt_crumb = None
        self.read = bytearray(len(data))  # 1 for a byte the client said it read
        self.pinged = []  # per ping sent, in order: the range sent before it
        self.answers = 0
        self.asked_again = []  # (start, end) of each pair that asked for bytes read

    def handle(self, peer, op, body):
        if op == sp.PING_ANSWER:
            with self.lock:
                check(self.answers < len(self.pinged), "a ping answered that was never sent")
                start, end = self.pinged[self.answers]
                self.answers += 1
                self.read[start:end] = b"\x01" * (end - start)
            return None
        if op == sp.REQUEST_RANGES:
            self.asks_again(sp.range_pairs(body))
        return super().handle(peer, op, body)

    def asks_again(self, pairs):
        with self.lock:
            if self.spoil_at is None and pairs:
                self.spoilt_crumb = pairs[0][0] // CRUMB
                self.spoil_at = self.spoilt_crumb * CRUMB + CRUMB - 1000
            spoilt_start = self.spoilt_crumb * CRUMB
            spoilt_end = spoilt_start + CRUMB
            for start, end in pairs:
                before = self.read.find(1, start, min(end, spoilt_start))
                after = self.read.find(1, max(start, spoilt_end), end)
                if before >= 0 or after >= 0:
                    self.asked_again.append((start, end))

    def block(self, at, stop):
        block = bytearray(self.data[at:stop])
        with self.lock:
            if not self.spoilt and at <= self.spoil_at < stop:
                self.spoilt = True
                block[self.spoil_at - at] ^= 0xFF
        return block

    def ranges(self, peer, body, outstanding):
        """Sends the new pairs of the 71 in its order, each followed by a ping."""
        check(body[:16] == self.file_hash, "71 for another file")
        pairs = sp.range_pairs(body)
        for start, end in [p for p in pairs if p not in outstanding]:
            check(start < end <= len(self.data), "range %d-%d" % (start, end))
            for at in range(start, end, BLOCK):
                stop = min(end, at + BLOCK)
                peer.send(sp.DATA, sp.data_body(self.file_hash, at, self.block(at, stop)))
                with self.lock:
                    self.served += stop - at
            with self.lock:
                self.pinged.append((start, end))
            peer.send(sp.PING)
        return set(pairs)


def test_no_request_asks_for_bytes_the_client_has_read():
    data = random.Random(64).randbytes(SIZE)
    up = PingingUploader(data)
    with downloading_from(up, up.file_hash) as (cwd, _, _, client):
        client.cmd("dllink tnv4://|file|pinged.bin|%d|%s|" % (SIZE, up.file_hash.hex()))
        incoming = os.path.join(cwd, "incoming", "pinged.bin")
        try:
            wait_for_file(incoming, data, 2 * EVENT_TIMEOUT,
                          lambda: check(up.failure is None, up.failure))
        except AssertionError as e:
            raise AssertionError("%s; vd: %r; m 1 v: %r; connections %d, served %d"
                                 % (e, client.cmd("vd"), client.cmd("m 1 v"), up.connections,
                                    up.served))
        client.quit()
        out = client.transcript
    twice = up.served - SIZE
    print("spoilt crumb %s; bytes fetched twice %d; pings answered %d"
          % (up.spoilt_crumb, twice, up.answers))
    check(up.spoilt, "the spoilt byte was never sent")
    check("Corruption found in pinged.bin" in out, out[-3000:])
    check(not up.asked_again, "asked again for bytes it had read: %s"
          % ", ".join("%d-%d" % r for r in up.asked_again))
    check(0 < twice <= CRUMB, "bytes fetched twice: %d" % twice)


if __name__ == "__main__":
    main([test_no_request_asks_for_bytes_the_client_has_read])
