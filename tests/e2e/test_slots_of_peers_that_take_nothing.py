"""A real client owns one file of four parts, and both its upload slots are busy: bob reads
all he is sent, and alice holds the other slot. Carol and dave, at the same priority, wait in
the queue, and hold on to a slot once granted (two, as the slot tuner may add a slot
meanwhile). Alice takes next to nothing. At the lowest upload limit, 1 KB/s, where bob reads
slowly as the limit gives it, alice asks with a receive buffer of 4 KB for three ranges of
3 MB, reads a little and stops reading, silent or pinging every 5 s. At 50 KB/s she reads
1,000 bytes and asks for that range again at once and then every 0.6 s, which the client holds
back for a newer request at each ask. Each way she kept her slot for as long as she kept at
it, with nothing sent: her frames and the blocks trickling into the socket's buffer kept her
connection alive, and nothing looked at whether her upload moved. Within a minute or so of her
taking nothing her upload must end: a peer that stopped reading is told nothing and its next
request is queued, as are the requests of the one that asks again; both waiters are served
byte for byte, and bob keeps his slot and his data throughout. The three ways run at once,
each against a client of its own."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import check, main  # noqa: E402
from scripted_peer import (ADDRESS_DIFFERS, DATA, OUT_OF_PARTS, PING, PING_ANSWER,  # noqa: E402
                           QUEUE_RANK, REQUEST_RANGES, SLOT_GRANTED, data_range, ranges_request)
from test_requests_that_serve_nothing import frames_for  # noqa: E402
from test_slot_rotation import (ASK, PART, Waiter, busy_owner, check_served,  # noqa: E402
                                in_a_slot, still_waiting)
from waiting import EVENT_TIMEOUT, wait_until  # noqa: E402

LOWEST_LIMIT_KB = 1
# At the lowest limit a range's last block takes so long to write that the slot's wait for
# the next request is over before the block is in.
ASKING_LIMIT_KB = 50
SMALL_BUFFER = 4096
THIRD = 3000000
# What alice reads before she stops: a little, at the limit's pace.
READ_BEFORE_STOPPING = 2000
PING_EVERY_S = 5
PACE_S = 0.6
# Her upload ends a minute after she took next to nothing; a stopped reader's buffer fills
# first, slowly at the lowest limit. Generous: the deadline only bounds a failing run.
UPLOAD_ENDS_WITHIN_S = 240
# What queues a request: out of parts and a rank, or a grant where a slot is free.
QUEUED = (OUT_OF_PARTS, QUEUE_RANK, SLOT_GRANTED)


def read_some(alice, amount):
    """Alice reads her data frames until amount bytes came."""
    have = 0
    while have < amount:
        start, end, _ = data_range(alice.expect(DATA, skip=(QUEUE_RANK, ADDRESS_DIFFERS)))
        have += end - start


class Pacer(threading.Thread):
    """Calls act() after every pause of pause_s until stopped, beside the test's own waits on
    the client."""

    def __init__(self, act, pause_s):
        super().__init__(daemon=True)
        self.act = act
        self.pause_s = pause_s
        self.halt = threading.Event()
        self.error = None

    def run(self):
        try:
            while not self.halt.wait(self.pause_s):
                self.act()
        except Exception as e:  # reported by stop()
            self.error = e

    def stop(self):
        self.halt.set()
        self.join(10)
        if self.error:
            raise self.error


def upload_ends(o, alice, file_hash, pings):
    """Alice asks for three ranges of 3 MB, reads a little and stops reading; her upload
    must end with nothing said, and her next request must be queued."""
    alice.send(REQUEST_RANGES, ranges_request(
        file_hash, [(0, THIRD), (THIRD, 2 * THIRD), (2 * THIRD, 3 * THIRD)]))
    read_some(alice, READ_BEFORE_STOPPING)
    last_ping = [time.monotonic()]

    def act():
        if pings and time.monotonic() - last_ping[0] >= PING_EVERY_S:
            alice.send(PING)
            last_ping[0] = time.monotonic()
    pacer = Pacer(act, PACE_S)
    pacer.start()
    try:
        gone = wait_until(lambda: not in_a_slot(o, "alice"), UPLOAD_ENDS_WITHIN_S, poll=1)
    finally:
        pacer.stop()
    check(gone, "alice kept her slot for %d s after she stopped reading%s: owner's vu %r"
          % (UPLOAD_ENDS_WITHIN_S, " and pinged" if pings else "", o.client.cmd("vu")))
    # What was on its way comes now, and nothing tells her the slot is gone.
    for opcode, _ in frames_for(alice, 2):
        check(opcode in (DATA, PING_ANSWER, ADDRESS_DIFFERS),
              "alice was sent %d after her upload ended" % opcode)
    # The last of it may come after her next request, which must be queued.
    alice.send(REQUEST_RANGES, ranges_request(file_hash, [(PART, PART + ASK)]))
    while True:
        got = alice.recv_frame()
        check(got is not None, "alice's next request was not answered")
        opcode, body = got
        check(opcode != DATA or data_range(body)[0] < PART,
              "alice's next request was served on the upload that should have ended")
        if opcode in QUEUED:
            break


def requests_queued(o, alice, file_hash):
    """Alice reads 1,000 bytes and asks for them again at once, then every PACE_S: her requests
    must be queued, as her slot is gone."""
    just_sent = ranges_request(file_hash, [(0, ASK)])
    alice.send(REQUEST_RANGES, just_sent)
    read_some(alice, ASK)
    # At once, as a downloader asks for more, within the slot's wait for her next request.
    alice.send(REQUEST_RANGES, just_sent)
    answers = []

    def act():
        answers.extend(op for op, _ in frames_for(alice, PACE_S))
        alice.send(REQUEST_RANGES, just_sent)
    pacer = Pacer(act, 0)
    pacer.start()
    try:
        queued = wait_until(lambda: any(op in QUEUED for op in answers), UPLOAD_ENDS_WITHIN_S)
    finally:
        pacer.stop()
    check(queued, "alice kept her slot for %d s as she asked again for the range just sent: "
          "owner's vu %r" % (UPLOAD_ENDS_WITHIN_S, o.client.cmd("vu")))


def run(way):
    limit = ASKING_LIMIT_KB if way == "asks again" else LOWEST_LIMIT_KB
    with busy_owner(limit, alice_buffer=SMALL_BUFFER) as (o, data, file_hash, alice, waiters,
                                                           bob):
        # Queued before alice's bytes come, so that she holds the slot while they wait.
        waiters += [Waiter(o.door, file_hash, 0x50, "carol", holds_on=True),
                    Waiter(o.door, file_hash, 0x70, "dave", holds_on=True)]
        started = time.monotonic()
        if way == "asks again":
            requests_queued(o, alice, file_hash)
        else:
            upload_ends(o, alice, file_hash, pings=way == "pings")
        ended_after = time.monotonic() - started
        check(wait_until(lambda: all(w.granted.is_set() for w in waiters)),
              "%s got no slot: owner's vu %r; vq %r"
              % (still_waiting(waiters), o.client.cmd("vu"), o.client.cmd("vq")))
        check_served(o, data, waiters)
        # Bob reads at the limit's pace all along, however slow: he keeps his slot and his
        # data comes on.
        had = bob.received
        check(wait_until(lambda: bob.received > had, EVENT_TIMEOUT),
              "bob's data stopped: owner's vu %r" % o.client.cmd("vu"))
        check(in_a_slot(o, "holder16"), "bob lost his slot: owner's vu %r" % o.client.cmd("vu"))
        print("alice (%s): her upload ended %.0f s after her first request" % (way, ended_after))


def test_peers_that_take_nothing_lose_their_slots_and_a_slow_reader_keeps_his():
    failures = []

    def one(way):
        try:
            run(way)
        except Exception as e:  # reported once every way has ended
            failures.append("%s: %s" % (way, e))
    threads = [threading.Thread(target=one, args=(way,))
               for way in ("stops silent", "pings", "asks again")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not failures, "; ".join(failures))


if __name__ == "__main__":
    main([test_peers_that_take_nothing_lose_their_slots_and_a_slow_reader_keeps_his])
