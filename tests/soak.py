"""A long run of many real clients on one small index server, to find downloads that stand
still. A tool to run by hand, not a test: ctest and CI leave it out.

    python3 tests/soak.py build/tornavel [--minutes 30] [--clients 4] [--seed 1]
                          [--upload-limit 30] [--stall 120] [--keep] [--verbose]

Each client runs in a base directory of its own with a door of its own, logged in to the
index server of tests/e2e/index_server.py (loopback only, every port from the system). Each
shares a few files of random bytes and sizes from a crumb to a few parts, some files shared by
two clients, and downloads the others' files, a few at a time, found by a search or given as
a file link. At random moments a client cancels a download and starts it again at once,
deletes a finished file from incoming and downloads it again, or rescans its shared
directory. The upload limit is low enough that queues form.

A thread per client types "vd", "m N v" for each download, "vu", "vq", "vp" and now and then
"vf" (master mode on, so that "vu" shows each slot's priority), every few seconds. A download
stands still while "vd" shows no more bytes transferred. It is reported once it stood still
--stall seconds (120) while one of its sources that holds the whole file (the file's sharer,
or a client that finished it and kept it) showed an idle slot in "vu" (no file, no peer) in
every look of the last minute, at least two of them 20 s apart; a download that waits while
every such source is busy is not. "m N v" names each source but those waiting in a peer's
queue, which are empty lines: a holder not named counts as a source when it queues the
downloader for the file, or when every client the download may know as a source (the index
server's answer, the other downloaders of the file) and that is not named must be one of the
empty lines. When that cannot be told, the wait is printed as a possible stand-still, and a
wait on an idle holder that is no source as a note; neither counts. Nor does a wait on an idle
holder that queues the downloader for the file while it serves it another file in a slot: a
peer has one slot, and a queue passes over a peer in one; such a wait is printed apart, as a
wait for the peer's one slot. Each report gives the lines of "vd", "m N v" and "vp" of the
downloader and "vu", "vq" and "vp" of every holder, and a first reading of the holder's looks.
Every finished file is compared byte for byte with its original (offset and a short window on
a difference).

At the end: downloads started and finished, the repeats (cancels, deletions, rescans), the
longest time a download went without progress, each client's resident memory at start and
end, the differences found. The exit status is 1 on a stand-still, a differing file, a client
that died or stopped answering, 2 on bad arguments, 130 after Ctrl-C with nothing found.
Ctrl-C ends the run early with the same summary, and every client with it. The run's
directory (base directories; each client's output in cN.log and its looks in cN.looks; the
reports in report.txt) is removed at the end unless --keep is given or something was found.
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "e2e"))
from byte_compare import difference  # noqa: E402
from console_session import WELCOME, ClientProcess  # noqa: E402
from index_server import IndexServer  # noqa: E402
from pref_file import with_free_door  # noqa: E402

CRUMB = 486400
PART = 9728000
COMMAND_TIMEOUT = 60  # a client that takes longer to answer a command has stopped
QUIT_TIMEOUT = 30  # for a client to end after "q"
ANSWER_TIMEOUT = 30  # for the download pool's answer to a start, or a search's results
HISTORY = 600  # seconds of "vu" looks kept per client
IDLE_WINDOW = 60  # a holder's idle slot must show in every look of this many seconds
IDLE_SPAN = 20  # and in looks at least this far apart
# Per client, how often on average each repeat comes, in seconds.
CANCEL_EVERY = 300
DELETE_EVERY = 300
RESCAN_EVERY = 420
SOURCE_REQUESTS = 1200  # seconds between a download's requests to one index server
# States of a download that is not waiting for bytes from its sources.
NOT_WAITING = ("Completing", "Complete", "Hashing...", "Paused", "Done", "Corrupted")


class ClientStopped(Exception):
    """The client died or stopped answering."""


class Console(ClientProcess):
    """A client on pipes, whose output a thread of its own reads all the time into its log
    file (a client that cannot write its output stands still itself) and into the text that
    the commands take their answers from."""

    def __init__(self, cwd, log_path):
        self.log = open(log_path, "ab")
        self.cond = threading.Condition()
        self.text = ""  # output no command took yet
        self.tail = ""  # the last of the output, for waits on a text
        self.tail_start = 0  # where tail starts in the whole output
        self.ended = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        # In a session of its own: a Ctrl-C reaches the script, which then quits each client.
        super().__init__(cwd, (), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self.reader.start()
            self.wait_prompt(WELCOME)
        except BaseException:
            self.close()
            raise

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.ended = True
                    self.cond.notify_all()
                    return
                self.log.write(chunk)
                text = chunk.decode("latin-1")
                self.text += text
                self.tail += text
                if len(self.tail) > 1 << 20:
                    cut = len(self.tail) - (1 << 19)
                    self.tail = self.tail[cut:]
                    self.tail_start += cut
                self.cond.notify_all()

    def mark(self):
        with self.cond:
            return self.tail_start + len(self.tail)

    def wait_for(self, texts, since, timeout=ANSWER_TIMEOUT):
        """The first of the texts printed after the mark since, or None after timeout."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                seen = self.tail[max(0, since - self.tail_start):]
                found = [(seen.find(t), t) for t in texts if t in seen]
                if found:
                    return min(found)[1]
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    return None
                self.cond.wait(left)

    def wait_prompt(self, after="", timeout=COMMAND_TIMEOUT):
        """What was printed up to the next prompt that follows the text after."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                at = self.text.find(after) if after else 0
                if at >= 0:
                    rest = self.text[at + len(after):]
                    # A prompt opens a line: every answer and every note ends with one.
                    p = 0 if rest.startswith("> ") else rest.find("\n> ")
                    if p >= 0:
                        if p > 0:
                            p += 1
                        answer = self.text[:at + len(after) + p]
                        self.text = rest[p + 2:]
                        return answer
                if self.ended:
                    raise ClientStopped("its output ended")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ClientStopped("no prompt within %d s" % timeout)
                self.cond.wait(left)

    def send(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except OSError as e:
            raise ClientStopped("its input closed: %s" % e)

    def cmd(self, line, timeout=COMMAND_TIMEOUT):
        """Types the line; what the client printed until its next prompt."""
        self.send(line)
        try:
            return self.wait_prompt(timeout=timeout)
        except ClientStopped as e:
            raise ClientStopped("%r: %s" % (line, e))

    def quit(self, timeout=COMMAND_TIMEOUT):
        since = self.mark()
        self.send("q")
        if self.wait_for(["(y or n)"], since, timeout) is None:
            raise ClientStopped("no question after q")
        self.send("y")
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ClientStopped("still running %d s after q" % timeout)

    def _release(self):
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
        if self.reader.ident is not None:
            self.reader.join(5)
        self.log.close()


# Answers of the listing commands.
VD_NAME = re.compile(r"^\((\d+)\) (.*):$")
VD_ROW = re.compile(r"^\t\t(.*)\t(\d+)k\t(\d+)k\t(-?[\d.]+)\t(-?\d+)%\t(\S+)$")
SOURCES = re.compile(r"for (\d+) sources$")
SOURCE_ROW = re.compile(r"^\d+\) user: (.*)\t\tstatus: (.*) speed: (-?[\d.]+)$")
NO_SOURCES = re.compile(r"^ status: (.*)\t\tpriority:")
VU_ROW = re.compile(r"^\((\d+)\) (.*)\t(.*)\t(-?[\d.]+) \((-?\d+)\)$")
VF_ROW = re.compile(r"^\((\d+)\) ([^\t]*)\t(\d+)\t")


def parse_vd(answer):
    """[(number, name, status, transferred KiB, the two lines)]"""
    lines = answer.splitlines()
    out = []
    for i, line in enumerate(lines[:-1]):
        m, row = VD_NAME.match(line), VD_ROW.match(lines[i + 1])
        if m and row:
            out.append((int(m.group(1)), m.group(2), row.group(1), int(row.group(3)),
                        line + "\n" + lines[i + 1]))
    return out


def parse_sources(answer):
    """(source count, [(user, status)], the status of a download without sources)"""
    count, named, alone = 0, [], None
    for line in answer.splitlines():
        m = SOURCES.search(line)
        if m:
            count = int(m.group(1))
        m = SOURCE_ROW.match(line)
        if m:
            named.append((m.group(1), m.group(2)))
        m = NO_SOURCES.match(line)
        if m:
            alone = m.group(1)
    return count, named, alone


def parse_vu(answer):
    """[(file, who, rate, priority)]"""
    return [(m.group(2), m.group(3), float(m.group(4)), int(m.group(5)))
            for m in map(VU_ROW.match, answer.splitlines()) if m]


VQ_FILE = re.compile(r"^\((\d+)\) (.*) (-?\d+):$")
VQ_USER = re.compile(r"^\t\d+\) (.*)$")


def parse_vq(answer):
    """[(file, [users])] in the order served"""
    out = []
    for line in answer.splitlines():
        m = VQ_FILE.match(line)
        if m:
            out.append((m.group(2), []))
            continue
        m = VQ_USER.match(line)
        if m and out:
            out[-1][1].append(m.group(1))
    return out


SOURCE, MAYBE, NONE = "source", "maybe", "none"


def others_served(downloader, h, name):
    """The files but this one that h's last looks show it serving the downloader in a slot."""
    return [f for f in h.served(downloader) if f and f != name]


