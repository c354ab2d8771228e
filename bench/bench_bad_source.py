"""What a source whose data fails its checks costs a download, side by side for each client
binary given, in two settings:

- bad beside good: one scripted uploader sends every byte inverted at full speed, another the
  right bytes at --rate KB/s, of a file of --mib MiB (tests/e2e/test_bad_source.py). The
  download outlasts a refusal of the bad one: where a refusal ends, the bad one is asked
  again and refused again. Prints the time to the file whole and the bytes each uploader sent.
- one burst: the only uploader spoils the first crumbs it is asked for once, so that it is
  refused until its refusal ends (tests/e2e/test_one_bad_burst.py), --rounds times; prints the
  median and slowest time to the file whole and how many rounds did not finish within --limit
  seconds.

    python3 bench/bench_bad_source.py build/tornavel [other/tornavel ...] [--mib 150]
        [--rate 1000] [--rounds 10] [--limit 150]

The time runs from the download command to the file whole in incoming; a client's own
timers (a refusal among them) count in it."""

import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def until_whole(client, path, size, limit):
    """Seconds until the file at path holds size bytes; None past the limit."""
    began = time.monotonic()
    while time.monotonic() - began < limit:
        if os.path.exists(path) and os.path.getsize(path) == size:
            return time.monotonic() - began
        time.sleep(0.05)
    return None


def bad_beside_good(data, rate, limit):
    """(seconds or None, bytes the bad uploader sent, bytes the good one sent)."""
    import scripted_peer as sp
    from test_bad_source import Sharer
    from test_file_sources import downloading_from

    class PacedSharer(Sharer):
        def __init__(self, bad):
            super().__init__(data, 0x10 if bad else 0x30, bad)
            self.pause = 0
            self.pacer = None if bad else sp.Pacer(rate)

        def block(self, at, stop):
            if self.pacer:
                self.pacer.wait(self.served)
            return super().block(at, stop)

    bad, good = PacedSharer(True), PacedSharer(False)
    with downloading_from(bad, bad.file_hash, others=(good,)) as (cwd, _, _, client):
        client.cmd("dumax 100000 0")
        client.cmd("dllink tnv4://|file|mid.bin|%d|%s|" % (len(data), bad.file_hash.hex()))
        took = until_whole(client, os.path.join(cwd, "incoming", "mid.bin"), len(data), limit)
        client.quit()
    return took, bad.served, good.served


def one_burst(seed, limit):
    from test_file_sources import downloading_from
    from test_one_bad_burst import SIZE, BurstSharer

    up = BurstSharer(random.Random(seed).randbytes(SIZE))
    with downloading_from(up, up.file_hash) as (cwd, _, _, client):
        client.cmd("dllink tnv4://|file|burst.bin|%d|%s|" % (SIZE, up.file_hash.hex()))
        took = until_whole(client, os.path.join(cwd, "incoming", "burst.bin"), SIZE, limit)
        client.quit()
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--mib", type=int, default=150)
    parser.add_argument("--rate", type=int, default=1000, help="the good uploader's KB/s")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--limit", type=float, default=150)
    args = parser.parse_args()
    for b in args.binaries:
        if not (os.path.isfile(b) and os.access(b, os.X_OK)):
            parser.error("not an executable file: %s" % b)

    data = random.Random(61).randbytes(args.mib << 20)
    print("bad beside good: %d MiB, the good uploader at %d KB/s"
          % (args.mib, args.rate))
    print("%-40s %9s %12s %12s" % ("client", "seconds", "bad sent", "good sent"))
    for binary in args.binaries:
        # The e2e helpers read the client from argv[1].
        sys.argv[1:] = [os.path.abspath(binary)]
        took, bad, good = bad_beside_good(data, args.rate * 1000,
                                          args.limit + 2 * args.mib * 1048.576 / args.rate)
        print("%-40s %9s %12d %12d" % (binary[-40:], "%.1f" % took if took else "-", bad, good))

    print("one burst from the only source, %d rounds" % args.rounds)
    print("%-40s %9s %9s %s" % ("client", "median s", "slowest s", "unfinished"))
    times = {}
    for r in range(args.rounds):
        for binary in args.binaries:
            sys.argv[1:] = [os.path.abspath(binary)]
            times.setdefault(binary, []).append(one_burst(70 + r, args.limit))
    for binary in args.binaries:
        done = [t for t in times[binary] if t is not None]
        print("%-40s %9s %9s %d of %d" % (
            binary[-40:], "%.2f" % statistics.median(done) if done else "-",
            "%.2f" % max(done) if done else "-", len(times[binary]) - len(done),
            len(times[binary])))


if __name__ == "__main__":
    main()
