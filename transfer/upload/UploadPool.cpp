/*
 * Runs the upload side on each pass of the core task thread. Each pass carries out the download
 * notices, ticks every slot and sums their rates into the shown upload rate and peak, and sends
 * the deferred queue-rank notices to connections still listed. It then lets the tuner add, pause
 * or drop slots, and saves the queue every SAVE_MS once it has been loaded. A peer's request goes
 * first to the slots, then to a partner slot, and otherwise into the queue, after which the slots
 * get one more try at it. Ending uploads leave their ranges and rate in a short recent list, which
 * the next upload to the same peer takes over.
 */
#include "transfer/upload/UploadPool.h"

#include <algorithm>
#include <cstring>

#include "core/Core.h"
#include "core/CoreOptions.h"
#include "core/TransferUI.h"
#include "i4min/threads/linux/i4_lock.h"
#include "i4min/threads/linux/i4_time.h"
#include "meta/UserMeta.h"
#include "net/STSocketPool.h"
#include "transfer/download/DLPool.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/Peer.h"
#include "transfer/share/TransferOptions.h"
#include "transfer/source/PartnerManager.h"
#include "transfer/upload/Upload.h"
#include "transfer/upload/UploadSlot.h"
#include "util/LLView.h"

UploadPool theUploadPool;

// Starts with START_SLOTS slots. The reference each one gets here belongs to slotList and is
// released when a slot leaves it, in remove, saveQueue or the destructor.
UploadPool::UploadPool()
    : peerAnswer(*this),
      downloadAnswer(*this),
      coreKnown(false),
      saveTimer(0),
      queueAnswer(*this),
      tunerAnswer(*this),
      tuner(tunerAnswer),
      loaded(false) {
    queue.setOwner(&queueAnswer);
    for (int i = 0; i < START_SLOTS; i++) {
        UploadSlot* s = new UploadSlot(*this);
        s->addRef();
        slotList.append(s);
    }
}

// Rank notices not yet sent are freed unsent.
UploadPool::~UploadPool() {
    while (RankNotice* n = static_cast<RankNotice*>(rankNotices.removeAt(0))) delete n;
    // At exit the slots go quietly: saveQueue already gave their peers back.
    while (UploadSlot* s = static_cast<UploadSlot*>(slotList.removeAt(0))) {
        s->dropQuietly();
        s->release();
    }
}

// A snapshot: slots that calls made during a walk add to slotList or take from it show only in a
// later snapshot.
void UploadPool::slots(std::vector<UploadSlot*>& out) {
    out.clear();
    for (UploadSlot* s : LLView<UploadSlot>(slotList)) out.push_back(s);
}

// False until run has recorded its thread, so notices submitted before the first pass wait in the
// notice list.
bool UploadPool::onCoreThread() const {
    return coreKnown && std::this_thread::get_id() == coreThread;
}

// Notices go first, so pauses and new crumbs reach the uploads before their slots tick. For
// example, slots at 10 and 25 make upRate 35, and maxUpSpeed rises to 35 if it was lower. The
// queue is saved at most once per 600000 ms, and never before loadQueue.
bool UploadPool::run(int ms) {
    if (!coreKnown) {
        coreThread = std::this_thread::get_id();
        coreKnown = true;
    }
    takeNotices();
    std::vector<UploadSlot*> list;
    slots(list);
    double sum = 0;
    for (UploadSlot* s : list) {
        s->tick(ms);
        sum += s->rate();
    }
    // A notice names its connection only by serial, so one for a connection that is no longer
    // listed is dropped without being sent.
    while (RankNotice* n = static_cast<RankNotice*>(rankNotices.removeAt(0))) {
        if (Peer* connection = theClientPool.findBySerial(n->serial))
            connection->sendQueueRank(n->rank);
        delete n;
    }
    theCoreOptions.upRate = sum;
    if (sum > theCoreOptions.maxUpSpeed) theCoreOptions.maxUpSpeed = sum;
    tuner.tick(ms);
    saveTimer += ms;
    if (saveTimer > SAVE_MS) {
        saveTimer = 0;
        if (loaded) {
            std::vector<UploadQueue::SlotEntry> entries;
            slotEntries(entries);
            queue.save(theTransferOptions.getUploadQueuePath().c_str(), entries);
            freeEntries(entries);
        }
    }
    return false;
}

