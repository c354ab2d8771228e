/*
 * Keeps the peers waiting for upload slots in one queue per file, plus a list of partners, and
 * hands them to slots by priority. add and addFront first ask placed whether the user already has
 * a place (in a file queue, in a slot through the Owner, or among the partners), and only then
 * copy the user into a FileQueue. next gives partners first, then the head of the best servable
 * queue, and keeps best so that a slot can skip the scan. save writes the slots and then the
 * queues into memory under a cap, and load replays the file through add.
 */
#include "transfer/upload/UploadQueue.h"

#include <cstring>
#include <ctime>

#include "core/Core.h"
#include "core/UIGateway.h"
#include "core/XMLStringTable.h"
#include "i4min/file/i4_field_reader.h"
#include "i4min/file/i4_field_writer.h"
#include "i4min/file/i4_file.h"
#include "i4min/file/i4_file_system.h"
#include "i4min/file/i4_ram_file_class.h"
#include "i4min/file/i4_safe_file.h"
#include "i4min/memory/i4_memory.h"
#include "i4min/string/i4_err.h"
#include "meta/FileMeta.h"
#include "meta/MetaTag.h"
#include "meta/SpecialTagInfo.h"
#include "meta/UserMeta.h"
#include "transfer/peer/Peer.h"
#include "transfer/share/TransferGateway.h"
#include "transfer/upload/FileQueue.h"
#include "util/LLView.h"

namespace {

// The same values as UploadSlot's IDLE_PRIORITY and PARTNER_PRIORITY, which slots pass to next as
// their own priority.
const int IDLE_PRIORITY = -30000;
const int PARTNER_PRIORITY = 30000;
// Far more than any client keeps waiting: a larger count is damage, not a queue.
const uint32_t MAX_GROUPS = 1u << 20;
const uint32_t MAX_ENTRIES = 1u << 20;

// A new file queue starts at the UPLOAD_PRIORITY tag of the shared file; a hash that is not shared
// gives 0.
int sharedPriority(const uint8_t hash[16]) {
    FileMeta* m = theTransferGateway.sharedList.findByHash(hash);
    return m ? m->getSpecialInt(SpecialTagInfo::UPLOAD_PRIORITY) : 0;
}

void say(const char* key, const char* text) {
    i4_string t = theXMLStringTable.localized(key, text);
    theUI->printLine("%s", t.c_str());
}

// The record an idle slot writes: no address, no port, no user hash. Nobody can be
// reached or known by it. A low-id peer is kept on disk without address and port, but
// its hash still names it; one without a hash would be saved as nobody, so it is nobody
// already.
bool isNobody(const UserMeta& user) {
    // Example: a low-id peer with a zero hash is nobody, while the same peer with a hash is kept.
    static const uint8_t zero[16] = {0};
    bool unreachable = UserMeta::isLowId(user.ip) || user.port == 0;
    return unreachable && memcmp(user.hash, zero, 16) == 0;
}

}  // namespace

UploadQueue::UploadQueue()
    : owner(nullptr), best(IDLE_PRIORITY), queueCount(0), waiting(0), served(0) {}

UploadQueue::~UploadQueue() {
    clear();
}

void UploadQueue::clear() {
    while (UserMeta* u = static_cast<UserMeta*>(partners.removeAt(0))) delete u;
    while (FileQueue* q = static_cast<FileQueue*>(queues.removeAt(0))) delete q;
    queueCount = 0;
    waiting = 0;
    best = IDLE_PRIORITY;
}

// The order matters: a real place in a file queue is found before a slot or the partner list, each
// of which reports place 0.
UserMeta* UploadQueue::placed(UserMeta* user, const uint8_t* hash, int* position) {
    for (FileQueue* q : LLView<FileQueue>(queues)) {
        if (hash && memcmp(q->getHash(), hash, 16) != 0) continue;
        if (UserMeta* u = q->find(user, position)) return u;
    }
    bool served = owner && (hash ? owner->servesFile(user, hash) : owner->holdsUser(user));
    if (served) {
        if (position) *position = 0;
        return user;
    }
    for (UserMeta* u : LLView<UserMeta>(partners)) {
        if (u->isSameUser(user)) {
            if (position) *position = 0;
            return u;
        }
    }
    return nullptr;
}

UserMeta* UploadQueue::find(UserMeta* user, int* position) {
    return placed(user, nullptr, position);
}

