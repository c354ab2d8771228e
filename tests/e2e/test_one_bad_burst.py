"""A download whose only source sends one burst of bad bytes: every byte it sends is wrong until
three crumbs have gone out whole and wrong (the first crumbs it is asked for, whichever part
they are in), and every byte after is right, also when the client asks for the same bytes again.
It answers the request for the hash sets at once, so those three crumbs fail their checks
before any crumb of it passed, and the client refuses it as a source whose data keeps failing,
in every run. The refusal ends: the client asks the source again, judges it on what it sends
from then on, and the file completes byte for byte. A refusal that never ends leaves the
download standing still for good: the test fails once the source has not been asked again
well past the refusal's minute."""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import check, main  # noqa: E402
from test_crumb_recovery import OP_UPLOAD_REQUEST, Uploader  # noqa: E402
from test_file_sources import downloading_from  # noqa: E402
from test_uploads import wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402

CRUMB = 486400
SIZE = 30000000
RATE = 3500000  # bytes a second
# Crumbs that go out whole and wrong: as many failures as refuse a sender none of whose
# crumbs passed.
BAD_CRUMBS = 3
# How long a source stays refused the first time.
REFUSAL = 60
INVERT = bytes(255 - b for b in range(256))
REFUSED = "A source of burst.bin keeps sending bad data: it is asked for nothing more\n"
ASKED_AGAIN = "A source of burst.bin refused for bad data is asked again\n"


class BurstSharer(Uploader):
    """An uploader with the whole file and its right hash sets that sends at RATE; every byte
    it sends goes out inverted until BAD_CRUMBS crumbs have gone out whole that way, then every
    byte right. It counts the requests for a slot, and serves each slot's ranges anew."""

    def __init__(self, data):
        super().__init__(data, answer_early=True, name="burst.bin")
        self.sent_bad = bytearray(len(data))  # 1 for each byte that went out inverted
        self.spoilt = set()  # the crumbs that went out whole and wrong
        self.spoilt_bytes = 0
        self.slot_requests = 0
        self.pacer = sp.Pacer(RATE)

    def handle(self, peer, op, body):
        if op == OP_UPLOAD_REQUEST:
            with self.lock:
                self.slot_requests += 1
            # A new slot: its first 71 is all new, even where it asks what the last one did.
            self.outstanding.pop(peer, None)
        return super().handle(peer, op, body)

    def block(self, at, stop):
        self.pacer.wait(self.served)
        block = self.data[at:stop]
        with self.lock:
            if len(self.spoilt) >= BAD_CRUMBS:
                return block
            self.spoilt_bytes += stop - at
            self.sent_bad[at:stop] = b"\x01" * (stop - at)
            for c in range(at // CRUMB, (stop - 1) // CRUMB + 1):
                if self.sent_bad.find(0, c * CRUMB, min(SIZE, (c + 1) * CRUMB)) < 0:
                    self.spoilt.add(c)
        return block.translate(INVERT)


def test_a_source_refused_for_a_burst_of_bad_bytes_is_asked_again_and_the_file_completes():
    data = random.Random(57).randbytes(SIZE)
    up = BurstSharer(data)
    with downloading_from(up, up.file_hash) as (cwd, _, _, client):
        # Verbose: the client says when it refuses the source and when it asks it again.
        client.cmd("verbose")
        client.cmd("dllink tnv4://|file|burst.bin|%d|%s|" % (SIZE, up.file_hash.hex()))
        incoming = os.path.join(cwd, "incoming", "burst.bin")
        try:
            client.saw(REFUSED, EVENT_TIMEOUT)
            with up.lock:
                check(len(up.spoilt) == BAD_CRUMBS,
                      "refused with %d crumbs gone out whole and wrong" % len(up.spoilt))
                asked = up.slot_requests
            try:
                client.saw(ASKED_AGAIN, REFUSAL + EVENT_TIMEOUT)
            except AssertionError:
                raise AssertionError("the source refused for its burst was not asked again "
                                     "within %d s of the refusal" % (REFUSAL + EVENT_TIMEOUT))
            check(not os.path.exists(incoming), "the file completed while its only source was "
                  "refused")
            wait_for_file(incoming, data, EVENT_TIMEOUT,
                          lambda: check(up.failure is None, up.failure))
        except AssertionError as e:
            raise AssertionError("%s; vd: %r; m 1 v: %r; connections %d, slot requests %d, "
                                 "spoilt %d bytes in crumbs %r, served %d"
                                 % (e, client.cmd("vd"), client.cmd("m 1 v"), up.connections,
                                    up.slot_requests, up.spoilt_bytes, sorted(up.spoilt),
                                    up.served))
        client.quit()
        out = client.transcript
    print("spoilt %d bytes in crumbs %s; %d corruption lines; connections %d; slot requests "
          "%d (%d before the refusal); served %d for %d"
          % (up.spoilt_bytes, sorted(up.spoilt), out.count("Corruption found in burst.bin"),
             up.connections, up.slot_requests, asked, up.served, SIZE))
    check(up.slot_requests > asked, "the source was not asked for a slot after its refusal")
    check(out.count("Corruption found in burst.bin") >= BAD_CRUMBS, out[-3000:])
    check(out.count(REFUSED) == 1, "the source was refused again: " + out[-3000:])
    check("Corrupted Download" not in out, out[-3000:])


if __name__ == "__main__":
    main([test_a_source_refused_for_a_burst_of_bad_bytes_is_asked_again_and_the_file_completes])
