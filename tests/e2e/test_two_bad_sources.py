"""A download of 30,000,000 bytes from three scripted uploaders, each a user of its own and each
sending every range it is asked: one sends the right bytes at about 3 MB/s, the other two at
full speed send every byte inverted or random bytes. The bad ones answer a request for the hash
sets with the part hashes only; the good one holds its answer, with the crumb hashes, until it
has sent a few megabytes, as a slow peer's answer comes late. Until then only whole parts are
checked, and a part the good uploader fills with the bad ones fails with all of them: it costs
them their bytes but never the good uploader its place, nothing thrown away is left unasked
(the client asks it again, of the good uploader too, in a shape it takes for a new request),
and the crumb choice's counts stay whole (no "DLProgress::" line on the console). The file
completes byte for byte."""

import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import check, main  # noqa: E402
from test_crumb_recovery import Uploader  # noqa: E402
from test_file_sources import downloading_from  # noqa: E402
from test_uploads import wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402

SIZE = 30000000
GOOD_RATE = 3000000  # bytes per second
HOLD = 5000000  # bytes the good uploader sends before it answers for the hash sets
INVERT = bytes(255 - b for b in range(256))


class Sharer(Uploader):
    """An uploader with the whole file that sends each new range of a 71: the right bytes at
    GOOD_RATE ("good"), or at full speed every byte inverted ("inverts") or random bytes
    ("random")."""

    def __init__(self, data, user_seed, kind):
        super().__init__(data, answer_early=True, name="mid.bin")
        self.user_hash = bytes(range(user_seed, user_seed + 16))
        self.kind = kind
        self.inverted = data.translate(INVERT) if kind == "inverts" else None
        self.rng = random.Random(user_seed)
        self.pace_lock = threading.Lock()
        self.began = None
        self.paced = 0
        self.asked = None  # the connection whose request for the hash sets waits

    def handle(self, peer, op, body):
        if op not in (sp.CRUMB_HASH_REQUEST, sp.PART_HASH_REQUEST):
            return super().handle(peer, op, body)
        if self.kind == "good":
            self.asked = peer
            self.answer_when_due()
        else:
            peer.send(*sp.hash_sets_answer(sp.PART_HASH_REQUEST, self.file_hash, self.parts,
                                           self.crumbs))
        return None

    def answer_when_due(self):
        # On the thread that serves the connection: a frame never cuts into a 70.
        if self.asked and self.served >= HOLD:
            self.asked.send(*sp.hash_sets_answer(sp.CRUMB_HASH_REQUEST, self.file_hash,
                                                 self.parts, self.crumbs))
            self.asked = None

    def block(self, at, stop):
        if self.kind == "inverts":
            return self.inverted[at:stop]
        if self.kind == "random":
            return self.rng.randbytes(stop - at)
        with self.pace_lock:
            now = time.monotonic()
            if self.began is None:
                self.began = now
            due = self.began + self.paced / GOOD_RATE
            self.paced += stop - at
        if due > now:
            time.sleep(min(due - now, 1.0))
        self.answer_when_due()
        return self.data[at:stop]


def fetch_mid(data, ups, told):
    """Downloads mid.bin from the uploaders, the first of them the good one, and answers the
    client's transcript. told() adds the uploaders' side to a failure."""
    good = ups[0]
    with downloading_from(good, good.file_hash, others=ups[1:]) as (cwd, _, _, client):
        # A limit far above the uploaders' rates: without one the client opens no more
        # sources while its rate stands at the fastest it has seen.
        client.cmd("dumax 100000 0")
        client.cmd("dllink tnv4://|file|mid.bin|%d|%s|" % (len(data), good.file_hash.hex()))
        incoming = os.path.join(cwd, "incoming", "mid.bin")
        try:
            wait_for_file(incoming, data, 2 * EVENT_TIMEOUT,
                          lambda: [check(u.failure is None, u.failure) for u in ups])
        except AssertionError as e:
            raise AssertionError("%s; vd: %r; m 1 v: %r; %s"
                                 % (e, client.cmd("vd"), client.cmd("m 1 v"), told()))
        client.quit()
        return client.transcript


def test_a_good_source_beside_two_bad_ones():
    data = random.Random(47).randbytes(SIZE)
    good = Sharer(data, 0x30, "good")
    inverts = Sharer(data, 0x10, "inverts")
    spoils = Sharer(data, 0x50, "random")
    ups = (good, inverts, spoils)
    out = fetch_mid(data, ups, lambda: "sent: good %d, inverts %d, random %d"
                    % (good.served, inverts.served, spoils.served))
    print("sent for a file of %d: good %d, inverts %d, random %d"
          % (SIZE, good.served, inverts.served, spoils.served))
    check(inverts.served > 0 and spoils.served > 0, "a bad uploader was never asked")
    check("Corruption found in mid.bin" in out, out[-3000:])
    at = out.find("DLProgress::")
    check(at < 0, "the crumb choice's counts went wrong: %r" % out[max(0, at - 500):at + 500])


if __name__ == "__main__":
    main([test_a_good_source_beside_two_bad_ones])
