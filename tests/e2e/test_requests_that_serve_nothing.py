"""A real client owns one file of four parts at an upload limit of 50 KB/s, and both its
upload slots are busy: bob drains a long range, and alice, granted the other slot, reads
1,000 bytes and then, her ranges run out, asks every 0.6 s for ranges that serve nothing: a
reversed pair within her part, or every pair zero. Carol and dave, at the same priority, wait
in the queue (two, as the slot tuner may add a slot meanwhile). A request that gives the
upload nothing to send must not keep the slot through the wait for the peer's next request:
both must be granted while alice's requests go on, and served byte for byte, and alice is
sent no data. Each such request was taken for the request the wait awaits and began the wait
anew, so alice kept the slot with nothing sent for as long as she asked."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from byte_compare import check_bytes  # noqa: E402
from console_session import check, main  # noqa: E402
from scripted_peer import (ADDRESS_DIFFERS, DATA, NO_SUCH_FILE, QUEUE_RANK,  # noqa: E402
                           REQUEST_RANGES, data_range, ranges_request)
from test_slot_rotation import (ASK, Waiter, busy_owner, check_served,  # noqa: E402
                                still_waiting)

OWNER_LIMIT_KB = 50
PACE_S = 0.6
# 30 s of requests: the waiters' grants come within the first few.
REQUESTS = 50


def frames_for(alice, seconds):
    """The frames (opcode, body) alice is sent within seconds."""
    got = []
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return got
        frame = alice.recv_frame(left)
        if frame:
            got.append(frame)


def run(pairs, what):
    with busy_owner(OWNER_LIMIT_KB) as (o, data, file_hash, alice, waiters, _):
        # Queued before alice's bytes come, so that her requests start within the slot's wait.
        waiters += [Waiter(o.door, file_hash, 0x50, "carol"),
                    Waiter(o.door, file_hash, 0x70, "dave")]
        alice.send(REQUEST_RANGES, ranges_request(file_hash, [(0, ASK)]))
        got = bytearray(ASK)
        have = 0
        while have < ASK:
            start, end, block = data_range(alice.expect(DATA, skip=(QUEUE_RANK, ADDRESS_DIFFERS)))
            got[start:end] = block
            have += end - start
        check_bytes(data[:ASK], bytes(got), "the file and what alice got")

        asked = 0
        answers = []
        while not all(w.granted.is_set() for w in waiters):
            if asked == REQUESTS:
                raise AssertionError(
                    "alice kept the slot through %d requests of %s while %s waited: owner's vu "
                    "%r; vq %r" % (asked, what, still_waiting(waiters), o.client.cmd("vu"),
                                   o.client.cmd("vq")))
            answers += frames_for(alice, PACE_S)
            alice.send(REQUEST_RANGES, ranges_request(file_hash, pairs))
            asked += 1
        check_served(o, data, waiters)
        answers += frames_for(alice, PACE_S)
        for opcode, body in answers:
            check(opcode not in (DATA, NO_SUCH_FILE), "alice's requests of %s were answered "
                  "with %d %r" % (what, opcode, body[:24]))
        print("%s: both waiters granted by alice's request %d" % (what, asked))


def test_a_reversed_pair_within_the_part_keeps_no_slot():
    run([(2000, 1000)], "a reversed pair")


def test_every_pair_zero_keeps_no_slot():
    run([], "every pair zero")


if __name__ == "__main__":
    main([test_a_reversed_pair_within_the_part_keeps_no_slot,
          test_every_pair_zero_keeps_no_slot])