// The queue keeps its own copy of the user. A new entry's place is the queue's count after the
// push, so a queue of 3 gives 4.
int UploadQueue::add(UserMeta* user, const uint8_t hash[16]) {
    int position = 0;
    if (placed(user, hash, &position)) return position;
    FileQueue* q = fileQueue(hash);
    q->push(new UserMeta(*user));
    waiting++;
    return q->getCount();
}

// No place is returned here, but waiting grows just as it does in add.
void UploadQueue::addFront(UserMeta* user, const uint8_t hash[16]) {
    if (placed(user, hash, nullptr)) return;
    fileQueue(hash)->pushFront(new UserMeta(*user));
    waiting++;
}

void UploadQueue::addAndNotify(Peer* connection, const uint8_t hash[16]) {
    int position = add(connection->getUser(), hash);
    // Example: place 4 with 3 file queues sends rank 12; a user already in a slot gets 0.
    if (owner) owner->deferRankNotice(connection, (uint32_t)(position * queueCount));
}

FileQueue* UploadQueue::findFileQueue(const uint8_t hash[16]) {
    for (FileQueue* q : LLView<FileQueue>(queues))
        if (memcmp(q->getHash(), hash, 16) == 0) return q;
    return nullptr;
}

// best only rises here, so that the early return in next does not hide a new queue of higher
// priority.
FileQueue* UploadQueue::fileQueue(const uint8_t hash[16]) {
    if (FileQueue* q = findFileQueue(hash)) return q;
    FileQueue* q = new FileQueue(hash, sharedPriority(hash));
    queues.append(q);
    queueCount++;
    if (q->getPriority() > best) best = q->getPriority();
    return q;
}

void UploadQueue::setFilePriority(const uint8_t hash[16], int priority) {
    if (FileQueue* q = findFileQueue(hash)) q->setPriority(priority);
}

UserMeta* UploadQueue::next(int slotPriority) {
    auto held = [this](UserMeta* u) { return heldBySlot(u); };
    for (;;) {
        // Any slot below PARTNER_PRIORITY takes a waiting partner before any file queue.
        if (slotPriority < PARTNER_PRIORITY && partners.count() > 0)
            return static_cast<UserMeta*>(partners.removeAt(0));
        if (slotPriority >= best) return nullptr;
        // best is worked out again during the scan; queues at IDLE_PRIORITY + 1 or below are never
        // chosen.
        best = IDLE_PRIORITY + 1;
        FileQueue* chosen = nullptr;
        for (FileQueue* q : LLView<FileQueue>(queues)) {
            if (!q->isServable()) continue;
            int p = q->getPriority();
            if (p > best) best = p;
            // A queue whose every peer is in a slot has nobody to give now; an empty one is
            // chosen to be dropped.
            if (p > IDLE_PRIORITY + 1 && p > slotPriority &&
                (!chosen || p > chosen->getPriority()) && (q->getCount() == 0 || q->hasFree(held)))
                chosen = q;
        }
        if (!chosen) return nullptr;
        UserMeta* u = chosen->popFree(held);
        // A chosen queue that yields nobody is dropped, and the loop scans again.
        if (!u) {
            queues.remove(chosen);
            delete chosen;
            queueCount--;
            continue;
        }
        // Equal files take turns: the one served goes to the back.
        queues.remove(chosen);
        queues.append(chosen);
        // The "w" tag records the file the peer was picked for; UploadSlot::fileOf reads it to put
        // the peer back at the head of that queue.
        u->setTag("w", chosen->getHash(), MetaTag::HASH128);
        waiting--;
        served++;
        return u;
    }
}

void UploadQueue::addWaitingPartner(Peer* connection) {
    if (hasWaitingPartner(connection->getUser())) return;
    partners.append(new UserMeta(*connection->getUser()));
}

bool UploadQueue::hasWaitingPartner(UserMeta* user) {
    for (UserMeta* u : LLView<UserMeta>(partners))
        if (u->isSameUser(user)) return true;
    return false;
}

void UploadQueue::removeWaitingPartner(UserMeta* user) {
    for (UserMeta* u : LLView<UserMeta>(partners)) {
        if (u->isSameUser(user)) {
            partners.remove(u);
            delete u;
            return;
        }
    }
}

