"""A download whose only source spoils a burst of bytes once: the first bytes of the second
part that it sends are wrong, everything after is right, and it answers the request for the
hash sets. The crumbs of the burst fail their checks and are fetched again. When the crumb
choice asked for the burst's crumbs first, three of them fail before any crumb of the source
passed, and the source is refused as one whose data keeps failing (about one run in six);
the refusal ends, the client calls the source again and judges it on what it sends then.
Either way the download never stands still for good: the file completes, byte for byte."""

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
SIZE = 30000000
RATE = 3500000  # bytes a second
# The burst: the first bytes of the second part that go out, this many, wrong.
BURST = 8 * CRUMB
# How long a source stays refused the first time.
REFUSAL = 60


class BurstSharer(Uploader):
    """An uploader with the whole file and its right hash sets that sends at RATE; the first
    BURST bytes of the second part it sends go out with every byte inverted, then every byte
    right, also when the client asks for the same bytes again."""

    def __init__(self, data):
        super().__init__(data, answer_early=True, name="burst.bin")
        self.spoilt_bytes = 0
        self.pacer = sp.Pacer(RATE)

    def block(self, at, stop):
        self.pacer.wait(self.served)
        block = bytearray(self.data[at:stop])
        with self.lock:
            if PART <= at < 2 * PART and self.spoilt_bytes < BURST:
                for i in range(len(block)):
                    block[i] ^= 0xFF
                self.spoilt_bytes += len(block)
        return block


def test_a_burst_of_bad_bytes_from_the_only_source_never_stalls_the_download():
    data = random.Random(57).randbytes(SIZE)
    up = BurstSharer(data)
    with downloading_from(up, up.file_hash) as (cwd, _, _, client):
        client.cmd("dllink tnv4://|file|burst.bin|%d|%s|" % (SIZE, up.file_hash.hex()))
        incoming = os.path.join(cwd, "incoming", "burst.bin")
        try:
            wait_for_file(incoming, data, 2 * EVENT_TIMEOUT + REFUSAL,
                          lambda: check(up.failure is None, up.failure))
        except AssertionError as e:
            raise AssertionError("%s; vd: %r; m 1 v: %r; connections %d, spoilt %d, served %d"
                                 % (e, client.cmd("vd"), client.cmd("m 1 v"), up.connections,
                                    up.spoilt_bytes, up.served))
        client.quit()
        out = client.transcript
    # Two connections: the source was refused and asked again.
    print("spoilt %d bytes; %d corruption lines; connections %d; served %d for %d"
          % (up.spoilt_bytes, out.count("Corruption found in burst.bin"), up.connections,
             up.served, SIZE))
    check(up.spoilt_bytes > 0, "the burst never went out")
    check("Corruption found in burst.bin" in out, out[-3000:])
    check("Corrupted Download" not in out, out[-3000:])


if __name__ == "__main__":
    main([test_a_burst_of_bad_bytes_from_the_only_source_never_stalls_the_download])
