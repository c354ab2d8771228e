"""Runs a command, stopping it whole now and then for a few seconds (SIGSTOP to its process
group, then SIGCONT), as a machine too loaded to run it would: every clock and kernel timer
goes on while none of its threads runs. A test that passes only when its threads keep up
with the clock fails here. Exits with the command's status.

    python3 tests/stall.py command [arguments...]

STALL_GAP: the mean run time between stalls, in seconds (default 0.3); STALL_MAX: the
longest stall (default 3); STALL_BUDGET: the most stalled time in all (default 20), which
keeps a test under its time limit; STALL_SEED: the seed, which a failing run prints, to
stall a run the same way again. tests/repeat_runs.sh runs every unit test under it in its stall batch."""

import os
import random
import signal
import subprocess
import sys
import time


def main():
    seed = int(os.environ.get("STALL_SEED", random.randrange(1 << 30)))
    rng = random.Random(seed)
    gap = float(os.environ.get("STALL_GAP", "0.3"))
    longest = float(os.environ.get("STALL_MAX", "3"))
    budget = float(os.environ.get("STALL_BUDGET", "20"))
    child = subprocess.Popen(sys.argv[1:], start_new_session=True)

    def end(signum, _frame):
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    stalls, stalled = 0, 0.0
    while child.poll() is None:
        try:
            child.wait(timeout=rng.expovariate(1 / gap))
            break
        except subprocess.TimeoutExpired:
            pass
        length = min(rng.uniform(0.2, longest), budget - stalled)
        if length <= 0:
            child.wait()
            break
        try:
            os.killpg(child.pid, signal.SIGSTOP)
            try:
                time.sleep(length)
            finally:
                os.killpg(child.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        stalls += 1
        stalled += length
    status = child.returncode
    if status != 0:
        sys.stderr.write("stall.py: seed %d, %d stalls, %.1f s stalled, status %d\n"
                         % (seed, stalls, stalled, status))
    sys.exit(status if status >= 0 else 128 - status)


main()
