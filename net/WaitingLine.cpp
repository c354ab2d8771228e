/*
 * Keeps an oldest-first deque of connections awaiting their first packet under one mutex; started
 * evicts the front once cap is reached, ended removes a match, closeOldest evicts on demand.
 */
#include "net/WaitingLine.h"

#include "i4min/threads/linux/i4_lock.h"
#include "net/TCPConnection.h"

void WaitingLine::started(TCPConnection* waiter) {
    i4_lock hold(&lock);
    // With cap 0 the empty check keeps closeFront off an empty deque.
    if (line.size() >= cap && !line.empty()) closeFront();
    line.push_back(waiter);
}

void WaitingLine::ended(TCPConnection* waiter) {
    i4_lock hold(&lock);
    for (auto at = line.begin(); at != line.end(); ++at) {
        if (*at == waiter) {
            line.erase(at);
            return;
        }
    }
}

bool WaitingLine::closeOldest() {
    i4_lock hold(&lock);
    if (line.empty()) return false;
    closeFront();
    return true;
}

int WaitingLine::count() {
    i4_lock hold(&lock);
    return (int)line.size();
}

void WaitingLine::closeFront() {
    // Only a flag: the connection goes at its next pass, unread.
    line.front()->closeNow();
    line.pop_front();
}
