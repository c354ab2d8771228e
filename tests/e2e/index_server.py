"""A small index server on loopback for runs of many real clients side by side. Unlike the
scripted server of the end-to-end tests it keeps state and answers from it, as a real one
would: what each logged-in client published goes with that client's connection.

    with IndexServer() as server:
        ... each client: "n 127.0.0.1 %d" % server.port, then "c" ...
        server.wait_login(door)                    # logged in with that door port
        file_hash = server.wait_published(door, "a.bin")

TCP, port P (picked by the system):
- login (1): the client is known by its door port; every client here is 127.0.0.1, a high
  id, which it is given (64) with the server's counts (52) and record (65);
- publish (21): the files join that client's;
- search (22, 26): the files of the other clients that match the expression, one result per
  file naming one of its sharers (51);
- source request (25): every other client that published the hash, partial downloaders
  included, by address and door port (66);
- callback request (28): no client here has a low id, so each fails (54).
UDP, port P + 4: status (150 -> 151), search (152, 157 -> one 153 per file), source request
(154 -> 155) and callback request (156 -> 158).
"""

import select
import threading
import time

from fake_index_server import bind_pair
from waiting import EVENT_TIMEOUT
from wire import (INT, MARKER, STRING, Reader, frame, ip_value, parse_files, record, tag,
                  tag_string, u8, u16, u32)

LOOPBACK = "127.0.0.1"
LOOPBACK_ID = ip_value(LOOPBACK)  # 0x0100007F: at least 0x1000000, a high id

# Client to server.
LOGIN, ID_RECEIVED, PUBLISH, SEARCH, GET_SOURCES, SEARCH_TYPED, CALLBACK, MORE = (
    1, 20, 21, 22, 25, 26, 28, 33)
# Server to client.
SEARCH_RESULTS, STATUS, CALLBACK_FAILED, ID_CHANGE, SERVER_RECORD, FOUND_SOURCES = (
    51, 52, 54, 64, 65, 66)
# Datagrams.
UDP_STATUS_REQUEST, UDP_STATUS, UDP_SEARCH, UDP_SEARCH_RESULT = 150, 151, 152, 153
UDP_GET_SOURCES, UDP_SOURCES, UDP_CALLBACK_REQUEST, UDP_SEARCH_TYPED, UDP_CALLBACK_FAILED = (
    154, 155, 156, 157, 158)

KINDS = {LOGIN: "logins", ID_RECEIVED: "ids taken", PUBLISH: "publishes", SEARCH: "searches",
         SEARCH_TYPED: "searches", GET_SOURCES: "source requests", CALLBACK: "callback requests",
         MORE: "requests for more results", UDP_STATUS_REQUEST: "pings",
         UDP_SEARCH: "searches by datagram", UDP_SEARCH_TYPED: "searches by datagram",
         UDP_GET_SOURCES: "source requests by datagram",
         UDP_CALLBACK_REQUEST: "callback requests by datagram"}

NAME = b"\x01"
# A frame longer than this is no client's: the connection goes before its bytes are kept.
MAX_FRAME = 4 << 20
MAX_RESULTS = 200
MAX_SOURCES = 255  # a u8 counts them
MAX_DEPTH = 64  # of a search expression's nesting


class SearchExpression:
    """A search in wire form, read into nested tuples and matched against a file's tags
    ([kind, name, value] as wire.Reader reads them)."""

    def __init__(self, payload):
        r = Reader(payload)
        self.root = self._node(r, 0)

    def _node(self, r, depth):
        if depth > MAX_DEPTH:
            raise ValueError("search nested too deep")
        kind = r.u8()
        if kind == 0:
            op = r.u8()
            return ("and or andnot xor notand".split()[op] if op <= 4 else "bad",
                    self._node(r, depth + 1), self._node(r, depth + 1))
        if kind == 1:
            return ("text", r.text().lower())
        if kind == 2:
            value = r.text().lower()
            return ("tag", r.text(), value)
        if kind == 3:
            value = r.i32()
            op = r.u8()
            return ("int", r.text(), op, value)
        if kind == 4:
            return ("all",)
        raise ValueError("search node of kind %d" % kind)

    def matches(self, file_tags):
        return self._holds(self.root, file_tags)

    def _holds(self, node, file_tags):
        what = node[0]
        if what == "text":
            return any(k == STRING and node[1] in v.lower() for k, _, v in file_tags if v)
        if what == "tag":
            return any(k == STRING and n == node[1] and node[2] in v.lower()
                       for k, n, v in file_tags if v)
        if what == "int":
            compare = [lambda a, b: a == b, lambda a, b: a > b, lambda a, b: a < b,
                       lambda a, b: a >= b, lambda a, b: a <= b, lambda a, b: a != b]
            if node[2] > 5:
                return False
            return any(k == INT and n == node[1] and compare[node[2]](_signed(v), node[3])
                       for k, n, v in file_tags)
        if what == "all":
            return True
        left, right = node[1], node[2]
        if what == "and":
            return self._holds(left, file_tags) and self._holds(right, file_tags)
        if what == "or":
            return self._holds(left, file_tags) or self._holds(right, file_tags)
        if what == "andnot":
            return self._holds(left, file_tags) and not self._holds(right, file_tags)
        if what == "xor":
            return self._holds(left, file_tags) != self._holds(right, file_tags)
        if what == "notand":
            return not self._holds(left, file_tags) and self._holds(right, file_tags)
        return False