void UploadPool::PeerAnswer::handleRequest(Peer* from, const uint8_t hash[16],
                                           const uint32_t starts[3], const uint32_t ends[3]) {
    // Nothing sent on a connection that is closing goes out, data no more than a grant: the
    // peer keeps its place, or takes one, and a slot reaches it on a new connection.
    if (from->isClosing()) {
        enqueue(from, hash);
        return;
    }
    // The first slot that takes the request ends the search.
    std::vector<UploadSlot*> list;
    pool.slots(list);
    for (UploadSlot* s : list)
        if (s->handleRequest(hash, starts, ends, from)) return;
    // A partner is never queued: it gets the slot that already holds its user, one below partner
    // priority, or a new one. tick(0) runs that slot once with no time passing before it handles
    // the request.
    if (thePartnerManager.isPartner(from)) {
        UploadSlot* s = pool.partnerSlot(from);
        s->tick(0);
        s->handleRequest(hash, starts, ends, from);
        return;
    }
    // Anyone else is queued first. Each slot then ticks with no time passing, which can let a free
    // slot take the peer from the queue right away. If no slot takes the request, the peer hears
    // sendOutOfParts.
    enqueue(from, hash);
    pool.slots(list);
    for (UploadSlot* s : list) {
        s->tick(0);
        if (s->handleRequest(hash, starts, ends, from)) return;
    }
    from->sendOutOfParts();
}

void UploadPool::PeerAnswer::enqueue(Peer* from, const uint8_t hash[16]) {
    // A closing connection is recorded as a source by its user only, with no connection pointer.
    theDLPool.addSourceFor(hash, from->getUser(), from->isClosing() ? nullptr : from);
    pool.queue.addAndNotify(from, hash);
}

void UploadPool::PeerAnswer::peerCancelled(Peer* from) {
    pool.peerCancelled(from);
}

void UploadPool::PeerAnswer::removeWaitingPartner(UserMeta* user) {
    pool.queue.removeWaitingPartner(user);
}

// Each connection event goes to the first slot that claims it; slots after that one never see it.
void UploadPool::newPeer(Peer* peer) {
    std::vector<UploadSlot*> list;
    slots(list);
    for (UploadSlot* s : list)
        if (s->newPeer(peer)) return;
}

void UploadPool::connectFailed(uint32_t ip, uint16_t port) {
    std::vector<UploadSlot*> list;
    slots(list);
    for (UploadSlot* s : list)
        if (s->connectFailed(ip, port)) return;
}

void UploadPool::closedBeforeHello(uint32_t ip, uint16_t port) {
    std::vector<UploadSlot*> list;
    slots(list);
    for (UploadSlot* s : list)
        if (s->closedBeforeHello(ip, port)) return;
}

void UploadPool::callbackFailed(uint32_t serverIp, uint32_t clientId) {
    std::vector<UploadSlot*> list;
    slots(list);
    for (UploadSlot* s : list)
        if (s->callbackFailed(serverIp, clientId)) return;
}

// Only one slot handles the close, but every slot is told to forget the pointer, and the rank
// notices naming the connection are dropped.
void UploadPool::peerClosed(Peer* peer) {
    std::vector<UploadSlot*> list;
    slots(list);
    for (UploadSlot* s : list)
        if (s->peerClosed(peer)) break;
    // A closing connection leaves no pointer behind, whoever held it.
    for (UploadSlot* s : list) s->forgetConnection(peer);
    dropRankNotices(peer);
}

void UploadPool::peerCancelled(Peer* peer) {
    std::vector<UploadSlot*> list;
    slots(list);
    for (UploadSlot* s : list)
        if (s->peerCancelled(peer)) break;
    dropRankNotices(peer);
}

// The matches are gathered first and removed after the walk, so the list is not changed under the
// view.
void UploadPool::dropRankNotices(Peer* connection) {
    std::vector<RankNotice*> gone;
    for (RankNotice* n : LLView<RankNotice>(rankNotices))
        if (n->serial == connection->getSerial()) gone.push_back(n);
    for (RankNotice* n : gone) {
        rankNotices.remove(n);
        delete n;
    }
}

