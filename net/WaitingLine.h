// Any thread: one lock guards the line. A connection is closed only through closeNow, which
// any thread may call.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

class TCPConnection;

// The accepted connections of a door that have not yet sent their first packet, oldest
// first. At most `cap` wait at once: a new one beyond it closes the one that has waited
// longest, so that silent connections reopened as fast as they are closed cannot keep out
// one that speaks at once. A connection that has spoken is no longer in the line, and
// nothing here touches it.
class WaitingLine {
public:
    explicit WaitingLine(size_t most) : cap(most) {}

    // Puts the connection at the end of the line, after closing the longest-waiting one
    // when the line is full.
    void started(TCPConnection* waiter);
    // Any number of times; a connection that no longer waits changes nothing.
    void ended(TCPConnection* waiter);
    // Closes the longest-waiting connection and takes it out of the line; false when none
    // waits.
    bool closeOldest();
    int count();

private:
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    // The lock is held.
    void closeFront();

    const size_t cap;
    std::mutex lock;
    std::deque<TCPConnection*> line;  // oldest first
};