def _signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


class _Client:
    """One TCP connection and what it told the server."""

    def __init__(self, sock):
        self.sock = sock
        self.buffered = b""
        self.door = None  # set at login
        self.name = b""
        self.files = {}  # hash -> tags, in the order published


class IndexServer:
    def __init__(self):
        self.tcp, self.udp = bind_pair()
        self.port = self.tcp.getsockname()[1]
        self.tcp.listen(64)
        self.lock = threading.Condition()
        self.clients = []
        self.counts = {}  # what came in, by kind, for the run's summary
        self.stopping = False
        self.thread = threading.Thread(target=self._run, name="index server", daemon=True)
        self.thread.start()

    # What the script asks.
    def wait_login(self, door, timeout=EVENT_TIMEOUT):
        """Waits until a client logged in with that door port."""
        self._wait(lambda: self._by_door(door) is not None, timeout,
                   "no client logged in with door %d" % door)

    def wait_published(self, door, name, timeout=EVENT_TIMEOUT):
        """The hash under which the client with that door published the named file."""
        found = []

        def published():
            c = self._by_door(door)
            for file_hash, file_tags in (c.files.items() if c else ()):
                if _tag(file_tags, NAME) == name.encode():
                    found.append(file_hash)
                    return True
            return False
        self._wait(published, timeout, "door %d never published %s" % (door, name))
        return found[0]

    def sharers(self, file_hash):
        """The door ports of the clients that published the hash."""
        with self.lock:
            return [c.door for c in self.clients if c.door is not None and file_hash in c.files]

    def logged_in(self):
        with self.lock:
            return [c.door for c in self.clients if c.door is not None]

    def tally(self):
        """What came in so far, by kind: {"logins": n, ...}."""
        with self.lock:
            return dict(self.counts)

    def close(self):
        self.stopping = True
        self.thread.join(5)
        with self.lock:
            for c in self.clients:
                c.sock.close()
            self.clients = []
        self.tcp.close()
        self.udp.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _wait(self, test, timeout, failure):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not test():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(failure)
                self.lock.wait(min(left, 0.5))

    def _by_door(self, door):
        for c in self.clients:
            if c.door == door:
                return c
        return None

    # The server's thread.
    def _run(self):
        while not self.stopping:
            with self.lock:
                socks = [c.sock for c in self.clients]
            ready, _, _ = select.select([self.tcp, self.udp] + socks, [], [], 0.1)
            for s in ready:
                if s is self.tcp:
                    self._accept()
                elif s is self.udp:
                    self._datagram()
                else:
                    self._read(s)

    def _accept(self):
        try:
            sock, _ = self.tcp.accept()
        except OSError:
            return
        # A client that stops reading must not stop the server's one thread.
        sock.settimeout(10)
        with self.lock:
            self.clients.append(_Client(sock))

    def _drop(self, client):
        with self.lock:
            if client in self.clients:
                self.clients.remove(client)
            self.lock.notify_all()
        client.sock.close()

    def _read(self, sock):
        with self.lock:
            client = next((c for c in self.clients if c.sock is sock), None)
        if client is None:
            return
        try:
            chunk = sock.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self._drop(client)
            return
        client.buffered += chunk
        try:
            while len(client.buffered) >= 5:
                if client.buffered[0] != MARKER:
                    raise ValueError("a frame without its marker")
                length = int.from_bytes(client.buffered[1:5], "little")
                if length < 1 or length > MAX_FRAME:
                    raise ValueError("a frame of %d bytes" % length)
                if len(client.buffered) < 5 + length:
                    break
                body = client.buffered[5:5 + length]
                client.buffered = client.buffered[5 + length:]
                self._handle(client, body[0], body[1:])
        except (ValueError, AssertionError, OSError):
            # What cannot be read costs only its sender: its connection.
            self._drop(client)

    def _count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def _send(self, client, op, payload):
        client.sock.sendall(frame(op, payload))

    def _handle(self, client, op, payload):
        with self.lock:
            self._count(KINDS.get(op, "opcode %d" % op))
        if op == LOGIN:
            r = Reader(payload)
            user_hash, _, door, user_tags = r.record()
            with self.lock:
                client.door = door
                client.name = _tag(user_tags, NAME) or b""
                client.files = {}
                users, files = self._totals()
                self.lock.notify_all()
            self._send(client, ID_CHANGE, u32(LOOPBACK_ID))
            self._send(client, STATUS, u32(users) + u32(files))
            self._send(client, SERVER_RECORD, record(bytes(16), LOOPBACK_ID, self.port,
                                                     tag_string(NAME, "loopback index")))
        elif op == PUBLISH:
            published = parse_files(payload)
            with self.lock:
                for file_hash, file_tags in published:
                    client.files[file_hash] = file_tags
                self.lock.notify_all()
        elif op in (SEARCH, SEARCH_TYPED):
            results = self._search(SearchExpression(payload), client)
            self._send(client, SEARCH_RESULTS, u32(len(results)) + b"".join(results) + u8(0))
        elif op == GET_SOURCES:
            self._send(client, FOUND_SOURCES, self._sources(payload[:16], client))
        elif op == CALLBACK:
            self._send(client, CALLBACK_FAILED, payload[:4])
        # Others (20, 33 and any unknown) need no answer.

    def _totals(self):
        return (sum(1 for c in self.clients if c.door is not None),
                sum(len(c.files) for c in self.clients))

    def _search(self, expression, asker):
        """One result a file: its hash, a sharer's address and door, its tags."""
        results, seen = [], set()
        with self.lock:
            for c in self.clients:
                if c is asker or c.door is None:
                    continue
                for file_hash, file_tags in c.files.items():
                    if file_hash in seen or not expression.matches(file_tags):
                        continue
                    seen.add(file_hash)
                    encoded = [tag(k, n, v) for k, n, v in file_tags]
                    results.append(record(file_hash, LOOPBACK_ID, c.door, *encoded))
                    if len(results) >= MAX_RESULTS:
                        return results
        return results

    def _sources(self, file_hash, asker):
        """The found-sources payload: the hash, a count, each (id, door)."""
        if len(file_hash) != 16:
            raise ValueError("a source request without its hash")
        with self.lock:
            doors = [c.door for c in self.clients
                     if c is not asker and c.door is not None and file_hash in c.files]
        doors = doors[:MAX_SOURCES]
        return file_hash + u8(len(doors)) + b"".join(u32(LOOPBACK_ID) + u16(d) for d in doors)

    def _datagram(self):
        try:
            data, sender = self.udp.recvfrom(65536)
        except OSError:
            return
        if len(data) < 2 or data[0] != MARKER:
            return
        op, payload = data[1], data[2:]
        with self.lock:
            self._count(KINDS.get(op, "datagram %d" % op))
        answers = []
        try:
            if op == UDP_STATUS_REQUEST and len(payload) >= 4:
                with self.lock:
                    users, files = self._totals()
                answers = [(UDP_STATUS, payload[:4] + u32(users) + u32(files))]
            elif op in (UDP_SEARCH, UDP_SEARCH_TYPED):
                found = self._search(SearchExpression(payload), None)
                answers = [(UDP_SEARCH_RESULT, r) for r in found[:50]]
            elif op == UDP_GET_SOURCES:
                answers = [(UDP_SOURCES, self._sources(payload[:16], None))]
            elif op == UDP_CALLBACK_REQUEST and len(payload) >= 10:
                answers = [(UDP_CALLBACK_FAILED, payload[6:10])]
        except (ValueError, AssertionError):
            return
        for answer_op, body in answers:
            try:
                self.udp.sendto(u8(MARKER) + u8(answer_op) + body, sender)
            except OSError:
                return


def _tag(file_tags, name):
    for _, n, v in file_tags:
        if n == name:
            return v
    return None