def waits_for_its_one_slot(downloader, h, name, kind):
    """Whether the downloader's source (of the kind given) waits in h's queue for the file
    while h serves it another file in a slot: one slot a peer, so it waits by the rule."""
    return (not any(k in kind for k in ("No Needed Parts", "Gone", "Bad Source", "Transferring",
                                        "Partner"))
            and bool(others_served(downloader, h, name)) and name in h.queued(downloader))


def reading(downloader, h, name, kind):
    """A first reading of why the downloader waits on the idle holder h, from h's looks."""
    served, queued = h.served(downloader), h.queued(downloader)
    others = others_served(downloader, h, name)
    if "No Needed Parts" in kind:
        return "its source for %s is in No Needed Parts, though %s holds the whole file" % (
            h.name, h.name)
    if "Gone" in kind or "Bad Source" in kind:
        return "its source for %s has given the peer up for now (%s)" % (h.name, kind)
    if "Transferring" in kind or "Partner" in kind:
        if name in served:
            return "%s serves it this file, yet no bytes come" % h.name
        return "its source for %s counts as transferring, but %s serves it %s" % (
            h.name, h.name, ", ".join(others) if others else "nothing")
    if waits_for_its_one_slot(downloader, h, name, kind):
        return ("%s queues it for this file but serves it %s, and a queue passes over a peer "
                "in a slot: one slot a peer, the idle slot does not take it"
                % (h.name, ", ".join(others)))
    if others:
        return ("it waits for a slot of %s, which serves it %s and holds no place for it for "
                "this file (asked for one file only?)" % (h.name, ", ".join(others)))
    if name in queued:
        return "%s queues it for this file and has an idle slot, yet does not serve it" % h.name
    if "" in served:
        return "%s granted it a slot (pending) that it has not taken up" % h.name
    return ("it waits in %s's queue (an empty line), but %s's queue holds no place for it "
            "(the place lost, or never asked for)" % (h.name, h.name))


