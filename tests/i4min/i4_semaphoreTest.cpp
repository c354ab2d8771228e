/*
 * Tests i4_semaphore as a counting semaphore: each signal lets exactly one wait through. wait
 * returns 1 when it takes a signal and 0 when its limit passes. The tests use a limit of 0 to wait
 * without end, and -1 as a check that finds nothing pending without a signal. Cross-thread tests
 * start waiters with i4_add_thread and join them with i4_wait_threads. They use endsInTime or a
 * second signal so a broken wait cannot hang the run.
 */
#include <atomic>
#include <gtest/gtest.h>

#include "i4min/threads/linux/i4_semaphore.h"
#include "i4min/threads/linux/i4_thread.h"
#include "i4min/threads/linux/i4_time.h"
#include "support/Waiting.h"

namespace {

// deadline drops the nanoseconds below a whole millisecond, then adds the limit with a carry into
// seconds. For example, 10.749999999 + 250 ms gives 10.749 + 0.250 = 10.999000000, and 10.75 +
// 1500 ms gives 12.25. 86400000 ms adds exactly 86400 s.
TEST(Semaphore, DeadlineHasMillisecondResolution) {
    struct Case {
        long sec, nsec;
        int ms;
        long wantSec, wantNsec;
    };
    const Case cases[] = {
        {10, 750000000, 250, 11, 0},
        {10, 749000000, 250, 10, 999000000},
        {10, 749999999, 250, 10, 999000000},  // below a millisecond is dropped
        {10, 0, 1500, 11, 500000000},
        {10, 999999999, 1, 11, 0},
        {10, 500000000, 86400000, 86410, 500000000},
    };
    for (const Case& c : cases) {
        timespec now = {};
        now.tv_sec = c.sec;
        now.tv_nsec = c.nsec;
        timespec d = i4_semaphore::deadline(now, c.ms);
        EXPECT_EQ(c.wantSec, (long)d.tv_sec) << c.sec << "." << c.nsec << " + " << c.ms;
        EXPECT_EQ(c.wantNsec, (long)d.tv_nsec) << c.sec << "." << c.nsec << " + " << c.ms;
    }
}

// The pending signal makes the 100000 ms wait return at once; the second wait finds nothing left.
TEST(Semaphore, SignalBeforeWaitPassesExactlyOnce) {
    i4_semaphore s;
    s.signal();
    EXPECT_EQ(1, s.wait(100000));
    EXPECT_EQ(0, s.wait(20));
}

TEST(Semaphore, EachPendingSignalLetsOneWaitThrough) {
    i4_semaphore s;
    s.signal();
    s.signal();
    EXPECT_EQ(1, s.wait(0));
    EXPECT_EQ(1, s.wait(20));
    EXPECT_EQ(0, s.wait(20));
    EXPECT_EQ(0, s.wait(-1));
}

// The third function signals, so a wait that ignores its limit still ends and endsInTime can
// report it.
TEST(Semaphore, TimedWaitTimesOutAfterItsLimit) {
    i4_semaphore s;
    int result = -1;
    int64_t waited = 0;
    EXPECT_TRUE(endsInTime(
        [&] {
            i4_time start;
            result = s.wait(150);
            waited = i4_time::diff_ms(i4_time(), start);
        },
        [] {}, [&] { s.signal(); }))
        << "the wait did not keep its limit";
    EXPECT_EQ(0, result);
    // The deadline drops the sub-millisecond part of the start.
    EXPECT_GE(waited, 149);
}

struct Pair {
    i4_semaphore go;
    i4_semaphore done;
    std::atomic<int> result{-1};
    int limit = 0;
};

// The first done signal tells the test the thread is running. The second reports that the go wait
// has returned, with its result stored before.
void waitOnGo(void* arg) {
    Pair* p = static_cast<Pair*>(arg);
    p->done.signal();
    p->result = p->go.wait(p->limit);
    p->done.signal();
}

TEST(Semaphore, WaitReturnsOnSignalFromAnotherThread) {
    // For ever, and a limit past the test's deadline: only the signal can end either in time.
    for (int limit : {0, EVENT_WAIT_MS * 2}) {
        Pair p;
        p.limit = limit;
        i4_add_thread(waitOnGo, 51200, &p);
        ASSERT_EQ(1, p.done.wait(EVENT_WAIT_MS));
        i4_sleep_ms(20);  // most likely inside the wait by now; either way it must pass
        p.go.signal();
        bool ended = p.done.wait(EVENT_WAIT_MS) == 1;
        if (!ended) p.go.signal();  // lets the test end
        i4_wait_threads();
        EXPECT_TRUE(ended) << "the signal did not end the wait, limit " << limit;
        EXPECT_EQ(1, p.result.load()) << "limit " << limit;
    }
}

// Signals racing with time-outs must neither be lost nor counted twice.
struct Race {
    i4_semaphore sem;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
};

// One-millisecond waits time out constantly, so time-outs keep racing with the main thread's
// signals.
void takeWithShortWaits(void* arg) {
    Race* r = static_cast<Race*>(arg);
    while (!r->stop) {
        if (r->sem.wait(1)) r->taken++;
    }
}

// Three takers share 3000 signals. The count must reach exactly 3000, and the final wait(-1) must
// find nothing left, so no signal was lost or taken twice.
TEST(Semaphore, NoSignalIsLostWhenTimeOutsRaceWithIt) {
    const int signals = 3000;
    Race r;
    for (int i = 0; i < 3; i++) i4_add_thread(takeWithShortWaits, 51200, &r);
    for (int i = 0; i < signals; i++) {
        r.sem.signal();
        if (i % 64 == 0) i4_yield();
    }
    waitUntil([&] { return r.taken.load() >= signals; });
    r.stop = true;
    i4_wait_threads();
    EXPECT_EQ(signals, r.taken.load());
    EXPECT_EQ(0, r.sem.wait(-1));
}

// A semaphore holding one signal works as a mutex. 4 threads × 5000 increments must give 20000; a
// doubled pass would let two threads increment at once and could lose updates.
TEST(Semaphore, SignalledOnceItServesAsALock) {
    struct Guarded {
        i4_semaphore lock;
        int64_t counter = 0;
    } g;
    g.lock.signal();
    auto body = [](void* arg) {
        Guarded* g = static_cast<Guarded*>(arg);
        for (int i = 0; i < 5000; i++) {
            g->lock.wait(0);
            g->counter = g->counter + 1;
            g->lock.signal();
        }
    };
    for (int i = 0; i < 4; i++) i4_add_thread(body, 51200, &g);
    i4_wait_threads();
    EXPECT_EQ(20000, g.counter);
}

}  // namespace
