"""A real client owns one file of four parts, and both its upload slots are busy: bob drains a
long range, and alice asks for 1,000 bytes at a time, reads them and asks again half a
second later, first within one part, then part after part, as a downloader on a fast link
lets its ranges run out between two requests. Carol and dave, at the same priority, wait in
the queue (two, as the slot tuner may add a slot meanwhile). An upload loses a point of
priority each time it moves to another part, and a queue of a better priority takes the
slot: one of them must get alice's slot while alice goes on asking, alice must be told that
she is out of parts, and both must be served. Alice's ranges running out and her asking
anew within the slot's wait for her next request made each request a new upload with the
priority of a first one, and she kept the slot for good."""

import contextlib
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from byte_compare import check_bytes  # noqa: E402
from console_session import base_directory, check, main  # noqa: E402
from fake_index_server import FakeIndexServer  # noqa: E402
from scripted_peer import (ADDRESS_DIFFERS, DATA, HELLO_ANSWER, OUT_OF_PARTS,  # noqa: E402
                           QUEUE_RANK, REQUEST_RANGES, SLOT_GRANTED, UPLOAD_REQUEST,
                           ScriptedPeer, data_range, ranges_request)
from test_upload_queue import Holder, publish_all  # noqa: E402
from test_uploads import Peer  # noqa: E402
from waiting import EVENT_TIMEOUT, wait_until  # noqa: E402
from wire import Reader  # noqa: E402

PART = 9728000
FILE_SIZE = 3 * PART + 100000
# Two uploads fill it: the slot tuner adds no third slot beside bob's and alice's.
OWNER_LIMIT_KB = 200
# Long enough to last while carol joins the queue.
FIRST_RANGE = 200000
ASK = 1000
PACE_S = 0.5
IN_FIRST_PART = 3
# One request in each part after the other, round the file's four parts.
MOVES = 12


def peer(door, seed, name, receive_buffer=None):
    p = ScriptedPeer.connect(door, timeout=EVENT_TIMEOUT, receive_buffer=receive_buffer)
    p.user_hash = bytes(range(seed, seed + 16))
    p.hello(name=name, port=seed)
    return p


class Waiter:
    """Asks to be queued for the file; granted a slot, asks for its first bytes and keeps
    them. One that holds on then asks for far more and drains it, so that a slot the tuner
    adds serves one waiter only."""

    def __init__(self, door, file_hash, seed, name, holds_on=False):
        self.name = name
        self.holds_on = holds_on
        self.file_hash = file_hash
        self.peer = peer(door, seed, name)
        self.peer.send(UPLOAD_REQUEST, file_hash)
        self.queued = threading.Event()
        self.granted = threading.Event()
        self.got = bytearray(ASK)
        self.have = 0
        self.served = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        check(wait_until(lambda: self.queued.is_set() or self.granted.is_set()),
              "%s was neither queued nor granted a slot" % name)

    def _run(self):
        while not self.stop.is_set() and (self.holds_on or not self.served.is_set()):
            try:
                got = self.peer.recv_frame(0.2)
            except (EOFError, OSError):
                return
            if not got:
                continue
            opcode, body = got
            if opcode == QUEUE_RANK and Reader(body).u32() >= 1:
                self.queued.set()
            elif opcode == SLOT_GRANTED and not self.granted.is_set():
                self.granted.set()
                self.peer.send(REQUEST_RANGES, ranges_request(self.file_hash, [(0, ASK)]))
            elif opcode == DATA and body[:16] == self.file_hash:
                start, end, block = data_range(body)
                if end <= ASK:
                    self.got[start:end] = block
                    self.have += end - start
                    if self.have >= ASK:
                        self.served.set()
                        if self.holds_on:
                            self.peer.send(REQUEST_RANGES, ranges_request(
                                self.file_hash, [(ASK, PART)]))

    def leave(self):
        self.stop.set()
        self.thread.join(5)
        self.peer.close()


def received(alice, end):
    """True once alice's data reached end, False when she was told she is out of parts."""
    while True:
        got = alice.recv_frame(EVENT_TIMEOUT)
        check(got is not None, "alice's request up to %d was not answered" % end)
        opcode, body = got
        if opcode == OUT_OF_PARTS:
            return False
        if opcode == DATA and data_range(body)[1] >= end:
            return True