// For example, lost grants one to three keep the user's place and return true. A fourth raises the
// count to 4, above MAX_LOST_GRANTS, so the entry is erased and false is returned, and a later
// loss starts counting again at 1. A new user beyond MAX_LOST_USERS pushes out the oldest entry.
bool UploadPool::grantLost(UserMeta* user) {
    for (auto it = lostGrants.begin(); it != lostGrants.end(); ++it) {
        if (memcmp(it->user, user->hash, 16) != 0) continue;
        if (++it->count <= MAX_LOST_GRANTS) return true;
        lostGrants.erase(it);
        return false;
    }
    LostGrants first;
    memcpy(first.user, user->hash, 16);
    first.count = 1;
    lostGrants.push_back(first);
    if (lostGrants.size() > MAX_LOST_USERS) lostGrants.erase(lostGrants.begin());
    return true;
}

void UploadPool::grantAnswered(UserMeta* user) {
    for (auto it = lostGrants.begin(); it != lostGrants.end(); ++it) {
        if (memcmp(it->user, user->hash, 16) == 0) {
            lostGrants.erase(it);
            return;
        }
    }
}

// Kept by serial rather than pointer, so a connection that closes before the next pass leaves
// nothing dangling.
void UploadPool::QueueAnswer::deferRankNotice(Peer* connection, uint32_t rank) {
    pool.rankNotices.append(new RankNotice{connection->getSerial(), rank});
}

// Removes only the first notice for the connection, where dropRankNotices removes them all.
void UploadPool::cancelRankNotice(Peer* connection) {
    for (RankNotice* n : LLView<RankNotice>(rankNotices)) {
        if (n->serial == connection->getSerial()) {
            rankNotices.remove(n);
            delete n;
            return;
        }
    }
}

// A crumb of -1 comes only from pauseFile, because announceCrumb raises negative crumbs to 0. It
// pauses or resumes every slot's upload of the file. Otherwise the crumb goes to each connection
// uploading the file, and to each pending peer of an upload-less slot at partner priority or
// above; told records them, so the partner pass skips them.
void UploadPool::carryOut(const Notice& n) {
    std::vector<UploadSlot*> list;
    slots(list);
    if (n.crumb < 0) {
        for (UploadSlot* s : list) {
            Upload* u = s->getUpload();
            if (u && memcmp(u->getFileHash(), n.hash, 16) == 0) u->setPaused(n.paused);
        }
        return;
    }
    std::vector<Peer*> told;
    for (UploadSlot* s : list) {
        Upload* u = s->getUpload();
        Peer* to = nullptr;
        if (u) {
            if (memcmp(u->getFileHash(), n.hash, 16) == 0) to = u->getConnection();
        } else if (s->priority() >= UploadSlot::PARTNER_PRIORITY && s->getPending()) {
            to = theClientPool.find(s->getPending());
        }
        if (!to) continue;
        to->sendCrumbAvailable(n.hash, (uint32_t)n.crumb);
        told.push_back(to);
    }
    // A partner between two of its requests has no upload here, and would not hear of the
    // crumb: it asks only for what it knows this client has.
    std::vector<Peer*> partners;
    thePartnerManager.connectionsFor(n.hash, partners);
    for (Peer* p : partners)
        if (std::find(told.begin(), told.end(), p) == told.end())
            p->sendCrumbAvailable(n.hash, (uint32_t)n.crumb);
}

// The list is swapped out under the lock, and the notices are carried out after it is released.
// Download threads therefore wait only for the swap, and carryOut never runs under noticeLock.
void UploadPool::takeNotices() {
    std::vector<Notice> taken;
    {
        i4_lock hold(&noticeLock);
        taken.swap(notices);
    }
    for (const Notice& n : taken) carryOut(n);
}

void UploadPool::submit(const uint8_t* fileHash, int crumb, bool paused) {
    Notice n;
    memcpy(n.hash, fileHash, 16);
    n.crumb = crumb;
    n.paused = paused;
    if (onCoreThread()) {
        carryOut(n);
        return;
    }
    i4_lock hold(&noticeLock);
    notices.push_back(n);
}

void UploadPool::DownloadAnswer::announceCrumb(const uint8_t* fileHash, int crumb) {
    pool.submit(fileHash, crumb < 0 ? 0 : crumb, false);
}

void UploadPool::DownloadAnswer::pauseFile(const uint8_t* fileHash, bool paused) {
    pool.submit(fileHash, -1, paused);
}

