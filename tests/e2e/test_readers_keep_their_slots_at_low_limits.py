"""A real client shares one file at a low upload limit, and five scripted downloaders ask for
it. Each reads every byte as it comes and asks for 400 KB at a time, the next range as soon as
one is in. At these limits the client has four slots at most (two at the start, the slot
tuner adds the others on trial), so every slot is busy and one reader at least waits in the
queue, ready to take a slot that frees. Four limits run at once, each against a client of
its own, in verbose mode: 0.01 KB/s, 0.1, 0.5 and 1 KB/s. Any positive limit is accepted and
enforced, none is cut to 0: 0.01 KB/s stands for the lowest, where a reader gets a few bytes
a second and one block takes minutes to go out (below it, the hellos and grants alone take
longer than a peer waits for them). A reader that takes all it is sent keeps its slot however
few bytes its share of the limit gives it: in six minutes none may be taken for a peer that
takes next to nothing ("Upload stalled: <name>", its upload ended with nothing said), nor
have its connection closed as idle while its block waits on the limit. Counting what a peer
took against a fixed 4,096 bytes a minute took the slot of every reader whose share was
smaller: at 0.1 KB/s of each reader within a minute of its grant, at 0.5 KB/s of the weakest
(some 3,700 bytes a minute); at 0.01 KB/s a reader's connection was closed as idle two
minutes after a block was handed to it, while that block was still going out.

The slot tuner's drop is a rule of its own: when it removes a trial slot, or one whose upload
it paused on trial, the reader there is told that it is out of parts and waits at the head
of the queue ("reallyDrop(): <name>"), and asks for the rest of its range when granted a
slot anew. At the end each reader must hold its slot with its bytes still coming, or wait in
the queue; a reader told it is out of parts must have been dropped by the tuner. A stalled
reader is told nothing, waits in no queue and gets no more bytes: it fails these checks
whatever the verbose output shows. The bytes of every block are checked against the file."""

import os
import re
import select
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from byte_compare import difference  # noqa: E402
from console_session import check, main  # noqa: E402
from scripted_peer import (DATA, OUT_OF_PARTS, PING, REQUEST_RANGES, SLOT_GRANTED,  # noqa: E402
                           UPLOAD_REQUEST, data_range, ranges_request)
from test_slot_rotation import in_a_slot, peer, sharing_owner  # noqa: E402
from waiting import EVENT_TIMEOUT, wait_until  # noqa: E402
from wire import split_frame  # noqa: E402

LIMITS_KB = (0.01, 0.1, 0.5, 1)
READERS = 5
START_SLOTS = 2
RANGE = 400000
# Within one part, so that no move to another part costs a reader its priority: an equal
# peer in the queue takes no slot from another.
FILE_SIZE = 10 * RANGE
WATCH_S = 360
POLL_S = 5
MINUTE_S = 60
# A waiting reader says something now and then: the client closes a connection silent for
# two minutes, and could not call the reader back.
PING_EVERY_S = 30
# The tuner's drop trial pauses an upload for 45 s; generous beyond that.
BYTES_COME_WITHIN_S = 2 * EVENT_TIMEOUT
STALLED = re.compile(r"Upload stalled: ([^\n]*)\n")
# The line ends without a newline: the name is followed by whatever comes next.
DROPPED = re.compile(r"reallyDrop\(\): (reader\d)")


