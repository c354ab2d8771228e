"""Connections that never say a word, held at a door of the client and opened again as soon
as the client drops them, in a process of their own; and what the tests need beside them:
how many connections the client holds at a port, and the client stopped whole, so that a
test's own connection is in place, with its first packet, before the client takes it."""

import multiprocessing
import os
import select
import signal
import socket
import time

from console_session import check
from waiting import EVENT_TIMEOUT


def stop_wholly(pid):
    """SIGSTOP, back only once every thread of pid has stopped: a thread stops a moment
    after the signal, and on a loaded machine one still running could take connections
    made meanwhile."""
    os.kill(pid, signal.SIGSTOP)
    deadline = time.monotonic() + EVENT_TIMEOUT
    while not all_stopped(pid):
        check(time.monotonic() < deadline, "the client did not stop")
        time.sleep(0.001)


def all_stopped(pid):
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that has ended
        if state not in ("T", "t", "Z", "X"):  # stopped, or ended and not yet gone
            return False
    return True


def held_at(port):
    """Connections to the local port that a process has accepted and holds open (those
    still in the listening queue belong to no process: their inode is 0)."""
    local = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if r[1] == local and r[3] == "01" and r[9] != "0")


def flood_idle(port, count, reopened, stopping, limit, most, pace):
    """Holds count connections that never say a word, each opened again as soon as the
    client drops it (at most one every pace seconds), until stopping is set, limit seconds
    have passed or most have been opened again (then those left are held until the end)."""
    socks = [socket.create_connection(("127.0.0.1", port), timeout=EVENT_TIMEOUT)
             for _ in range(count)]
    deadline = time.monotonic() + limit
    while socks and not stopping.is_set() and time.monotonic() < deadline:
        ready, _, _ = select.select(socks, [], [], 0.05)
        for s in ready:
            try:
                gone = s.recv(1) == b""
            except OSError:
                gone = True
            if gone:
                s.close()
                socks.remove(s)
                if reopened.value < most:
                    socks.append(socket.create_connection(("127.0.0.1", port),
                                                          timeout=EVENT_TIMEOUT))
                    with reopened.get_lock():
                        reopened.value += 1
                    if pace:
                        # More would only cost both sides the time: a client that makes
                        # way at all does so one connection at a time.
                        time.sleep(pace)
    for s in socks:
        s.close()


class IdleFlood:
    """flood_idle in a process of its own, so that it never holds back the test's own
    connection between its connect and its first packet."""

    def __init__(self, port, count, limit=20 * EVENT_TIMEOUT, most=10000, pace=0):
        ctx = multiprocessing.get_context("fork")
        self.count = ctx.Value("i", 0)
        self.stopping = ctx.Event()
        self.process = ctx.Process(
            target=flood_idle,
            args=(port, count, self.count, self.stopping, limit, most, pace), daemon=True)
        self.process.start()

    @property
    def reopened(self):
        return self.count.value

    def stop(self):
        self.stopping.set()
        self.process.join(5)
        if self.process.is_alive():
            self.process.kill()
            self.process.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