def ask(alice, file_hash, start, end):
    alice.send(REQUEST_RANGES, ranges_request(file_hash, [(start, end)]))
    return received(alice, end)


@contextlib.contextmanager
def sharing_owner(limit_kb, size=FILE_SIZE):
    """A real client shares four.bin, size random bytes, at an upload limit of limit_kb
    (KB/s, a fraction too). Yields the client, the file's bytes and hash, and a list for the
    test's peers, each of which leaves at the end."""
    data = os.urandom(size)
    with base_directory() as o_dir, FakeIndexServer(name="owner's") as server:
        shared = os.path.join(o_dir, "shared")
        os.mkdir(shared)
        with open(os.path.join(shared, "four.bin"), "wb") as f:
            f.write(data)
        leaving = []
        with Peer(o_dir, server) as o:
            try:
                file_hash = publish_all(o, shared, ("four.bin",))["four.bin"]
                o.client.cmd("dumax 0 %g" % limit_kb)
                yield o, data, file_hash, leaving
            finally:
                for p in leaving:
                    p.leave()
            o.quit()


@contextlib.contextmanager
def busy_owner(limit_kb, alice_buffer=None):
    """A real client shares four.bin at an upload limit of limit_kb, and both its slots are
    busy: bob drains a long range, and alice (with a receive buffer of alice_buffer bytes,
    when given) has been granted the other. Yields the client, the file's bytes and hash,
    alice, a list for the waiters and bob; all of them leave at the end."""
    with sharing_owner(limit_kb) as (o, data, file_hash, leaving):
        bob = Holder(o.door, 0x10, file_hash)
        leaving.append(bob)
        alice = peer(o.door, 0x30, "alice", alice_buffer)
        waiters = []
        try:
            alice.send(UPLOAD_REQUEST, file_hash)
            alice.expect(SLOT_GRANTED, skip=(HELLO_ANSWER, QUEUE_RANK, ADDRESS_DIFFERS))
            yield o, data, file_hash, alice, waiters, bob
        finally:
            for w in waiters:
                w.leave()
            alice.close()


def in_a_slot(o, name):
    """True while the owner's vu lists the peer in a slot."""
    return any(line.split("\t")[1:2] == [name] for line in o.client.cmd("vu").splitlines())


def still_waiting(waiters):
    return " and ".join(w.name for w in waiters if not w.granted.is_set())


def check_served(o, data, waiters):
    """Each waiter is served its first bytes, byte for byte."""
    for w in waiters:
        check(w.served.wait(EVENT_TIMEOUT), "%s was not served (granted: %s): "
              "owner's vu %r; vq %r" % (w.name, w.granted.is_set(),
                                       o.client.cmd("vu"), o.client.cmd("vq")))
        check_bytes(data[:ASK], bytes(w.got), "the file and what %s got" % w.name)


def test_an_equal_peer_waiting_gets_the_slot_of_one_that_asks_anew_part_after_part():
    with busy_owner(OWNER_LIMIT_KB) as (o, data, file_hash, alice, waiters, _):
        alice.send(REQUEST_RANGES, ranges_request(file_hash, [(0, FIRST_RANGE)]))
        waiters += [Waiter(o.door, file_hash, 0x50, "carol"),
                    Waiter(o.door, file_hash, 0x70, "dave")]
        check(received(alice, FIRST_RANGE), "alice lost the slot in her first range")

        starts = [FIRST_RANGE + i * ASK for i in range(IN_FIRST_PART)]
        starts += [(1 + i % 3) * PART + i * ASK for i in range(MOVES)]
        asked = 0
        for start in starts:
            time.sleep(PACE_S)
            asked += 1
            if not ask(alice, file_hash, start, start + ASK):
                break
        else:
            raise AssertionError(
                "alice kept the slot through %d requests, %d of them in another part than the "
                "one before, while %s waited: owner's vu %r; vq %r" % (
                    asked, MOVES, still_waiting(waiters), o.client.cmd("vu"),
                    o.client.cmd("vq")))
        check_served(o, data, waiters)
        print("alice lost the slot at her request %d of %d (%d in her first part)"
              % (asked, len(starts), IN_FIRST_PART))


if __name__ == "__main__":
    main([test_an_equal_peer_waiting_gets_the_slot_of_one_that_asks_anew_part_after_part])
