// How tests wait for an event: they check for it again and again, doing a pass of work (or
// a short pause) in between, until it is there or a generous deadline went by. The deadline
// costs a passing test nothing, since the wait ends with the event; it only bounds a
// failing one. A loaded machine under the sanitizers can be a hundred times slower than an
// idle one, so no deadline is tuned to how fast the event usually comes.
//
// The deadline runs on the system's steady clock, which a test's i4_test_clock does not
// hold. Any thread may wait.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// The deadline of a wait for what must come.
constexpr int EVENT_WAIT_MS = 60000;

// Runs pass() until done() holds; false if it still does not after limitMs.
inline bool passUntil(const std::function<bool()>& done, const std::function<void()>& pass,
                      int limitMs = EVENT_WAIT_MS) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        pass();
    }
    return true;
}

// Checks done() every few milliseconds until it holds; false if it still does not after
// limitMs. For events of another thread or process.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = EVENT_WAIT_MS) {
    return passUntil(
        done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, limitMs);
}

// The limit of a wait that only something the test does may end: past the deadline, so a
// wait that ended before the deadline did not run out.
constexpr int PAST_THE_DEADLINE_MS = EVENT_WAIT_MS * 2;

// Runs wait() on a thread of its own, then act() on this one, and tells whether wait()
// returned before the deadline. When it did not, release() must end it, so the test ends.
inline bool endsInTime(const std::function<void()>& wait, const std::function<void()>& act,
                       const std::function<void()>& release) {
    std::atomic<bool> started{false}, ended{false};
    std::thread waiter([&] {
        started = true;
        wait();
        ended = true;
    });
    waitUntil([&] { return started.load(); });
    // Most likely inside wait() by now; either way act() must end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    act();
    bool inTime = waitUntil([&] { return ended.load(); });
    if (!inTime) release();
    waiter.join();
    return inTime;
}
