/*
 * A first-in first-out queue of owned UserMeta copies built on LL. It keeps a waiting count that
 * push, pushFront, pop and popFree each adjust together with the list. Callers pass a held
 * predicate to skip entries that cannot be served now, and those entries keep their places.
 */
#include "transfer/upload/FileQueue.h"

#include <cstring>

#include "meta/UserMeta.h"
#include "transfer/share/HashThread.h"
#include "transfer/share/TransferGateway.h"
#include "util/LLView.h"

FileQueue::FileQueue(const uint8_t h[16], int p) : priority(p), waiting(0) {
    memcpy(hash, h, 16);
}

// Each queued copy is deleted, because the queue owns them.
FileQueue::~FileQueue() {
    while (UserMeta* u = static_cast<UserMeta*>(removeAt(0))) delete u;
}

void FileQueue::push(UserMeta* user) {
    append(user);
    waiting++;
}

void FileQueue::pushFront(UserMeta* user) {
    prepend(user);
    waiting++;
}

UserMeta* FileQueue::pop() {
    UserMeta* u = static_cast<UserMeta*>(removeAt(0));
    // The count drops only when an entry was actually taken, so popping an empty queue leaves it
    // at zero.
    if (u) waiting--;
    return u;
}

bool FileQueue::hasFree(const std::function<bool(UserMeta*)>& held) {
    for (UserMeta* u : LLView<UserMeta>(this))
        if (!held(u)) return true;
    return false;
}

UserMeta* FileQueue::popFree(const std::function<bool(UserMeta*)>& held) {
    for (UserMeta* u : LLView<UserMeta>(this)) {
        if (held(u)) continue;
        // Only the first unheld entry leaves. The entries before it stay where they are.
        remove(u);
        waiting--;
        return u;
    }
    return nullptr;
}

UserMeta* FileQueue::find(UserMeta* user, int* position) {
    int at = 1;
    for (UserMeta* u : LLView<UserMeta>(this)) {
        if (u->isSameUser(user)) {
            if (position) *position = at;
            return u;
        }
        at++;
    }
    return nullptr;
}

bool FileQueue::isServable() {
    // The queue is servable if its hash is in the shared list or once the hashing pass is done.
    return theTransferGateway.sharedList.findByHash(hash) != nullptr || theHashThread.isPassDone();
}
