"""Transfers between real clients on loopback: one shares a file, another finds it through
a scripted index server and downloads it from the first, byte for byte; a downloader killed
midway is restarted and ends with the right file from another sharer; two downloaders of
one file list each other as partners."""

import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from byte_compare import difference  # noqa: E402
from console_session import base_directory, check, main, run_piped  # noqa: E402
from fake_index_server import (GET_SOURCES, ID_RECEIVED, LOGIN, NAME, PUBLISH, SEARCH, SIZE,  # noqa: E402
                               FakeIndexServer, found_sources, id_change, search_results)
from pref_file import with_free_door  # noqa: E402
from pref_file import setting  # noqa: E402
from server_session import Client  # noqa: E402
from test_share import parse_known  # noqa: E402
from wire import Reader, ip_value, parse_files, tag_int, tag_string, tags, u16, u32  # noqa: E402

LOOPBACK_ID = 0x0100007F  # 127.0.0.1 as a high id
SIZE_100M = 100000000
PART = 9728000


def result(file_hash, name, size, port):
    """A search result naming the client that shares it."""
    return file_hash + u32(ip_value("127.0.0.1")) + u16(port) + tags(tag_string(NAME, name),
                                                                      tag_int(SIZE, size))


class Peer:
    """A client in its own base directory with its own door and index server; settings are
    (kind, name, value) entries put into its pref.met."""

    def __init__(self, cwd, server, settings=(), preexec=None, first_run="", args=()):
        """preexec: run in the child before the client starts (a resource limit); first_run:
        commands of an earlier run in the base directory (settings it writes itself)."""
        self.cwd = cwd
        self.server = server
        self.door = with_free_door(cwd, settings)
        self.preexec = preexec
        self.args = args
        if first_run:
            code, out = run_piped(cwd, first_run + "q\ny\n")
            check(code == 0, "the first run ended with %r: %r" % (code, out))
        server.reply(LOGIN, id_change(LOOPBACK_ID))
        server.reply(GET_SOURCES)
        # As a real server does: a server that never answers is forgotten after hours of
        # running without an answer.
        server.answer_pings()
        self.start()

    def start(self):
        """Starts the client (again: a killed one kept no server list) and logs it in."""
        self.client = Client(self.cwd, self.args, preexec=self.preexec)
        try:
            self.client.cmd("n 127.0.0.1 %d" % self.server.port)
            self.client.cmd("c")
            self.server.expect(ID_RECEIVED)
        except BaseException:
            self.client.close()
            raise

    def serve_sources(self, file_hash, *peers):
        self.server.reply(GET_SOURCES, found_sources(
            file_hash, [(ip_value("127.0.0.1"), p.door) for p in peers]))

    def transferred_kb(self):
        """What "vd" says the first download holds, in kilobytes."""
        for line in self.client.cmd("vd").splitlines():
            if line.startswith("\t\t"):
                return int(line.split("\t")[4].rstrip("k"))
        return 0

    def name(self):
        for line in self.client.cmd("vo").splitlines():
            if line.startswith("Name:"):
                return line.split()[-1]
        return ""

    def partners(self):
        """The user names "vpart" lists."""
        return [line.split(") ", 1)[1] for line in self.client.cmd("vpart").splitlines()
                if line[:1].isdigit() and ") " in line]

    def kill(self):
        self.client.close()

    def share(self, directory, name):
        """Shares the directory; the hash of the named file as the client published it."""
        self.client.cmd("a %s" % directory)
        return self.published(name)

    def published(self, name):
        """The hash of the named file once the client publishes it."""
        deadline = time.monotonic() + 60
        while True:
            left = deadline - time.monotonic()
            check(left > 0, "%s was never published" % name)
            for file_hash, file_tags in parse_files(self.server.expect(PUBLISH, timeout=left)):
                if any(n == NAME and v == name.encode() for _, n, v in file_tags):
                    return file_hash

    def fetch(self, file_hash, name, size, source, *more):
        """Finds the file through the index server and starts its download from source; the
        index server names the more sources too when asked."""
        self.serve_sources(file_hash, source, *more)
        self.client.cmd("s %s" % name.split(".")[0])
        self.server.expect(SEARCH)
        self.server.send(*search_results([result(file_hash, name, size, source.door)]))
        self.client.saw("Results returned\n")
        self.client.cmd("d 1")

    def incoming(self, name):
        return os.path.join(self.cwd, "incoming", name)

    def quit(self):
        self.client.quit()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


