"""A download of 30,000,000 bytes from two scripted uploaders, each a user of its own, that say
in their hello that they speak the crumb-level messages but never answer a request for the
crumb hashes (105). Both answer a request for the part hashes (81); one sends the right bytes at
a steady pace, the other every byte inverted at full speed. The file arrives within the wait
for an answer to 105, so its whole-file check fails with every byte present and no part hash
known. A request for the crumb hashes that brings nothing is followed by one for the part
hashes; the parts that fail them are fetched again, and the file completes byte for byte.
Neither uploader is asked for the hash sets more than a few times."""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
import test_two_bad_sources  # noqa: E402
from console_session import check, main  # noqa: E402

SIZE = 30000000
# Requests for the hash sets one uploader may see in the test's time: one on each connection,
# one more after each unanswered request for the crumb hashes, and the download's own polls.
MOST_HASH_REQUESTS = 20


class Sharer(test_two_bad_sources.Sharer):
    """An uploader with the whole file that sends each new range of a 71, the right bytes at a
    steady pace ("good") or every byte inverted at full speed ("inverts"), keeps quiet about the
    crumb hashes and answers for the part hashes."""

    def __init__(self, data, user_seed, kind):
        super().__init__(data, user_seed, kind)
        self.hash_asks = {sp.CRUMB_HASH_REQUEST: 0, sp.PART_HASH_REQUEST: 0}

    def handle(self, peer, op, body):
        if op not in self.hash_asks:
            return super().handle(peer, op, body)
        with self.lock:
            self.hash_asks[op] += 1
        check(body[:16] == self.file_hash, "hash sets asked for another file")
        if op == sp.PART_HASH_REQUEST:
            peer.send(*sp.hash_sets_answer(op, self.file_hash, self.parts, self.crumbs))
        return None


def test_part_hashes_asked_when_crumb_hashes_never_come():
    data = random.Random(49).randbytes(SIZE)
    good = Sharer(data, 0x30, "good")
    bad = Sharer(data, 0x10, "inverts")
    ups = (good, bad)
    out = test_two_bad_sources.fetch_mid(
        data, ups, lambda: "sent: good %d, bad %d; asked for the hash sets: good %r, bad %r"
        % (good.served, bad.served, good.hash_asks, bad.hash_asks))
    print("sent for a file of %d: good %d, bad %d; asked for the hash sets (105, 81): good %r, "
          "bad %r; whole-file check failed: %s"
          % (SIZE, good.served, bad.served, good.hash_asks, bad.hash_asks,
             "Corrupted Download: mid.bin" in out))
    check(bad.served > 0, "the bad uploader was never asked")
    check("Corruption found in mid.bin" in out, out[-3000:])
    for name, up in (("good", good), ("bad", bad)):
        asked = sum(up.hash_asks.values())
        check(asked <= MOST_HASH_REQUESTS,
              "the %s uploader was asked for the hash sets %d times" % (name, asked))
    check(good.hash_asks[sp.PART_HASH_REQUEST] + bad.hash_asks[sp.PART_HASH_REQUEST] > 0,
          "the part hashes were never asked for")


if __name__ == "__main__":
    main([test_part_hashes_asked_when_crumb_hashes_never_come])