int UploadQueue::saveCap(int servedPeers, int64_t uptimeMs) {
    // The integer division gives whole hours, and under one hour counts as one. Example: 10000
    // served in 2 h gives 60000; 100 in 5 h gives 240, which is raised to MIN_SAVED.
    double hours = (double)(uptimeMs / 3600000);
    if (hours == 0) hours = 1.0;
    int64_t cap = (int64_t)((double)servedPeers * 12.0 / hours);
    return cap < MIN_SAVED ? MIN_SAVED : (int)(cap > MAX_ENTRIES ? MAX_ENTRIES : cap);
}

// The overloads that take nowS let a caller give the time instead of the wall clock.
int64_t UploadQueue::fileSecondsNow() {
    return (int64_t)time(nullptr);
}

bool UploadQueue::save(const char* path, const std::vector<SlotEntry>& slots) {
    return save(path, slots, fileSecondsNow(), theCore.millis());
}

namespace {

// A null user writes a default UserMeta, the empty record of group 0. A failed write throws, and
// save catches it.
void writeEntry(i4_field_writer& out, const uint8_t* hash, UserMeta* user) {
    out.bytes(hash, 16);
    UserMeta empty;
    UserMeta* u = user ? user : &empty;
    if (!u->toBytes(out.file())) I4_ERROR("record not written");
}

}  // namespace

bool UploadQueue::save(const char* path, const std::vector<SlotEntry>& slots, int64_t nowS,
                       int64_t uptimeMs) {
    // The whole file is built in memory, so a throw part way through leaves nothing written to
    // disk.
    i4_ram_file_class content(nullptr, 0, 64 * 1024);
    bool made = true;
    try {
        i4_field_writer out(content);
        int cap = saveCap(served, uptimeMs);
        out.u64((uint64_t)nowS);
        // The extra group is group 0, the slots.
        out.u32((uint32_t)(queueCount + 1));
        // One cap covers the whole file. Example: with a cap of 500 and 10 slots, the file queues
        // share the 490 left in list order. Later queues may write a count of 0, but their group
        // still appears, so G stays right.
        int n = (int)slots.size() < cap ? (int)slots.size() : cap;
        cap -= n;
        out.u32((uint32_t)n);
        for (int i = 0; i < n; i++) writeEntry(out, slots[(size_t)i].hash, slots[(size_t)i].user);
        for (FileQueue* q : LLView<FileQueue>(queues)) {
            n = q->getCount() < cap ? q->getCount() : cap;
            cap -= n;
            out.u32((uint32_t)n);
            LLNode* at = nullptr;
            for (int i = 0; i < n; i++)
                writeEntry(out, q->getHash(), static_cast<UserMeta*>(LL::next(q, &at)));
        }
    } catch (const i4_err&) {
        made = false;
    }
    bool ok = made && i4_save_whole(path, content.get_buffer(), (int32_t)content.size());
    // The buffer is freed whether or not the write succeeded.
    i4_free(content.get_buffer());
    if (!ok) say("UQnotSaved", "Upload Queue not saved");
    return ok;
}

UploadQueue::LoadResult UploadQueue::load(const char* path) {
    return load(path, fileSecondsNow());
}

void UploadQueue::readGroups(i4_field_reader& in) {
    uint32_t groups = in.count32(MAX_GROUPS, 4);
    for (uint32_t g = 0; g < groups; g++) {
        // Not held against the bytes left: a cut-off group keeps the entries it has.
        uint32_t n = in.count32(MAX_ENTRIES, 0);
        for (uint32_t i = 0; i < n; i++) {
            uint8_t hash[16];
            in.bytes(hash, 16);
            UserMeta user;
            bool whole = user.fromDisk(in.file());
            // What was read of a broken record is still queued; nothing after it can be trusted.
            if (!isNobody(user)) add(&user, hash);
            if (!whole) I4_ERROR("damaged record");
        }
    }
}

UploadQueue::LoadResult UploadQueue::load(const char* path, int64_t nowS) {
    i4_safe_file file(path, I4_READ);
    if (!file.get()) {
        say("UQnotLoaded", "Upload Queue not loaded");
        return NOT_LOADED;
    }
    i4_field_reader in(*file.get());
    try {
        uint64_t stored = in.u64();
        // The subtraction is unsigned: a stored time later than now wraps to a huge value, so that
        // file is TOO_OLD as well.
        if ((uint64_t)nowS - stored > MAX_AGE_S) {
            say("UQold", "Upload Queue old. Starting Fresh");
            return TOO_OLD;
        }
        readGroups(in);
    } catch (const i4_err&) {
        // Entries queued before the damage stay queued.
        return DAMAGED;
    }
    return LOADED;
}