def wait_for_file(path, data, timeout, also=lambda: None):
    deadline = time.monotonic() + timeout
    differs = "%s never appeared" % path
    while True:
        also()
        if os.path.exists(path):
            size = os.path.getsize(path)
            differs = "%s holds %d of %d bytes" % (path, size, len(data))
            if size == len(data):
                with open(path, "rb") as f:
                    differs = difference(data, f.read(), "the file shared and %s" % path)
                if differs is None:
                    return
        check(time.monotonic() < deadline, "never arrived whole: %s" % differs)
        time.sleep(0.2)


def watching(client, command, text):
    """A look for wait_for_file, and what it saw: the first answer to the command that held
    the text, once one did."""
    seen = []

    def look():
        if not seen:
            listing = client.cmd(command)
            if text in listing:
                seen.append(listing)
    return look, seen


def shared_file(cwd, name, data):
    """A directory "shared" under cwd holding the file; its path."""
    shared = os.path.join(cwd, "shared")
    os.mkdir(shared)
    with open(os.path.join(shared, name), "wb") as f:
        f.write(data)
    return shared


@contextlib.contextmanager
def sharer_and_downloader(name, data):
    """B shares a file of these bytes, A is to download it, each with its own index server:
    (A, B, the file's hash). Both are closed at the end."""
    with base_directory() as a_dir, base_directory() as b_dir, \
            FakeIndexServer(name="A's") as a_server, FakeIndexServer(name="B's") as b_server:
        shared = shared_file(b_dir, name, data)
        with Peer(b_dir, b_server) as b, Peer(a_dir, a_server) as a:
            yield a, b, b.share(shared, name)


def test_a_shared_file_is_found_and_downloaded_whole():
    data = os.urandom(SIZE_100M)
    with sharer_and_downloader("big.bin", data) as (a, b, file_hash):
        a.fetch(file_hash, "big.bin", len(data), b)
        look, uploads = watching(b.client, "vu", "big.bin\t")
        wait_for_file(a.incoming("big.bin"), data, 120, look)
        check(uploads, "B's vu never showed the upload")
        a.quit()
        b.quit()
        # Ranges that crossed a request in flight are sent twice; a few percent at most.
        copies = sent_copies(b, "big.bin")
        print("copies sent: %.4f" % copies)
        check(1.0 <= copies < 1.2, "%.3f copies sent for one download" % copies)


def sent_copies(peer, name):
    """The whole copies of the file the client counts as uploaded (known.met, at its quit)."""
    return setting(parse_known(os.path.join(peer.cwd, "known.met"))[name]["tags"], b"# Sent")


@contextlib.contextmanager
def three_places():
    """Three base directories, each with its own fake index server."""
    with base_directory() as a_dir, base_directory() as b_dir, base_directory() as c_dir, \
            FakeIndexServer(name="A's") as a_server, FakeIndexServer(name="B's") as b_server, \
            FakeIndexServer(name="C's") as c_server:
        yield (a_dir, a_server), (b_dir, b_server), (c_dir, c_server)


def missing_in_record(path):
    """The bytes a download's record lists as still missing: the sum of its gaps."""
    with open(path, "rb") as f:
        r = Reader(f.read())
    r.take(22)
    starts, ends = {}, {}
    for _, name, value in r.file_tags():
        if name[:1] == b"\x09":
            starts[name[1:]] = value
        elif name[:1] == b"\x0a":
            ends[name[1:]] = value
    return sum(ends[k] - starts[k] for k in starts if k in ends)


