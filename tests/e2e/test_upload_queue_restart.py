"""A client that quits with idle upload slots writes their empty records to uploadq.dat;
started again and connected to a scripted index server, it queues nobody for them: no
"????" waits in the queue or holds a slot, and the server is never asked to call back
client 0."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import base_directory, check, main, run_piped  # noqa: E402
from fake_index_server import (CALLBACK, LOGIN, NAME, PUBLISH, UDP_CALLBACK_REQUEST,  # noqa: E402
                               FakeIndexServer, id_change)
from pref_file import with_free_door  # noqa: E402
from server_session import Client  # noqa: E402
from test_server_protocol import connect  # noqa: E402
from wire import Reader, parse_files  # noqa: E402

# Files the second start finds new: the hashing pass pauses after each file it reads, so
# it outlasts the login, and the queue of a file nobody shares is served only after it.
NEW_FILES = 60


def slot_records(cwd):
    """The entries of group 0 of uploadq.dat: (file hash, ip, port, user hash, tag count)."""
    with open(os.path.join(cwd, "uploadq.dat"), "rb") as f:
        r = Reader(f.read())
    r.take(8)
    check(r.u32() >= 1, "uploadq.dat has no group of slots")
    entries = []
    for _ in range(r.u32()):
        file_hash, ip, port, user_hash = r.hash(), r.u32(), r.u16(), r.hash()
        entries.append((file_hash, ip, port, user_hash, len(r.file_tags())))
    return entries


def test_idle_slots_saved_at_quit_queue_nobody_at_the_next_start():
    with base_directory() as cwd, FakeIndexServer() as server:
        with_free_door(cwd)
        # A typed command runs after the load, and only a loaded queue is saved.
        code, out = run_piped(cwd, "vu\nq\ny\n")
        check(code == 0, "the first run ended with %r: %r" % (code, out))
        empty = (bytes(16), 0, 0, bytes(16), 0)
        slots = slot_records(cwd)
        check(slots and all(s == empty for s in slots),
              "uploadq.dat keeps the idle slots as %r" % slots)

        names = {"new%02d.bin" % i for i in range(NEW_FILES)}
        for name in names:
            with open(os.path.join(cwd, "incoming", name), "wb") as f:
                f.write(name.encode())
        server.reply(LOGIN, id_change(0x0100007F))
        with Client(cwd) as client:
            connect(client, server)
            client.saw("Connected to: 127.0.0.1\n")
            # Every new file published: the pass is over, and every queue may be served.
            published = set()
            while not names <= published:
                for _, tags in parse_files(server.expect(PUBLISH)):
                    published |= {v.decode() for _, n, v in tags if n == NAME}
            # A slot takes what waits within a pass or two; look for a while.
            for _ in range(8):
                for line in ("vq", "vu"):
                    answer = client.cmd(line)
                    check("????" not in answer, "%s after the restart: %r" % (line, answer))
                time.sleep(0.25)
            for payload in server.payloads(CALLBACK):
                check(Reader(payload).u32() != 0, "the server was asked to call back client 0")
            for payload in server.payloads_udp(UDP_CALLBACK_REQUEST):
                check(payload[6:10] != bytes(4), "the server was asked to call back client 0")
            client.quit()


if __name__ == "__main__":
    main([test_idle_slots_saved_at_quit_queue_nobody_at_the_next_start])