class Reader:
    """A downloader that reads every byte as it comes. Granted a slot, it asks for the rest of
    its range, and for the next 400 KB as soon as one range is in; told it is out of parts, it
    waits for its next grant. Every block is checked against the file, every byte read is
    counted with the time it came."""

    def __init__(self, door, seed, name, file_hash, data):
        self.name = name
        self.file_hash = file_hash
        self.data = data
        self.at = 0
        self.range_end = RANGE
        self.lock = threading.Lock()
        self.received = 0
        # (time, bytes) of each read, and (time, "granted" or "out of parts").
        self.reads = []
        self.events = []
        self.in_slot = False
        self.grants = 0
        self.told_out = 0
        self.closed = None
        self.failure = None
        self.stop = threading.Event()
        self.peer = peer(door, seed, name)
        self.peer.send(UPLOAD_REQUEST, file_hash)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        sock = self.peer.sock
        buffer = b""
        said = time.monotonic()
        try:
            while not self.stop.is_set():
                if not self.in_slot and time.monotonic() - said >= PING_EVERY_S:
                    self.peer.send(PING)
                    said = time.monotonic()
                ready, _, _ = select.select([sock], [], [], 0.2)
                if not ready:
                    continue
                try:
                    chunk = sock.recv(1 << 16)
                except OSError as e:
                    self.closed = repr(e)
                    return
                now = time.monotonic()
                if not chunk:
                    self.closed = "closed by the client"
                    return
                with self.lock:
                    self.received += len(chunk)
                    self.reads.append((now, len(chunk)))
                buffer += chunk
                while True:
                    payload, buffer = split_frame(buffer)
                    if payload is None:
                        break
                    self._handle(payload[0], payload[1:], now)
        except Exception as e:  # reported by the test's thread
            if not self.stop.is_set():
                self.failure = "%s: %s" % (self.name, e)

    def _handle(self, opcode, body, now):
        if opcode == SLOT_GRANTED:
            self.in_slot = True
            self.grants += 1
            self.events.append((now, "granted"))
            self._ask()
        elif opcode == OUT_OF_PARTS:
            self.in_slot = False
            self.told_out += 1
            self.events.append((now, "out of parts"))
        elif opcode == DATA:
            check(body[:16] == self.file_hash, "data of another file")
            start, end, block = data_range(body)
            check(start < end <= len(self.data) and end - start == len(block),
                  "a data frame for [%d, %d) with %d bytes" % (start, end, len(block)))
            wrong = difference(self.data[start:end], block, "the file and the block")
            check(wrong is None, "at %d: %s" % (start, wrong))
            if start <= self.at < end:
                self.at = end
            if self.at >= self.range_end and self.in_slot:
                self._ask()

    def _ask(self):
        if self.at >= self.range_end:
            self.at = self.range_end % len(self.data)
            self.range_end = self.at + RANGE
        self.peer.send(REQUEST_RANGES, ranges_request(self.file_hash,
                                                      [(self.at, self.range_end)]))

    def held_at(self, t):
        """Whether the reader held a slot at time t, by what it was told."""
        held = False
        for when, what in self.events:
            if when > t:
                break
            held = what == "granted"
        return held

    def minutes(self, started):
        """Bytes read in each minute of the watch; a star marks a minute that the reader did
        not spend in its slot throughout."""
        with self.lock:
            reads = list(self.reads)
        out = []
        for m in range(WATCH_S // MINUTE_S):
            start, end = started + m * MINUTE_S, started + (m + 1) * MINUTE_S
            taken = sum(n for t, n in reads if start <= t < end)
            whole = self.held_at(start) and not any(start < t < end for t, _ in self.events)
            out.append("%d%s" % (taken, "" if whole else "*"))
        return out

    def leave(self):
        self.stop.set()
        self.thread.join(5)
        self.peer.close()


def output(o):
    return o.client.transcript + o.client.seen


def queued(o, name):
    """True while the owner's vq lists the peer in the queue."""
    return any(line.startswith("\t") and line.split(") ", 1)[1:] == [name]
               for line in o.client.cmd("vq").splitlines())


def standing(o, r, had):
    """True once the reader holds its slot with its bytes still coming, or waits in the
    queue, as the reader and the owner see it."""
    if r.in_slot:
        return r.received > had and in_a_slot(o, r.name)
    return queued(o, r.name)


def watch(limit_kb, summary):
    """Five readers against a client at limit_kb for six minutes; the problems found, each
    reader's bytes a minute in summary."""
    problems = []
    with sharing_owner(limit_kb, FILE_SIZE) as (o, data, file_hash, leaving):
        o.client.cmd("verbose")
        readers = []
        for i in range(READERS):
            readers.append(Reader(o.door, 0x10 + 0x20 * i, "reader%d" % (i + 1), file_hash,
                                  data))
            leaving.append(readers[-1])
        check(wait_until(lambda: sum(r.in_slot for r in readers) >= START_SLOTS),
              "the readers did not take the client's first slots: vu %r; vq %r"
              % (o.client.cmd("vu"), o.client.cmd("vq")))
        started = time.monotonic()
        stalls = []
        most_slots = 0
        seen = 0
        while time.monotonic() - started < WATCH_S:
            time.sleep(POLL_S)
            # Also reads what the client printed meanwhile.
            rows = [line for line in o.client.cmd("vu").splitlines() if line.startswith("(")]
            most_slots = max(most_slots, len(rows))
            text = output(o)
            for m in STALLED.finditer(text, seen):
                stalls.append("%s at %.0f s" % (m.group(1), time.monotonic() - started))
                seen = m.end()
            failed = [r.failure for r in readers if r.failure]
            check(not failed, "; ".join(failed))
        marks = {r: r.received for r in readers}
        settled = wait_until(lambda: all(standing(o, r, marks[r]) for r in readers),
                             BYTES_COME_WITHIN_S, poll=1)
        text = output(o)
        for m in STALLED.finditer(text, seen):
            stalls.append("%s at %.0f s" % (m.group(1), time.monotonic() - started))
        dropped = DROPPED.findall(text)
        stalled = {m.group(1) for m in STALLED.finditer(text)}

        summary.append("%g KB/s: %d slots at most; the tuner added %d on trial, paused %d "
                       "uploads on trial, dropped %d slots (%s); stalled: %s" % (
                           limit_kb, most_slots, text.count("Test Add Slot"),
                           text.count("Test Drop: "), len(dropped), ", ".join(dropped) or "none",
                           ", ".join(stalls) or "none"))
        for r in readers:
            summary.append("  %s %s, bytes a minute %s%s" % (
                r.name, "stalled" if r.name in stalled else "in a slot" if r.in_slot
                else "queued", " ".join(r.minutes(started)),
                "; closed: %s" % r.closed if r.closed else ""))

        if stalled:
            problems.append("readers lost their slots as stalled: %s"
                            % (", ".join(stalls) or ", ".join(sorted(stalled))))
        # What follows a stall (no more bytes, the idle connection closed) is not said again.
        for r in readers:
            if r.failure:
                problems.append(r.failure)
            if r.name in stalled:
                continue
            if r.closed:
                problems.append("%s's connection ended: %s" % (r.name, r.closed))
            if r.told_out > dropped.count(r.name):
                problems.append("%s was told %d times that it is out of parts, and dropped "
                                "by the tuner %d times" % (r.name, r.told_out,
                                                            dropped.count(r.name)))
            if not settled and not standing(o, r, marks[r]):
                problems.append(
                    "%s neither holds its slot with its bytes coming (by what it was told: "
                    "%s; %d bytes in the last %d s) nor waits in the queue: vu %r; vq %r"
                    % (r.name, "in a slot" if r.in_slot else "out of it",
                       r.received - marks[r], BYTES_COME_WITHIN_S, o.client.cmd("vu"),
                       o.client.cmd("vq")))
    return problems


def test_readers_that_take_all_they_are_sent_keep_their_slots_at_low_limits():
    failures = []
    summaries = {}

    def one(limit_kb):
        summary = summaries.setdefault(limit_kb, [])
        try:
            problems = watch(limit_kb, summary)
        except Exception as e:  # reported once every limit has ended
            problems = [str(e)]
        if problems:
            failures.append("%g KB/s: %s" % (limit_kb, "; ".join(problems)))
    threads = [threading.Thread(target=one, args=(limit,)) for limit in LIMITS_KB]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for limit in LIMITS_KB:
        for line in summaries.get(limit, []):
            print(line)
    check(not failures, "\n".join(failures))


if __name__ == "__main__":
    main([test_readers_that_take_all_they_are_sent_keep_their_slots_at_low_limits])
