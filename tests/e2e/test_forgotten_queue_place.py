"""A download waits in the queue of a scripted uploader that tells it a place and then forgets
it (as a peer that restarted, or gave up the slot it had picked for the client, would). The
uploader holds no entry, so it never grants a slot by itself; the next time the two talk, here
when the uploader calls the client for a reason of its own, the client asks again for the file
on that connection, whenever it asked last, and is served the file whole."""

import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from console_session import check, main  # noqa: E402
from test_file_sources import downloading_from, md4  # noqa: E402
from test_uploads import wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT, wait_until  # noqa: E402
from wire import u32  # noqa: E402

SIZE = 600000  # two crumbs: the client asks the file status of a new connection first
PLACE = 3


class Forgetful(sp.ScriptedUploader):
    """The peer with the whole file. Asked for it (84) before `remembers` is set, it tells a
    place in its queue and closes the connection, keeping no entry; once it is set, it grants
    the slot (85) at once and sends every range asked for."""

    def __init__(self, data):
        self.data = data
        self.file_hash = md4(data)  # one part: the part's own hash is the file's
        self.lock = threading.Lock()
        self.asked = 0  # 84s for the file, on any connection
        self.remembers = False
        super().__init__("uploader", "forgot.bin")

    def call(self, door):
        """Connects to the client's door as the same peer and serves what it asks there."""
        peer = sp.ScriptedPeer.connect(door)
        peer.hello(name="uploader", port=self.port)
        threading.Thread(target=self.serve, args=(peer, False), daemon=True).start()

    def handle(self, peer, op, body):
        if op == sp.UPLOAD_REQUEST and body[:16] == self.file_hash:
            with self.lock:
                self.asked += 1
                remembers = self.remembers
            if not remembers:
                peer.send(sp.QUEUE_RANK, u32(PLACE))
                return False  # and forgets it: no entry, no call back
            peer.send(sp.SLOT_GRANTED)
        elif op == sp.REQUEST_RANGES:
            for start, end in sp.range_pairs(body):
                check(start <= end <= len(self.data), "range %d-%d" % (start, end))
                if start < end:
                    peer.send(sp.DATA, sp.data_body(self.file_hash, start, self.data[start:end]))
        return True


def test_a_forgotten_place_is_asked_for_again_the_next_time_they_talk():
    data = os.urandom(SIZE)
    up = Forgetful(data)
    with downloading_from(up, up.file_hash) as (cwd, door, _, client):
        client.cmd("dllink tnv4://|file|forgot.bin|%d|%s|" % (SIZE, up.file_hash.hex()))
        check(wait_until(lambda: up.asked >= 1), "the client never asked for the file")
        # A source waiting in its peer's queue is listed as an empty line.
        client.until("m 1 v", lambda got: "for 1 sources" in got and "1) user" not in got)

        with up.lock:
            asked, up.remembers = up.asked, True
        up.call(door)
        if not wait_until(lambda: up.asked > asked):
            check(False, "the client did not ask again for the file on the uploader's new "
                  "connection; m 1 v: %r" % client.cmd("m 1 v"))
        incoming = os.path.join(cwd, "incoming", "forgot.bin")
        wait_for_file(incoming, data, EVENT_TIMEOUT,
                      lambda: check(up.failure is None, up.failure))
        client.quit()


if __name__ == "__main__":
    main([test_a_forgotten_place_is_asked_for_again_the_next_time_they_talk])
