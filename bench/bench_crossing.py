"""The time a download takes from a sharer that crosses connections with the client, for each
way the sharer may keep or drop a connection (tests/e2e/test_crossing.py), side by side for
each client binary given: the crossing's cost where both sides settle alike, and the wait
where they do not.

    python3 bench/bench_crossing.py build/tornavel [other/tornavel ...] [--rounds 5] [--limit 60]

Each round starts a fresh client, which downloads one file of 3,000,000 bytes from one
scripted sharer found through a scripted index server; the time runs from the download
command to the file whole in incoming. Prints, per mode and binary, the median and the
slowest of the rounds, and how many rounds did not finish within --limit seconds."""

import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

MODES = ("settles", "keeps its own", "keeps the first", "drops its own")


def one_round(mode, seed, limit):
    """Seconds from the download command to the file whole; None past the limit."""
    import scripted_peer as sp
    from console_session import base_directory
    from fake_index_server import GET_SOURCES, FakeIndexServer, found_sources
    from test_crossing import SIZE, CrossingSharer
    from test_file_sources import md4
    from test_uploads import Peer
    from wire import ip_value

    rnd = random.Random(seed)
    data = rnd.randbytes(SIZE)
    sharer = CrossingSharer(0, data, mode, sp.SOURCE_OFFER, md4(b"unshared"))
    try:
        with base_directory() as cwd, FakeIndexServer() as server:
            with Peer(cwd, server) as client:
                server.reply(GET_SOURCES, found_sources(sharer.file_hash,
                                                        [(ip_value(sp.LOOPBACK), sharer.port)]))
                client.client.cmd("dumax 100000 0")
                path = client.incoming(sharer.name)
                began = time.monotonic()
                client.client.cmd("dllink tnv4://|file|%s|%d|%s|"
                                  % (sharer.name, SIZE, sharer.file_hash.hex()))
                while time.monotonic() - began < limit:
                    if os.path.exists(path) and os.path.getsize(path) == SIZE:
                        return time.monotonic() - began
                    time.sleep(0.05)
                return None
    finally:
        sharer.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--limit", type=float, default=60)
    args = parser.parse_args()
    results = {}
    for r in range(args.rounds):
        for mode in MODES:
            for binary in args.binaries:
                # The e2e helpers read the client from argv[1].
                sys.argv[1:] = [os.path.abspath(binary)]
                results.setdefault((mode, binary), []).append(one_round(mode, 49 + r, args.limit))
    print("%-16s %-40s %9s %9s %s" % ("sharer", "client", "median s", "slowest s", "unfinished"))
    for mode in MODES:
        for binary in args.binaries:
            times = results[(mode, binary)]
            done = [t for t in times if t is not None]
            late = len(times) - len(done)
            print("%-16s %-40s %9s %9s %d of %d" % (
                mode, binary[-40:], "%.2f" % statistics.median(done) if done else "-",
                "%.2f" % max(done) if done else "-", late, len(times)))


if __name__ == "__main__":
    main()
