"""What the benchmarks that drive the real client share: their command line, read before any
file is written, and the random files they serve."""

import argparse
import os
import sys

MIB = 1 << 20


def client_and_sizes(description, sizes):
    """The client's path and the sizes in MiB, each (name, default, help), from the command
    line. A path that is no executable fails at once. The end-to-end helpers find the client
    in sys.argv[1], so it is left there alone."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("binary", help="the client to run, e.g. build/tornavel")
    for name, default, what in sizes:
        parser.add_argument(name, nargs="?", type=int, default=default,
                            help="%s in MiB (default %d)" % (what, default))
    args = parser.parse_args()
    if not (os.path.isfile(args.binary) and os.access(args.binary, os.X_OK)):
        parser.error("not an executable file: %s" % args.binary)
    sys.argv[1:] = [args.binary]
    return args


def write_random(path, size):
    with open(path, "wb") as f, open("/dev/urandom", "rb") as rnd:
        left = size
        while left:
            chunk = rnd.read(min(left, 64 * MIB))
            f.write(chunk)
            left -= len(chunk)
