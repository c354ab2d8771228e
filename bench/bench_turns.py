"""Two files from one owner at once against the same two files one after the other, in one
run, at the owner's upload limit and without one: real clients on loopback, found through a
scripted index server (tests/e2e). At once, the owner serves the downloader one file at a time
and the two downloads take turns in its one slot; one after the other, each file is asked for
once the one before it is whole, as the downloader would be served without turns.

    python3 bench/bench_turns.py build/tornavel [limited MiB] [unlimited MiB]

The sizes are those of each file (40 and 300 MiB by default). Times run from the first byte of
a file in the downloader's temporary directory to the file whole in its incoming directory: at
once, from the first byte of either file to the last file whole; one after the other, the sum
of the two files' own times, so that the wait for the next file's source is left out. The same
two files one after the other, rather than one file of both sizes together, is what turns
replace, and each file goes through the same steps on both sides (its requests, its checks,
its completion). Besides the sharing of the slot, one thing differs: at once, the completion
of the file whole first (its check and its move, about 0.9 s per 300 MiB here) overlaps the
other's data, where one after the other it is counted in full, so the side at once gains up to
one file's completion. Each side gets a fresh owner and downloader, so that neither inherits
what the other left. Without a limit a turn of ten seconds carries more than 300 MiB on
loopback; a size of 2048 MiB has the turns change hands at that speed."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from bench_common import MIB, client_and_sizes, write_random  # noqa: E402

ARGS = client_and_sizes(
    "Two files from one owner at once against one after the other.",
    (("limited_mib", 40, "each file's size at the owner's limit"),
     ("unlimited_mib", 300, "each file's size without a limit")))
from console_session import base_directory  # noqa: E402
from fake_index_server import GET_SOURCES, FakeIndexServer, found_sources  # noqa: E402
from test_upload_queue import publish_all  # noqa: E402
from test_uploads import Peer  # noqa: E402
from wire import ip_value  # noqa: E402

LIMIT_KB = 2000
NAMES = ("first.bin", "second.bin")
DEADLINE_S = 900


def link(name, file_hash, size):
    return "dllink tnv4://|file|%s|%d|%s|" % (name, size, file_hash.hex())


class Watch:
    """When the first byte of each file showed in the downloader's temporary directory (a
    part file in the file's own directory there) and when the file was whole in incoming."""

    def __init__(self, downloader, size):
        self.temp = os.path.join(downloader.cwd, "temp")
        self.downloader = downloader
        self.size = size
        self.first, self.whole = {}, {}

    def has_bytes(self, name):
        directory = os.path.join(self.temp, name)
        try:
            return any(f.endswith(".part") for f in os.listdir(directory))
        except OSError:
            return False

    def until_whole(self, names):
        deadline = time.monotonic() + DEADLINE_S
        while not all(n in self.whole for n in names):
            if time.monotonic() > deadline:
                raise RuntimeError("not whole after %d s: %r" % (DEADLINE_S, sorted(self.whole)))
            now = time.monotonic()
            for n in names:
                if n not in self.first and self.has_bytes(n):
                    self.first[n] = now
                target = self.downloader.incoming(n)
                if n not in self.whole and os.path.exists(target) and \
                        os.path.getsize(target) == self.size:
                    self.whole[n] = now
                    self.first.setdefault(n, now)
            time.sleep(0.002)


def run_side(size, limit_kb, together):
    """Seconds of the side: both files at once, or one after the other."""
    with base_directory() as o_dir, base_directory() as p_dir, \
            FakeIndexServer(name="owner's") as o_server, FakeIndexServer(name="P's") as p_server:
        shared = os.path.join(o_dir, "shared")
        os.mkdir(shared)
        for name in NAMES:
            write_random(os.path.join(shared, name), size)
        o = Peer(o_dir, o_server)
        p = Peer(p_dir, p_server)
        try:
            hashes = publish_all(o, shared, NAMES)
            o.client.cmd("dumax 0 %d" % limit_kb)
            p.server.reply(GET_SOURCES, *[
                found_sources(hashes[n], [(ip_value("127.0.0.1"), o.door)]) for n in NAMES])
            watch = Watch(p, size)
            if together:
                for name in NAMES:
                    p.client.cmd(link(name, hashes[name], size))
                watch.until_whole(NAMES)
                seconds = max(watch.whole.values()) - min(watch.first.values())
            else:
                seconds = 0.0
                for name in NAMES:
                    p.client.cmd(link(name, hashes[name], size))
                    watch.until_whole((name,))
                    seconds += watch.whole[name] - watch.first[name]
            p.quit()
            o.quit()
        finally:
            p.client.close()
            o.client.close()
    return seconds


def main():
    print("%-28s %12s %16s %7s" % ("case", "at once", "one after other", "ratio"))
    for mib, limit in ((ARGS.limited_mib, LIMIT_KB), (ARGS.unlimited_mib, 0)):
        size = mib * MIB
        apart = run_side(size, limit, together=False)
        at_once = run_side(size, limit, together=True)
        what = "2 x %d MiB, %s" % (mib, "%d KB/s" % limit if limit else "no limit")
        print("%-28s %10.2f s %14.2f s %6.2fx" % (what, at_once, apart, at_once / apart))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
