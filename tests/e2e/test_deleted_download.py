"""A finished download deleted from the incoming directory is downloaded again when the user
asks for it once more, by its search result or by a file link, without a rescan or a restart;
while the copy is still there, asking again is refused with "You already have". A copy deleted
once more leaves the shared files when a peer asks for it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import check, main  # noqa: E402
from scripted_peer import (ADDRESS_DIFFERS, HELLO_ANSWER, NO_SUCH_FILE, QUEUE_RANK,  # noqa: E402
                           REQUEST_RANGES, SLOT_GRANTED, ScriptedPeer, ranges_request)
from test_uploads import sharer_and_downloader, wait_for_file  # noqa: E402
from waiting import EVENT_TIMEOUT  # noqa: E402

NAME = "again.bin"
# Two crumbs: each copy is checked crumb by crumb and then whole.
SIZE = 700 * 1024 + 321


def shared_by(peer, name):
    """Waits until the finished download has left the download list and is shared."""
    peer.client.until("vd", lambda out: name not in out, timeout=EVENT_TIMEOUT)
    peer.client.until("vf", name, timeout=EVENT_TIMEOUT)


def test_a_finished_download_deleted_from_incoming_is_downloaded_again():
    data = os.urandom(SIZE)
    with sharer_and_downloader(NAME, data) as (a, b, file_hash):
        link = "dllink tnv4://|file|%s|%d|%s|" % (NAME, SIZE, file_hash.hex())
        a.fetch(file_hash, NAME, SIZE, b)
        wait_for_file(a.incoming(NAME), data, EVENT_TIMEOUT)
        shared_by(a, NAME)
        # The copy is there: nothing to download.
        a.client.cmd("d 1")
        a.client.saw("You already have %s." % NAME)
        for again in ("d 1", link):
            os.remove(a.incoming(NAME))
            a.client.cmd(again)
            a.client.saw("Downloading: %s" % NAME)
            wait_for_file(a.incoming(NAME), data, EVENT_TIMEOUT)
            shared_by(a, NAME)

        os.remove(a.incoming(NAME))
        asker = ScriptedPeer.connect(a.door)
        asker.hello(name="asker")
        asker.send(REQUEST_RANGES, ranges_request(file_hash, [(0, 1000)]))
        check(asker.expect(NO_SUCH_FILE, skip=(HELLO_ANSWER, ADDRESS_DIFFERS, SLOT_GRANTED, QUEUE_RANK)) == file_hash,
              "told of another file")
        asker.close()
        a.client.until("vf", lambda out: NAME not in out, timeout=EVENT_TIMEOUT)
        a.quit()
        b.quit()


if __name__ == "__main__":
    main([test_a_finished_download_deleted_from_incoming_is_downloaded_again])