def test_a_killed_download_resumes_and_ends_with_the_right_file():
    data = os.urandom(4 * PART + 12345)
    with three_places() as ((a_dir, a_server), (b_dir, b_server), (c_dir, c_server)):
        shared = shared_file(b_dir, "mid.bin", data)
        with Peer(b_dir, b_server) as b, Peer(a_dir, a_server) as a:
            file_hash = b.share(shared, "mid.bin")
            # Slow enough that the kill comes while the download runs, after its record
            # was written with what passed its checks.
            a.client.cmd("dumax 8000 0")
            a.fetch(file_hash, "mid.bin", len(data), b)
            record = os.path.join(a.cwd, "temp", "mid.bin", "1.part.met")
            deadline = time.monotonic() + 60
            while not os.path.exists(record):
                check(time.monotonic() < deadline, "no record of the download")
                time.sleep(0.05)
            # Killed once the record holds a fair share: crumbs pass their checks, and the
            # record is written, in bursts that lag the data.
            missing = missing_in_record(record)
            while missing > len(data) * 3 // 4:
                check(time.monotonic() < deadline, "the record never held a quarter")
                time.sleep(0.05)
                missing = missing_in_record(record)
            a.kill()
            check(not os.path.exists(a.incoming("mid.bin")), "the download ended before the kill")
            b.quit()
            # A second sharer of the same file in a fresh directory counts only what it
            # sends to the restarted downloader.
            with Peer(c_dir, c_server) as c:
                check(c.share(shared, "mid.bin") == file_hash, "the file hashed otherwise")
                a.serve_sources(file_hash, c)
                a.start()
                wait_for_file(a.incoming("mid.bin"), data, 120)
                a.quit()
                c.quit()
            # What the record held before the kill is not asked again: the restart fetches
            # what it listed as missing (a later save can only list less), with the frames'
            # headers and the few ranges that cross a request on top.
            again = sent_copies(c, "mid.bin")
            owed = missing / len(data)
            print("copies sent after the restart: %.3f, missing in the record: %.3f"
                  % (again, owed))
            check(again < owed + 0.1, "the restarted download fetched %.3f copies again, "
                  "where the record missed %.3f" % (again, owed))


def test_two_downloaders_of_one_file_become_partners():
    data = os.urandom(6 * PART + 777)
    with three_places() as ((a_dir, a_server), (b_dir, b_server), (c_dir, c_server)):
        shared = shared_file(c_dir, "both.bin", data)
        with Peer(c_dir, c_server) as c, Peer(a_dir, a_server) as a, Peer(b_dir, b_server) as b:
            file_hash = c.share(shared, "both.bin")
            a.fetch(file_hash, "both.bin", len(data), c)
            b.fetch(file_hash, "both.bin", len(data), c)
            # A learns of B from its server, B of A when A asks it to be partners: two that
            # ask each other at the same moment may both be turned down.
            a.serve_sources(file_hash, c, b)
            b.serve_sources(file_hash, c)
            names = {a: a.name(), b: b.name()}
            seen = {a: False, b: False}

            def look():
                for me, other in ((a, b), (b, a)):
                    if not seen[me] and names[other] in me.partners():
                        seen[me] = True
            wait_for_file(a.incoming("both.bin"), data, 120, look)
            wait_for_file(b.incoming("both.bin"), data, 120, look)
            check(seen[a] and seen[b], "partners listed: A %r, B %r" % (seen[a], seen[b]))
            for p in (a, b, c):
                p.quit()


if __name__ == "__main__":
    main([test_a_shared_file_is_found_and_downloaded_whole,
          test_a_killed_download_resumes_and_ends_with_the_right_file,
          test_two_downloaders_of_one_file_become_partners])
