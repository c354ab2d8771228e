"""A download from two scripted uploaders at once: one sends every byte inverted, the other
the right bytes at a steady pace. Each crumb the bad one sends fails its hash and costs that
sender only: the good one's bytes stay, the crumb hashes stay believed, and after a few
failures the bad uploader is asked for nothing more. The file completes byte for byte, and the
good uploader sends little more than the file."""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import check, main  # noqa: E402
from test_crumb_recovery import Uploader  # noqa: E402
from test_file_sources import downloading_from  # noqa: E402
from test_uploads import wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402

PART = 9728000
CRUMB = 486400
SIZE = PART + 5 * CRUMB + 12345  # two parts, the second of six crumbs
# What the good uploader may send beyond the file: a few crumbs it shared with the bad one
# before the client could tell which of them was bad.
GOOD_SPARE = 4 * CRUMB
INVERT = bytes(255 - b for b in range(256))


class Sharer(Uploader):
    """An uploader with the whole file and its right hash sets that sends each new range of a
    71, every byte inverted when it is bad; a good one takes a short pause before each block,
    so that the bad one, at full speed, gets its share of the ranges."""

    def __init__(self, data, user_seed, bad):
        super().__init__(data, answer_early=True)
        self.user_hash = bytes(range(user_seed, user_seed + 16))
        self.sent = data.translate(INVERT) if bad else data
        self.pause = 0 if bad else 0.004

    def block(self, at, stop):
        if self.pause:
            time.sleep(self.pause)
        return self.sent[at:stop]


def test_a_bad_source_costs_only_itself():
    data = random.Random(43).randbytes(SIZE)
    bad = Sharer(data, 0x10, True)
    good = Sharer(data, 0x30, False)
    with downloading_from(bad, bad.file_hash, others=(good,)) as (cwd, _, _, client):
        # A limit far above the uploaders' rates: without one the client opens no more
        # sources while its rate stands at the fastest it has seen.
        client.cmd("dumax 100000 0")
        client.cmd("dllink tnv4://|file|mid.bin|%d|%s|" % (SIZE, bad.file_hash.hex()))
        incoming = os.path.join(cwd, "incoming", "mid.bin")

        def going_well():
            for up in (bad, good):
                check(up.failure is None, up.failure)
            check(good.served <= SIZE + GOOD_SPARE,
                  "the good uploader sent %d bytes for a file of %d; the bad one %d"
                  % (good.served, SIZE, bad.served))

        try:
            wait_for_file(incoming, data, 2 * EVENT_TIMEOUT, going_well)
        except AssertionError as e:
            raise AssertionError("%s; vd: %r; m 1 v: %r; sent: bad %d, good %d"
                                 % (e, client.cmd("vd"), client.cmd("m 1 v"), bad.served,
                                    good.served))
        client.quit()
        out = client.transcript
    print("sent for a file of %d: bad %d, good %d (%+d)"
          % (SIZE, bad.served, good.served, good.served - SIZE))
    check(bad.served > 0, "the bad uploader was never asked")
    check("Corruption found in mid.bin" in out, out[-3000:])
    check("Corrupted Download" not in out, out[-3000:])
    # Asked for nothing more after a few failed crumbs: what it sent is a few crumbs and the
    # ranges it had been asked for, not a share of the file.
    check(bad.served < SIZE // 2, "the bad uploader sent %d bytes" % bad.served)


if __name__ == "__main__":
    main([test_a_bad_source_costs_only_itself])
