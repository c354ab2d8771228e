/*
 * Tests the i4min time, random and thread-local helpers: i4_time arithmetic and comparison,
 * i4_now_ms and i4_sleep_ms, i4_test_clock, which holds the millisecond clock and steps it or the
 * wall clock while it lives, i4_random's range and reseeding, and TLS keys seen from threads
 * started by i4_add_thread and joined by i4_wait_threads.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <stdint.h>
#include <time.h>
#include <vector>

#include "i4min/threads/linux/i4_random.h"
#include "i4min/threads/linux/i4_test_clock.h"
#include "i4min/threads/linux/i4_thread.h"
#include "i4min/threads/linux/i4_time.h"
#include "i4min/threads/linux/i4_tls.h"

namespace {

TEST(Time, DiffMsTruncatesTheMicrosecondsAndDoesNotWrap) {
    struct Case {
        int64_t aSec;
        int32_t aUs;
        int64_t bSec;
        int32_t bUs;
        int64_t want;
    };
    const Case cases[] = {
        {10, 999999, 10, 0, 999},
        {11, 0, 10, 999999, 1},
        {10, 0, 11, 0, -1000},
        {10, 0, 10, 999, 0},  // -0.999 ms truncates toward zero
        {10, 500, 10, 0, 0},
        {10 + 30 * 86400, 0, 10, 0, 2592000000LL},  // 30 days: past 2^31 ms
        {(int64_t)1 << 33, 0, 0, 0, ((int64_t)1 << 33) * 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, i4_time::diff_ms(i4_time(c.aSec, c.aUs), i4_time(c.bSec, c.bUs)))
            << c.aSec << "." << c.aUs << " - " << c.bSec << "." << c.bUs;
    }
}

// add_ms carries and borrows through the seconds: 10.600000 plus 500 ms gives 11.100000, and
// 10.100000 minus 200 ms gives 9.900000.
TEST(Time, AddMsKeepsTheMicrosecondsInRange) {
    struct Case {
        int64_t sec;
        int32_t us;
        int64_t addMs;
        int64_t wantSec;
        int32_t wantUs;
    };
    const Case cases[] = {
        {10, 0, 1500, 11, 500000}, {10, 600000, 500, 11, 100000}, {10, 100000, -200, 9, 900000},
        {10, 0, -1, 9, 999000},    {10, 999999, 0, 10, 999999},   {0, 0, 3000000000LL, 3000000, 0},
    };
    for (const Case& c : cases) {
        i4_time t(c.sec, c.us);
        t.add_ms(c.addMs);
        EXPECT_EQ(c.wantSec, t.get_seconds()) << c.sec << "." << c.us << " + " << c.addMs;
        EXPECT_EQ(c.wantUs, t.get_microseconds()) << c.sec << "." << c.us << " + " << c.addMs;
    }
    i4_time t(0, 0);
    // 12345 ms splits into 12 seconds and 345000 microseconds.
    t.set_ms(12345);
    EXPECT_EQ(12, t.get_seconds());
    EXPECT_EQ(345000, t.get_microseconds());
}

TEST(Time, ComparisonsUseSecondsThenMicroseconds) {
    // c's seconds are smaller, so c is less than a despite its larger microseconds.
    i4_time a(10, 5), b(10, 6), c(9, 999999);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(c < a);
    EXPECT_TRUE(a <= a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a >= c);
    EXPECT_FALSE(c >= a);
}

TEST(Time, NowMovesForward) {
    i4_time a;
    i4_sleep_ms(20);
    i4_time b;
    // 19 rather than 20, since diff_ms truncates a fraction of a millisecond.
    EXPECT_GE(i4_time::diff_ms(b, a), 19);
}

TEST(Time, TestClockHoldsStepsAndNeverGoesBack) {
    int64_t ahead;
    {
        // While the clock lives, i4_now_ms stands still unless it is stepped.
        i4_test_clock clock;
        int64_t held = i4_now_ms();
        i4_sleep_ms(20);
        EXPECT_EQ(held, i4_now_ms());
        clock.step_ms(3600 * 1000);
        clock.step_ms(-5000);  // ignored: the clock never goes back
        ahead = i4_now_ms();
        EXPECT_EQ(held + 3600 * 1000, ahead);

        // Less than an hour back by the time that went by meanwhile, whatever the load.
        auto steadyBefore = std::chrono::steady_clock::now();
        i4_time wallBefore;
        clock.step_wall_ms(-3600 * 1000);
        i4_time wallAfter;
        int64_t meanwhile = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - steadyBefore)
                                .count();
        // moved lies between minus one hour and minus one hour plus the time that went by; the
        // extra 1 ms on each bound covers truncation.
        int64_t moved = i4_time::diff_ms(wallAfter, wallBefore);
        EXPECT_GE(moved, -3600 * 1000 - 1);
        EXPECT_LE(moved, -3600 * 1000 + meanwhile + 1);
        EXPECT_EQ(ahead, i4_now_ms());
    }
    // Released, the clock runs on from where the test left it, and the date is put back.
    EXPECT_GE(i4_now_ms(), ahead);
    time_t before = time(nullptr);
    i4_time wall;
    time_t after = time(nullptr);
    // time() may read a coarser clock, a tick behind.
    EXPECT_GE((int64_t)wall.get_seconds(), (int64_t)before);
    EXPECT_LE((int64_t)wall.get_seconds(), (int64_t)after + 1);
    int64_t a = i4_now_ms();
    i4_sleep_ms(20);
    // The released clock moves again with a real sleep.
    EXPECT_GE(i4_now_ms() - a, 19);
}

TEST(Random, StaysInRangeAndReachesEveryValue) {
    i4_random_seed();
    for (int i = 0; i < 1000; i++) {
        // With a limit of 1 or 0 every result is expected to be 0.
        EXPECT_EQ(0, i4_random(1));
        EXPECT_EQ(0, i4_random(0));
    }
    std::set<int> letters;
    // Maps the 25 values 0 to 24 onto 'a' to 'y', stopping once all are seen or after 20000 draws.
    for (int i = 0; i < 20000 && letters.size() < 25; i++) {
        int r = i4_random(25);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 25);
        letters.insert('a' + r);
    }
    EXPECT_EQ(25u, letters.size());
    EXPECT_EQ('a', *letters.begin());
    EXPECT_EQ('y', *letters.rbegin());
    int top = 0;
    for (int i = 0; i < 1000; i++) {
        int r = i4_random(59000);
        ASSERT_LT(r, 59000);
        top = r > top ? r : top;
    }
    // A maximum above 1000 shows the draws are not confined to a small range.
    EXPECT_GT(top, 1000);
    for (int i = 0; i < 1000; i++) {
        int r = i4_random(0x7FFFFFFF);
        ASSERT_GE(r, 0);
    }
}

// Each thread seeds the generator as it starts; the generator is the process's own, so a
// second seed within the same second would restart it and hand out the values already
// handed out (two downloads made one after the other got the same identity).
TEST(Random, ASecondSeedDoesNotRestartTheSequence) {
    i4_random_seed();
    std::vector<int> first, second;
    for (int i = 0; i < 8; i++) first.push_back(i4_random(1 << 30));
    i4_random_seed();
    for (int i = 0; i < 8; i++) second.push_back(i4_random(1 << 30));
    // Eight draws below 2^30 each; identical lists would mean the second seed restarted the
    // sequence.
    EXPECT_NE(first, second);
}

struct TlsCheck {
    i4_tls_key key;
    // Starts non-null so that a null read proves the thread saw no value before setting one.
    void* seenBeforeSet = (void*)1;
    void* seenAfterSet = nullptr;
    // Gives each thread a distinct address to store under the key.
    int own = 0;
};

void useTls(void* arg) {
    TlsCheck* c = static_cast<TlsCheck*>(arg);
    c->seenBeforeSet = i4_tls_get(c->key);
    i4_tls_set(c->key, &c->own);
    // The sleep keeps the threads alive together, so one thread's value cannot leak into another's
    // read.
    i4_sleep_ms(20);
    c->seenAfterSet = i4_tls_get(c->key);
}

TEST(ThreadLocal, EachThreadSeesOnlyItsOwnValue) {
    i4_tls_key key = i4_tls_create();
    int mine = 0;
    // The main thread sets its value first, so the new threads must start with null rather than
    // inherit it.
    i4_tls_set(key, &mine);
    TlsCheck checks[3];
    for (TlsCheck& c : checks) {
        c.key = key;
        i4_add_thread(useTls, 51200, &c);
    }
    i4_wait_threads();
    for (TlsCheck& c : checks) {
        EXPECT_EQ(nullptr, c.seenBeforeSet);
        EXPECT_EQ(&c.own, c.seenAfterSet);
    }
    // The threads' sets leave the main thread's own value untouched.
    EXPECT_EQ(&mine, i4_tls_get(key));
    i4_tls_delete(key);
}

}  // namespace