UploadSlot* UploadPool::findSlotOf(UserMeta* user) {
    for (UploadSlot* s : LLView<UploadSlot>(slotList))
        if (s->holdsUser(user)) return s;
    return nullptr;
}

// A user that a slot merely awaits also counts as held.
bool UploadPool::QueueAnswer::holdsUser(UserMeta* user) {
    if (pool.findSlotOf(user)) return true;
    // Another slot that took the user now would wait for a request the awaiting one serves.
    for (UploadSlot* s : LLView<UploadSlot>(pool.slotList))
        if (s->awaits(user)) return true;
    return false;
}

bool UploadPool::QueueAnswer::servesFile(UserMeta* user, const uint8_t hash[16]) {
    for (UploadSlot* s : LLView<UploadSlot>(pool.slotList))
        if (s->servesFile(user, hash)) return true;
    return false;
}

// A user already in a slot raises that slot to partner priority and is not added to the waiting
// partners. Otherwise the first slot below partner priority is chosen, or a new one is added and
// shown to the UI, and the partner is added to the queue's waiting partners.
UploadSlot* UploadPool::partnerSlot(Peer* connection) {
    if (UploadSlot* held = findSlotOf(connection->getUser())) {
        held->setPriority(UploadSlot::PARTNER_PRIORITY);
        return held;
    }
    UploadSlot* answer = nullptr;
    for (UploadSlot* s : LLView<UploadSlot>(slotList)) {
        if (s->priority() < UploadSlot::PARTNER_PRIORITY) {
            answer = s;
            break;
        }
    }
    if (!answer) {
        answer = new UploadSlot(*this);
        answer->addRef();
        slotList.append(answer);
        theTransferUI->uploadSlotChanged(answer);
    }
    queue.addWaitingPartner(connection);
    return answer;
}

void UploadPool::addWaitingPartner(Peer* connection) {
    queue.addWaitingPartner(connection);
}

// A slot without a file writes a zeroed hash, and one without a peer gets a null user. Every user
// allocated here must be freed by freeEntries.
void UploadPool::slotEntries(std::vector<UploadQueue::SlotEntry>& out) {
    for (UploadSlot* s : LLView<UploadSlot>(slotList)) {
        UploadQueue::SlotEntry e;
        const uint8_t* h = s->fileHash();
        if (h)
            memcpy(e.hash, h, 16);
        else
            memset(e.hash, 0, 16);
        e.user = new UserMeta;
        if (!s->getPeer(e.user)) {
            delete e.user;
            e.user = nullptr;
        }
        out.push_back(e);
    }
}

void UploadPool::freeEntries(std::vector<UploadQueue::SlotEntry>& entries) {
    for (auto& e : entries) delete e.user;
    entries.clear();
}

// The slots are released even when nothing was written. The tuner forgets each slot before its
// reference goes, so the destructor later finds an empty list.
void UploadPool::saveQueue(const char* path) {
    if (loaded) {
        std::vector<UploadQueue::SlotEntry> entries;
        slotEntries(entries);
        queue.save(path, entries);
        freeEntries(entries);
    }
    std::vector<UploadSlot*> list;
    slots(list);
    slotList.clear();
    for (UploadSlot* s : list) {
        tuner.forget(s);
        s->release();
    }
}

void UploadPool::loadQueue(const char* path) {
    // Set before the load, so the next SAVE_MS save writes the queue even if this read found
    // nothing.
    loaded = true;
    queue.load(path);
}

// True when x has the lower priority, or the same priority and the larger timer; a non-null x with
// a null y also gives true, and a null x gives false. With priorities 5 and 7, compare(5, 7) is
// true.
bool UploadPool::compare(void* a, void* b) {
    UploadSlot* x = static_cast<UploadSlot*>(a);
    UploadSlot* y = static_cast<UploadSlot*>(b);
    if (!x || !y) return x != nullptr;
    if (x->priority() != y->priority()) return x->priority() < y->priority();
    return x->getTimer() > y->getTimer();
}

int UploadPool::recentOf(Upload* u) {
    UserMeta peer;
    if (!u->getPeer(&peer)) return -1;
    for (size_t i = 0; i < recent.size(); i++)
        if (memcmp(recent[i].user, peer.hash, 16) == 0 &&
            memcmp(recent[i].file, u->getFileHash(), 16) == 0)
            return (int)i;
    return -1;
}

