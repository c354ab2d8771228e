"""A download whose bytes come from a web server alone, and whose first pass spoils one byte
of a two-part file: the whole-file check fails before any hash set is known, so the data
waits for them. Meanwhile the web source stays with the download and is asked for nothing;
once a peer (which has no slot to give, only the hash sets) tells the spoilt crumb, the web
source fetches that crumb alone and the file completes identical. The same when the client
is restarted while the data waits and the web source is offered again after the check at
the load.

Run with the client that takes source texts at the console ("xsrc"): nothing in the shipped
client adds a web source."""

import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_peer as sp  # noqa: E402
from byte_compare import check_bytes  # noqa: E402
from console_session import base_directory, check, main  # noqa: E402
from pref_file import with_free_door  # noqa: E402
from server_session import Client  # noqa: E402
from test_file_sources import md4  # noqa: E402
from waiting import wait_until  # noqa: E402
from wire import u32  # noqa: E402

PART = 9728000
CRUMB = 486400
SIZE = PART + 3 * CRUMB
SPOILT = PART + CRUMB + 5  # in crumb 21, the second of part 2
SPOILT_CRUMB = (PART + CRUMB, PART + 2 * CRUMB)
NAME = "web.bin"
# While the data waits for the hash sets, the web source must not be asked for anything:
# how long the test looks for a request that must not come.
QUIET_S = 3


class WebServer:
    """Serves the file in byte ranges (206), spoiling one byte of the first answer that holds
    it; keeps the (start, end) of every range asked."""

    def __init__(self, data):
        self.data = data
        self.asked = []
        self.spoilt = False
        self.lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                m = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range") or "")
                start, end = (int(m.group(1)), int(m.group(2)) + 1) if m else (0, 0)
                if not m or not start < end <= SIZE:
                    self.send_error(416)
                    return
                body = bytearray(server.data[start:end])
                with server.lock:
                    server.asked.append((start, end))
                    if start <= SPOILT < end and not server.spoilt:
                        server.spoilt = True
                        body[SPOILT - start] ^= 0xFF
                self.send_response(206)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, SIZE))
                self.end_headers()
                self.wfile.write(body)

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client that drops its connection is no news here

        self.httpd = Server((sp.LOOPBACK, 0), Handler)
        self.url = "http://%s:%d/%s" % (sp.LOOPBACK, self.httpd.server_address[1], NAME)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def ranges(self):
        with self.lock:
            return list(self.asked)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class HashPeer(sp.ScriptedUploader):
    """A peer that has the file but no slot: it answers the requests for the hash sets and
    puts every upload request in its queue."""

    def __init__(self, file_hash, part_hashes, crumb_hashes):
        self.sets = (file_hash, part_hashes, crumb_hashes)
        self.sent_sets = threading.Event()
        super().__init__("queued", NAME)

    def handle(self, peer, op, body):
        if op in (sp.CRUMB_HASH_REQUEST, sp.PART_HASH_REQUEST):
            peer.send(*sp.hash_sets_answer(op, *self.sets))
            self.sent_sets.set()
        elif op == sp.UPLOAD_REQUEST:
            peer.send(sp.QUEUE_RANK, u32(7))


def waits_for_the_sets(client, web, file_hash, offer):
    """After the failed check (with the web source offered then, when offer is set): the web
    source stays listed and is asked for nothing while the data waits. The ranges asked so
    far."""
    client.saw("Corrupted Download: " + NAME)
    if offer:
        client.cmd("xsrc %s %s" % (file_hash.hex(), web.url))
    before = web.ranges()
    asked = wait_until(lambda: len(web.ranges()) > len(before), timeout=QUIET_S)
    check(not asked, "the web source was asked for %r while the data waited for the hash sets"
          % web.ranges()[len(before):])
    listing = client.cmd("m 1 v")
    check("user: " + web.url in listing, "the web source left the download: %r" % listing)
    return before


def mended_from_the_web(restart):
    data = os.urandom(SIZE)
    part_hashes = [md4(data[i:i + PART]) for i in range(0, SIZE, PART)]
    crumb_hashes = [md4(data[i:i + CRUMB])[:8] for i in range(0, SIZE, CRUMB)]
    file_hash = md4(b"".join(part_hashes))
    web = WebServer(data)
    peer = HashPeer(file_hash, part_hashes, crumb_hashes)
    try:
        with base_directory() as cwd:
            with_free_door(cwd)
            client = Client(cwd)
            try:
                client.cmd("dllink tnv4://|file|%s|%d|%s|" % (NAME, SIZE, file_hash.hex()))
                client.cmd("xsrc %s %s" % (file_hash.hex(), web.url))
                if restart:
                    # The data waits for the hash sets over the restart; the check at the
                    # load fails again, and the web source is offered anew.
                    client.saw("Corrupted Download: " + NAME)
                    client.quit()
                    client.close()
                    client = Client(cwd)
                    before = waits_for_the_sets(client, web, file_hash, offer=True)
                else:
                    before = waits_for_the_sets(client, web, file_hash, offer=False)
                check(web.spoilt, "the spoilt byte was never served")
                client.cmd("xsrc %s bcp://%s:%d" % (file_hash.hex(), sp.LOOPBACK, peer.port))
                incoming = os.path.join(cwd, "incoming", NAME)
                done = wait_until(lambda: os.path.exists(incoming))
                check(done, "the file never reached incoming; hash sets sent: %s; %r; %r;"
                      " asked since the check: %r; %r"
                      % (peer.sent_sets.is_set(), client.cmd("vd"), client.cmd("m 1 v"),
                         web.ranges()[len(before):], peer.failure))
                with open(incoming, "rb") as f:
                    check_bytes(data, f.read(), "the file in incoming")
                check(web.ranges()[len(before):] == [SPOILT_CRUMB],
                      "asked for %r once the hash sets came, instead of the spoilt crumb %r"
                      % (web.ranges()[len(before):], SPOILT_CRUMB))
                client.quit()
            finally:
                client.close()
    finally:
        peer.stop()
        web.close()


def test_in_one_run():
    mended_from_the_web(restart=False)


def test_after_a_restart_while_the_data_waits():
    mended_from_the_web(restart=True)


if __name__ == "__main__":
    main([test_in_one_run, test_after_a_restart_while_the_data_waits])