def idle_slots(slots):
    return sum(1 for file, who, _, _ in slots if not file and not who)


def indent(text, by="    "):
    return "\n".join(by + line for line in text.rstrip("\n").splitlines())


def listing(text):
    """An answer as printed, each line after a bar, so that its empty lines show."""
    return "\n".join("    | " + line for line in text.rstrip("\n").split("\n"))


class SharedFile:
    def __init__(self, name, size, path):
        self.name = name
        self.size = size
        self.path = path  # the original, which its sharers never change
        self.token = name.split(".")[0]
        self.hash = None

    def link(self):
        return "tnv4://|file|%s|%d|%s|" % (self.name, self.size, self.hash.hex())

    def data(self):
        with open(self.path, "rb") as f:
            return f.read()


class Track:
    """One download's life at one client, from its start to its end."""

    def __init__(self, now):
        self.started = now
        self.last_change = now  # when "vd" last showed more bytes
        self.seen = now  # when "vd" last listed it
        self.transferred = -1
        self.status = ""
        self.reported = False
        self.noted = False
        self.could = set()  # the clients it may know as sources
        self.number = 0


class Soak:
    def __init__(self, args, top):
        self.args = args
        self.top = top
        self.rng = random.Random(args.seed)
        self.lock = threading.RLock()
        self.stop = threading.Event()
        self.started_at = time.monotonic()
        self.counts = collections.Counter()
        self.differences = []
        self.stand_stills = []
        self.possible = []
        self.unknown = []
        self.one_slot = []
        self.server = None
        self.failures = []
        self.longest = (0.0, "")
        self.report_file = open(os.path.join(top, "report.txt"), "a")
        self.files = []
        self.clients = []

    def elapsed(self):
        s = int(time.monotonic() - self.started_at)
        return "%dm%02ds" % (s // 60, s % 60)

    def say(self, text):
        with self.lock:
            line = "[%s %s] %s" % (time.strftime("%H:%M:%S"), self.elapsed(), text)
            print(line, flush=True)
            self.report_file.write(line + "\n")
            self.report_file.flush()

    def fail(self, text):
        with self.lock:
            self.failures.append(text)
        self.say("FAILURE: " + text)

    # Set-up.
    def make_files(self):
        """Each client's shared directory with a few files; about one file in four is
        shared by a second client too."""
        n = self.args.clients
        sizes = []
        for _ in range(n * self.args.files):
            # From under a crumb to a few parts, small ones most often; some right at the
            # edges of a crumb and a part.
            edge = self.rng.random()
            if edge < 0.08:
                size = CRUMB
            elif edge < 0.14:
                size = PART + self.rng.choice((-1, 1))
            else:
                size = int(self.rng.uniform(0, 1) ** 3 * self.args.max_parts * PART)
                size = max(size, self.rng.randint(1000, CRUMB))
            sizes.append(size)
        for i in range(n):
            os.makedirs(os.path.join(self.top, "c%d" % (i + 1), "shared"))
        for k, size in enumerate(sizes):
            owner = k % n
            name = "s%df%d%s.bin" % (self.args.seed, k + 1,
                                     "".join(self.rng.choice("abcdefghkmnpqrstuvwxyz")
                                             for _ in range(5)))
            path = os.path.join(self.top, "c%d" % (owner + 1), "shared", name)
            with open(path, "wb") as f:
                left = size
                while left:
                    chunk = min(left, 1 << 20)
                    f.write(self.rng.randbytes(chunk))
                    left -= chunk
            shared = SharedFile(name, size, path)
            shared.sharers = [owner]
            if self.rng.random() < 0.25:
                other = (owner + self.rng.randint(1, n - 1)) % n
                shutil.copyfile(path, os.path.join(self.top, "c%d" % (other + 1), "shared", name))
                shared.sharers.append(other)
            self.files.append(shared)

    def start_clients(self, server):
        self.server = server
        for i in range(self.args.clients):
            Client(self, i, server)  # which joins the list as soon as it runs
        for c in self.clients:
            c.share()
        for f in self.files:
            hashes = {self.clients[s].published(f.name) for s in f.sharers}
            if len(hashes) != 1:
                self.fail("%s published under %d hashes" % (f.name, len(hashes)))
            f.hash = hashes.pop()
        self.say("hashes: %s" % ", ".join("%s %s" % (f.name, f.hash.hex()) for f in self.files))
        for c in self.clients:
            c.memory_start = c.console.resident_kib()

    # Findings.
    def judge(self):
        """Reports each download that stood still long enough while one of its sources that
        holds the whole file showed an idle slot all the last minute; notes one that waits
        while such a holder may be a source, or is none, or serves the downloader another file
        in its one slot."""
        now = time.monotonic()
        with self.lock:
            for c in self.clients:
                for name, track in c.tracks.items():
                    self.may_be_sources(c, name, track, now)
                    if track.status in NOT_WAITING or now - track.seen > 45:
                        continue
                    still = track.seen - track.last_change
                    if still > self.longest[0]:
                        self.longest = (still, "%s at %s (%s)" % (name, c.name, track.status))
                    if track.reported or still < self.args.stall:
                        continue
                    holders = [h for h in self.clients if h is not c and h.holds(name, now)]
                    idle = [h for h in holders if h.idle_throughout(now)]
                    if not idle:
                        continue
                    kinds = self.source_kinds(c, name, track, holders)
                    sources = [h for h in idle if kinds[h][0] == SOURCE]
                    by_rule = [h for h in sources
                               if waits_for_its_one_slot(c.name, h, name, kinds[h][1])]
                    if len(by_rule) < len(sources):
                        track.reported = True
                        self.stand_stills.append((c.name, name, still))
                        title = "STAND-STILL %d" % len(self.stand_stills)
                    elif not track.noted:
                        track.noted = True
                        maybe = any(kinds[h][0] == MAYBE for h in idle)
                        if by_rule:
                            self.one_slot.append((c.name, name, still))
                            title = ("WAIT FOR THE PEER'S ONE SLOT (not a stand-still: the idle "
                                     "holder queues it for this file while it serves it another "
                                     "in a slot)")
                        else:
                            (self.possible if maybe else self.unknown).append(
                                (c.name, name, still))
                            title = ("POSSIBLE STAND-STILL (not counted: the idle holder may not "
                                     "be a source)" if maybe else
                                     "NOTE (not a stand-still: the idle holder is not a source)")
                    else:
                        continue
                    self.say(self.describe(title, c, name, track, still, holders, idle, kinds))

    def may_be_sources(self, c, name, track, now):
        """Adds the clients that the download may know as sources: those the index server
        names in the first minute and a half of each of its source requests (one at the start,
        then one each 20 minutes), and every client that downloads the file meanwhile (a peer
        asking for a file becomes a source of its download)."""
        age = (now - track.started) % SOURCE_REQUESTS
        if age < 90:
            doors = set(self.server.sharers(self.file(name).hash))
            track.could |= {cl.name for cl in self.clients if cl.door in doors}
        track.could |= {cl.name for cl in self.clients if name in cl.tracks}
        track.could.discard(c.name)

    def source_kinds(self, c, name, track, holders):
        """Whether each holder is a source of c's download: (SOURCE, MAYBE or NONE, why). "m N
        v" names every source but those waiting in a peer's queue, which are empty lines: a
        holder is one of them for sure when it queues c for the file, or when every client that
        may be a source and is not named must be one to fill them."""
        count, named, _ = parse_sources(c.source_lines.get(name, ""))
        statuses = dict(named)
        waiting = count - len(named)
        could = track.could - set(statuses)
        kinds = {}
        for h in holders:
            if h.name in statuses:
                kinds[h] = (SOURCE, "a source, %s" % statuses[h.name])
            elif waiting and h.queues(c.name, name):
                kinds[h] = (SOURCE, "a source waiting in its queue (an empty line), where it "
                            "queues %s for the file" % c.name)
            elif waiting and waiting >= len(could):
                kinds[h] = (SOURCE, "a source waiting in its queue (an empty line): %d empty "
                            "lines, %d clients that may be sources not named" % (waiting, len(could)))
            elif waiting:
                kinds[h] = (MAYBE, "not named: maybe one of the %d sources waiting in a queue "
                            "(empty lines), which %d clients could be" % (waiting, len(could)))
            else:
                kinds[h] = (NONE, "not a source")
        return kinds

    def describe(self, title, c, name, track, still, holders, idle, kinds):
        f = self.file(name)
        lines = ["%s: %s downloads %s (%d bytes) with no progress for %d s; %s, holding it "
                 "whole, showed an idle slot in every look of the last minute"
                 % (title, c.name, name, f.size, still, ", ".join(h.name for h in idle))]
        for h in holders:
            lines.append("  %s: %s; %s; %s" % (h.name, kinds[h][1], "idle" if h in idle else "busy",
                                              h.seen_from(c.name, name)))
            if h in idle and kinds[h][0] != NONE:
                lines.append("    reading: " + reading(c.name, h, name, kinds[h][1]))
        lines += ["  %s vd:" % c.name, listing(c.vd_lines.get(name, "")),
                  # A source waiting in its peer's queue is listed as an empty line.
                  "  %s m %d v:" % (c.name, track.number), listing(c.source_lines.get(name, "")),
                  "  %s vp:" % c.name, listing(c.vp_raw)]
        for h in holders:
            for what, text in (("vu", h.vu_raw), ("vq", h.vq_raw), ("vp", h.vp_raw)):
                lines.append("  %s %s:" % (h.name, what))
                lines.append(listing(text))
        return "\n".join(lines)

    def file(self, name):
        return next(f for f in self.files if f.name == name)

    # The run.
    def run(self):
        workers = [threading.Thread(target=c.work, name=c.name, daemon=True)
                   for c in self.clients]
        for w in workers:
            w.start()
        deadline = self.started_at + self.args.minutes * 60
        next_note = time.monotonic() + 60
        try:
            while time.monotonic() < deadline and not self.stop.is_set():
                time.sleep(min(5, max(0.1, deadline - time.monotonic())))
                self.judge()
                if time.monotonic() >= next_note:
                    next_note += 60
                    self.progress()
        finally:
            self.stop.set()
            for w in workers:
                w.join(COMMAND_TIMEOUT * 2)

    def progress(self):
        with self.lock:
            active = sum(len(c.tracks) for c in self.clients)
            self.say("started %d, finished %d, running %d, cancels %d, deletions %d, rescans %d, "
                     "longest without progress %d s"
                     % (self.counts["started"], self.counts["finished"], active,
                        self.counts["cancels"], self.counts["deletions"], self.counts["rescans"],
                        self.longest[0]))

    def summary(self):
        c = self.counts
        lines = ["", "== summary after %s, seed %d, %d clients, upload limit %d KB/s"
                 % (self.elapsed(), self.args.seed, self.args.clients, self.args.upload_limit),
                 "downloads started %d, finished %d (compared byte for byte)"
                 % (c["started"], c["finished"]),
                 "repeats: cancels %d, deletions %d, rescans %d; starts refused %d"
                 % (c["cancels"], c["deletions"], c["rescans"], c["refused"]),
                 "longest time a download went without progress: %d s%s"
                 % (self.longest[0], self.longest[1] and ", " + self.longest[1]),
                 "stand-stills reported: %d" % len(self.stand_stills)]
        for who, name, still in self.stand_stills:
            lines.append("  %s: %s, %d s" % (who, name, still))
        for what, found in (("possible stand-stills (the idle holder may not be a source)",
                             self.possible),
                            ("waits while only a holder that is not a source was idle",
                             self.unknown),
                            ("waits for a peer's one slot (the idle holder serves the "
                             "downloader another file in a slot)", self.one_slot)):
            lines.append("%s: %d" % (what, len(found)))
            lines.extend("  %s: %s, %d s" % f for f in found)
        lines.append("resident memory (KiB), start -> end:")
        for cl in self.clients:
            lines.append("  %s: %s -> %s" % (cl.name, cl.memory_start, cl.memory_end))
        lines.append("differences: %d" % len(self.differences))
        lines.extend(indent(d) for d in self.differences)
        if self.failures:
            lines.append("failures: %d" % len(self.failures))
            lines.extend("  " + f for f in self.failures)
        self.say("\n".join(lines))

    def found_something(self):
        return bool(self.stand_stills or self.differences or self.failures)


class Client:
    """One client, the thread that drives it, and what its looks showed."""

    def __init__(self, soak, index, server):
        self.soak = soak
        self.server = server
        self.index = index
        self.name = "c%d" % (index + 1)
        self.rng = random.Random(soak.args.seed * 1000 + index)
        self.cwd = os.path.join(soak.top, self.name)
        self.shared_dir = os.path.join(self.cwd, "shared")
        self.incoming = os.path.join(self.cwd, "incoming")
        self.door = with_free_door(self.cwd)
        self.console = Console(self.cwd, os.path.join(soak.top, "%s.log" % self.name))
        soak.clients.append(self)
        self.originals = {f.name for f in soak.files if index in f.sharers}
        self.done = {}  # name -> path of a finished file that matched its original
        self.tracks = {}  # name -> Track of each download it runs
        self.searched = set()
        self.vu_history = collections.deque()  # (time, idle slots)
        self.vu_raw = self.vq_raw = self.vp_raw = ""
        self.vf_names, self.vf_time = set(), 0.0
        self.vd_lines, self.source_lines = {}, {}
        self.memory_start = self.memory_end = None
        self.looks = open(os.path.join(soak.top, "%s.looks" % self.name), "a")
        self.alive = True
        self.cycle = 0
        for line in ("name %s" % self.name, "master", "dumax 0 %d" % soak.args.upload_limit,
                     "n 127.0.0.1 %d" % server.port, "c"):
            self.console.cmd(line)
        if soak.args.verbose:
            self.console.cmd("verbose")
        server.wait_login(self.door)

    def share(self):
        self.console.cmd("a %s" % self.shared_dir)

    def published(self, name):
        return self.server.wait_published(self.door, name, timeout=300)

    def holds(self, name, now):
        return (self.alive and (name in self.originals or name in self.done)
                and name in self.vf_names and now - self.vf_time < 90)

    def idle_throughout(self, now):
        looks = [(t, idle) for t, idle in self.vu_history if t >= now - IDLE_WINDOW]
        return (len(looks) >= 2 and looks[-1][0] - looks[0][0] >= IDLE_SPAN
                and now - looks[-1][0] < 30 and all(idle for _, idle in looks))

    def served(self, downloader):
        """The files this client's last "vu" shows it serving the downloader ("" pending)."""
        return [file for file, who, _, _ in parse_vu(self.vu_raw) if who == downloader]

    def queued(self, downloader):
        """The files this client's last "vq" shows the downloader waiting for."""
        return [file for file, users in parse_vq(self.vq_raw) if downloader in users]

    def queues(self, downloader, name):
        return name in self.queued(downloader)

    def seen_from(self, downloader, name):
        """What this client's last "vu" and "vq" say of the downloader."""
        said = ["serves it %s in a slot" % (("this file" if f == name else f) if f else
                                              "nothing yet (granted, pending)")
                for f in self.served(downloader)]
        said += ["queues it for %s" % ("this file" if f == name else f)
                 for f in self.queued(downloader)]
        return ", ".join(said) if said else "neither serves nor queues it"

    # The thread.
    def work(self):
        soak = self.soak
        try:
            while not soak.stop.is_set():
                began = time.monotonic()
                self.look()
                if soak.stop.is_set():
                    break
                self.act()
                self.cycle += 1
                soak.stop.wait(max(1.0, soak.args.poll - (time.monotonic() - began)))
        except ClientStopped as e:
            self.alive = False
            soak.fail("%s stopped: %s (running: %s)" % (self.name, e, self.console.running()))

    def look(self):
        c = self.console
        first = parse_vd(c.cmd("vd"))
        answers = {}
        for number, name, _, _, _ in first:
            answers[name] = c.cmd("m %d v" % number)
        vd = c.cmd("vd")
        again = parse_vd(vd)
        vu = c.cmd("vu")
        vq = c.cmd("vq")
        vp = c.cmd("vp")
        vf = c.cmd("vf") if self.cycle % 3 == 0 else None
        now = time.monotonic()
        # Every look, for reading a run afterwards.
        self.looks.write("== %s\n%s%s%s%s%s" % (self.soak.elapsed(), vd, "".join(
            "m %s v (%s)\n%s" % (number, name, answers[name])
            for number, name, _, _, _ in first), vu, vq, vp))
        self.looks.flush()
        same = [(n, name) for n, name, _, _, _ in first] == [(n, name) for n, name, _, _, _ in again]
        with self.soak.lock:
            self.vu_raw, self.vq_raw, self.vp_raw = vu, vq, vp
            self.vu_history.append((now, idle_slots(parse_vu(vu)) > 0))
            while self.vu_history and self.vu_history[0][0] < now - HISTORY:
                self.vu_history.popleft()
            if vf is not None:
                self.vf_names = {m.group(2) for m in map(VF_ROW.match, vf.splitlines()) if m}
                self.vf_time = now
            listed = {}
            for number, name, status, kib, lines in again:
                listed[name] = True
                track = self.tracks.get(name)
                if track is None:
                    continue  # not started by this run's client thread: left alone
                track.seen, track.status, track.number = now, status, number
                if kib > track.transferred:
                    if track.transferred >= 0:
                        track.reported = track.noted = False
                    track.transferred = kib
                    track.last_change = now
                self.vd_lines[name] = lines
                if same and name in answers:
                    self.source_lines[name] = answers[name]
        for name in [n for n in self.tracks if n not in listed]:
            self.ended(name)

    def ended(self, name):
        """A download no longer listed: finished, or gone without its file."""
        f = self.soak.file(name)
        path = self.finished_path(name)
        with self.soak.lock:
            del self.tracks[name]
        if path is None:
            self.soak.fail("%s: the download of %s ended without a file in incoming"
                           % (self.name, name))
            return
        with open(path, "rb") as got:
            differs = difference(f.data(), got.read(), "%s and %s's copy" % (name, self.name))
        with self.soak.lock:
            self.soak.counts["finished"] += 1
            if differs:
                self.soak.differences.append(differs)
            else:
                self.done[name] = path
        if differs:
            self.soak.say("DIFFERENCE: " + differs)

    def finished_path(self, name):
        """The file in incoming under the name or a name made free for it ("2_name")."""
        try:
            names = os.listdir(self.incoming)
        except OSError:
            return None
        found = [n for n in names if n == name or re.fullmatch(r"\d+_" + re.escape(name), n)]
        found.sort(key=lambda n: os.path.getmtime(os.path.join(self.incoming, n)))
        return os.path.join(self.incoming, found[-1]) if found else None

    def act(self):
        soak, rng, poll = self.soak, self.rng, self.soak.args.poll
        if self.tracks and rng.random() < poll / CANCEL_EVERY:
            self.cancel_and_again(rng.choice(sorted(self.tracks)))
        if self.done and rng.random() < poll / DELETE_EVERY:
            self.delete_and_again(rng.choice(sorted(self.done)))
        if rng.random() < poll / RESCAN_EVERY:
            self.console.cmd("a %s" % self.shared_dir)
            with soak.lock:
                soak.counts["rescans"] += 1
        wanted = [f.name for f in soak.files
                  if f.name not in self.originals and f.name not in self.done
                  and f.name not in self.tracks]
        while len(self.tracks) < soak.args.active and wanted:
            name = wanted.pop(rng.randrange(len(wanted)))
            self.start(name)

    def start(self, name, tries=1):
        """Starts the download, by a search the first time mostly, else by its link."""
        f, c = self.soak.file(name), self.console
        for _ in range(tries):
            since = c.mark()
            if name not in self.searched and self.rng.random() < 0.7:
                self.searched.add(name)
                c.cmd("s %s" % f.token)
                if c.wait_for(["Results returned"], since) is None:
                    self.soak.say("%s: no results for %s" % (self.name, f.token))
                    continue
                rows = [m for m in map(VF_ROW.match, c.cmd("vr").splitlines()) if m]
                number = next((m.group(1) for m in rows if m.group(2) == name), None)
                if number is None:
                    self.soak.say("%s: %s not among the results" % (self.name, name))
                    continue
                c.cmd("d %s" % number)
            else:
                c.cmd("dllink %s" % f.link())
            said = c.wait_for(["Downloading: %s" % name, "You are already downloading %s" % name,
                               "You already have %s" % name], since)
            if said and said.startswith("Downloading"):
                with self.soak.lock:
                    self.tracks[name] = Track(time.monotonic())
                    self.soak.counts["started"] += 1
                return True
            with self.soak.lock:
                self.soak.counts["refused"] += 1
            self.soak.say("%s: the start of %s was answered %r" % (self.name, name, said))
            self.soak.stop.wait(1)
        return False

    def cancel_and_again(self, name):
        rows = parse_vd(self.console.cmd("vd"))
        number = next((n for n, listed, _, _, _ in rows if listed == name), None)
        if number is None:
            return
        self.console.cmd("m %d c" % number)
        # The pool ends it a pass or two later. A download that finished in between can have
        # moved the numbers, so whichever tracked download goes without its file was the one
        # cancelled.
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while True:
            listed = {n for _, n, _, _, _ in parse_vd(self.console.cmd("vd"))}
            gone = [n for n in self.tracks if n not in listed]
            if gone:
                break
            if time.monotonic() > deadline:
                self.soak.fail("%s: nothing ended within %d s of m %d c (for %s)"
                               % (self.name, ANSWER_TIMEOUT, number, name))
                return
        for n in gone:
            if self.finished_path(n) is not None:
                self.ended(n)
                continue
            with self.soak.lock:
                self.tracks.pop(n, None)
                self.soak.counts["cancels"] += 1
            self.start(n, tries=3)

    def delete_and_again(self, name):
        with self.soak.lock:
            path = self.done.pop(name)
        os.remove(path)
        with self.soak.lock:
            self.soak.counts["deletions"] += 1
        self.start(name, tries=3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", help="the client, build/tornavel")
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--upload-limit", type=int, default=30, help="KB/s of each client")
    parser.add_argument("--stall", type=int, default=120, help="seconds without progress")
    parser.add_argument("--files", type=int, default=3, help="files each client shares")
    parser.add_argument("--max-parts", type=float, default=2.5, help="the largest file, in parts")
    parser.add_argument("--active", type=int, default=4, help="downloads at once per client")
    parser.add_argument("--poll", type=float, default=8, help="seconds between looks")
    parser.add_argument("--keep", action="store_true", help="keep the run's directory")
    parser.add_argument("--verbose", action="store_true", help="the clients' debug output too")
    parser.add_argument("--dir", help="where to make the run's directory (default: /tmp)")
    args = parser.parse_args()
    if args.clients < 2 or args.minutes <= 0 or args.files < 1 or args.upload_limit < 1:
        parser.error("at least 2 clients, a file each, some minutes and an upload limit")
    # The clients are started from console_session, which takes the binary from argv[1].
    sys.argv[1:] = [os.path.abspath(args.binary)]

    # Ctrl-C, SIGTERM and SIGHUP end the run, and every client with it; SIGINT too when the
    # shell started the script ignoring it (in the background).
    def interrupted(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)

    top = tempfile.mkdtemp(prefix="tornavel-soak-", dir=args.dir)
    soak = Soak(args, top)
    soak.say("run directory %s, seed %d, %d clients, %g minutes, upload limit %d KB/s"
             % (top, args.seed, args.clients, args.minutes, args.upload_limit))
    interrupted_run = False
    try:
        with IndexServer() as server:
            try:
                soak.make_files()
                soak.say("%d files, %d bytes in all: %s" % (
                    len(soak.files), sum(f.size for f in soak.files),
                    ", ".join("%s %d by %s" % (f.name, f.size,
                                               "+".join("c%d" % (s + 1) for s in f.sharers))
                              for f in soak.files)))
                soak.start_clients(server)
                soak.say("every client logged in and published; the index server on port %d"
                         % server.port)
                soak.started_at = time.monotonic()
                soak.run()
            except KeyboardInterrupt:
                interrupted_run = True
                soak.stop.set()
                soak.say("interrupted")
            finally:
                # Once the clients are being ended, a second Ctrl-C must not leave any behind.
                for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                    signal.signal(signum, signal.SIG_IGN)
                soak.stop.set()
                end_clients(soak)
            soak.say("index server: %s" % ", ".join(
                "%s %d" % (k, v) for k, v in sorted(server.tally().items())))
    finally:
        soak.summary()
        soak.report_file.close()
        if args.keep or soak.found_something():
            print("run directory kept: %s" % top)
        else:
            shutil.rmtree(top, ignore_errors=True)
    if interrupted_run and not soak.found_something():
        return 130
    return 1 if soak.found_something() else 0


def end_clients(soak):
    """Quits every client, after its memory was read; kills one that does not end."""
    for c in soak.clients:
        try:
            if c.console.running():
                c.memory_end = c.console.resident_kib()
                status = c.console.quit(QUIT_TIMEOUT)
                if status != 0:
                    soak.fail("%s ended with status %r" % (c.name, status))
            else:
                soak.fail("%s was gone before the end (status %r)"
                          % (c.name, c.console.proc.returncode))
        except (ClientStopped, OSError, AssertionError) as e:
            soak.fail("%s did not quit: %s" % (c.name, e))
        finally:
            c.console.close()
            c.looks.close()


if __name__ == "__main__":
    sys.exit(main())