// Nothing is kept for an upload without a peer or one that sent no bytes. An older entry for the
// same peer and file is replaced, so each pair appears at most once. Past MAX_RECENT entries, the
// oldest goes.
void UploadPool::rememberRanges(Upload* ending) {
    UserMeta peer;
    if (!ending->getPeer(&peer) || ending->getBytesSent() == 0) return;
    int older = recentOf(ending);
    if (older >= 0) recent.erase(recent.begin() + older);
    Recent r;
    memcpy(r.user, peer.hash, 16);
    memcpy(r.file, ending->getFileHash(), 16);
    r.ranges = ending->history();
    r.rate = ending->rate();
    r.endedMs = i4_now_ms();
    recent.push_back(r);
    if (recent.size() > MAX_RECENT) recent.erase(recent.begin());
}

// Only the newest entry for the peer is looked at for its rate. For example, one that ended 8000
// ms ago gives its rate, one that ended 12000 ms ago gives none, and no older entry is tried. The
// ranges then come only from the same file's entry, which is erased, so just one upload inherits
// them.
void UploadPool::recallRanges(Upload* starting) {
    UserMeta peer;
    if (!starting->getPeer(&peer)) return;
    // The newest upload to the peer, whatever its file: a download that takes its turn in
    // the slot comes back after longer than RATE_KEPT_MS, and would climb again from the
    // smallest block each turn, while the connection carried the same stream all along.
    for (size_t k = recent.size(); k-- > 0;) {
        if (memcmp(recent[k].user, peer.hash, 16) != 0) continue;
        if (i4_now_ms() - recent[k].endedMs <= RATE_KEPT_MS) starting->inheritRate(recent[k].rate);
        break;
    }
    int i = recentOf(starting);
    if (i < 0) return;
    starting->inherit(recent[(size_t)i].ranges);
    recent.erase(recent.begin() + i);
}

void UploadPool::sortSlots() {
    slotList.sort(*this);
}

double UploadPool::TunerAnswer::sendRate() {
    return theCore.socketPool ? theCore.socketPool->totalSendRate() : 0.0;
}

double UploadPool::TunerAnswer::uploadRate() {
    return theCoreOptions.upRate;
}

// The tuner gets 0 for any limit at or above CoreOptions::MAX_LIMIT.
double UploadPool::TunerAnswer::uploadLimit() {
    double limit = theCoreOptions.getMaxUpload();
    return limit >= CoreOptions::MAX_LIMIT ? 0.0 : limit;
}

double UploadPool::TunerAnswer::peakRate() {
    return theCoreOptions.maxUpSpeed;
}

// The idle weight is summed over every slot, not only the idle ones.
void UploadPool::TunerAnswer::countSlots(int* count, int* idle, double* idleWeight) {
    *count = 0;
    *idle = 0;
    *idleWeight = 0;
    for (UploadSlot* s : LLView<UploadSlot>(pool.slotList)) {
        (*count)++;
        if (s->isIdle()) (*idle)++;
        *idleWeight += s->idleWeight();
    }
}

UploadSlot* UploadPool::TunerAnswer::addSlot() {
    UploadSlot* s = new UploadSlot(pool);
    s->addRef();
    pool.slotList.append(s);
    theTransferUI->uploadSlotChanged(s);
    pool.sortSlots();
    return s;
}

// Because the list is shuffled first, slots that compare equal may come first in turn from one
// call to the next.
UploadSlot* UploadPool::TunerAnswer::firstAfterShuffle() {
    pool.slotList.shuffle();
    pool.sortSlots();
    return static_cast<UploadSlot*>(pool.slotList.first());
}

int UploadPool::TunerAnswer::priorityOf(UploadSlot* slot) {
    return slot->priority();
}

const char* UploadPool::TunerAnswer::nameOf(UploadSlot* slot) {
    const char* n = slot->peerName();
    return n ? n : "";
}

void UploadPool::TunerAnswer::pause(UploadSlot* slot) {
    slot->pause();
}

void UploadPool::TunerAnswer::resume(UploadSlot* slot) {
    slot->resume();
}

// A slot not in the list is left alone: no UI notice and no release, so each reference is released
// once.
void UploadPool::TunerAnswer::remove(UploadSlot* slot) {
    if (!pool.slotList.remove(slot)) return;
    theTransferUI->uploadSlotRemoved(slot);
    slot->release();
}
