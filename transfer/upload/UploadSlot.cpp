#include "transfer/upload/UploadSlot.h"

#include <cstring>
#include <memory>

#include "core/TransferUI.h"
#include "core/UIGateway.h"
#include "i4min/file/i4_file.h"
#include "i4min/file/i4_file_system.h"
#include "i4min/string/i4_string.h"
#include "i4min/threads/linux/i4_lock.h"
#include "meta/FileMeta.h"
#include "meta/MetaTag.h"
#include "meta/UserMeta.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/Peer.h"
#include "transfer/share/TransferGateway.h"
#include "transfer/source/PartnerManager.h"
#include "transfer/upload/PartUpload.h"
#include "transfer/upload/Upload.h"
#include "transfer/upload/UploadPool.h"

UploadSlot::UploadSlot(UploadPool& p)
    : pool(p),
      retry(false),
      timer(0),
      prio(IDLE_PRIORITY),
      upload(nullptr),
      pending(nullptr),
      granted(nullptr),
      awaitMs(-1),
      watching(0),
      takenMark(0),
      stillMs(0),
      owed(0),
      owedMs(0) {}

UploadSlot::~UploadSlot() {
    letGrantGo();
    if (pending) {
        uint8_t hash[16] = {0};
        fileOf(pending, hash);
        pool.getQueue().addFront(pending, hash);
        delete pending;
        pending = nullptr;
    }
    if (upload) {
        Upload* u = upload;
        upload = nullptr;
        UserMeta peer;
        if (u->getPeer(&peer)) {
            pool.getQueue().addFront(&peer, u->getFileHash());
            Peer* c = u->getConnection();
            c->sendOutOfParts();
            c->sendQueueRank(1);
        }
        u->setPaused(true);
        u->letConnectionGo();
        u->release();
    }
}

void UploadSlot::changed() {
    theTransferUI->uploadSlotChanged(this);
}

void UploadSlot::tick(int ms) {
    if (pending) {
        timer += ms;
        if (timer <= PENDING_MS) return;
        if (retry) {
            timer = 0;
            connect();
        } else {
            theUI->debug("Slot time out: %s\n", pending->getName());
            releasePending();
        }
        return;
    }
    if (upload) upload->tick(ms);
    if (tookNothingFor(ms)) endStill();
    // The tick may have ended the upload (a held range sent at last, the ranges used up).
    if (upload) {
        prio = upload->priority();
    } else {
        if (awaitMs >= 0) awaitMs += ms;
        if (awaitMs > NEXT_REQUEST_MS) awaitMs = -1;
        // Until the peer's next request the slot stands where its upload stood: only a
        // better queue takes it, as it would from an upload that runs on.
        if (awaitMs >= 0)
            prio = kept.priority;
        else
            prio = IDLE_PRIORITY;
    }
    UserMeta* next = pool.getQueue().next(prio);
    if (!next) return;
    // Only a waiting partner comes in a slot already: the file queues keep such peers.
    if (pool.findSlotOf(next)) {
        delete next;
        return;
    }
    awaitMs = -1;
    {
        i4_lock hold(&lock);
        pending = next;
    }
    changed();
    connect();
}

Peer* UploadSlot::servedConnection() {
    if (upload) return upload->getConnection();
    return awaitMs >= 0 ? granted : nullptr;
}

bool UploadSlot::tookNothingFor(int ms) {
    Peer* c = servedConnection();
    if (!c || (upload && upload->isPaused())) {
        watching = 0;
        return false;
    }
    int64_t written = c->bytesWritten();
    int64_t taken = c->bytesTaken();
    if (watching != c->getSerial() || taken - takenMark >= STILL_BYTES) {
        watching = c->getSerial();
        takenMark = taken;
        stillMs = 0;
        owed = written;
        owedMs = 0;
        return false;
    }
    if (taken >= owed) {
        // Taken at last; when that took KEEP_UP_MS or more, it lagged all along.
        if (owedMs >= KEEP_UP_MS) stillMs += owedMs;
        owed = written;
        owedMs = 0;
    } else {
        owedMs += ms;
    }
    // Nothing on its way and nothing to send but what its asks hold back or have yet to ask.
    bool askedNothingToSend =
        taken == written && c->queuedPackets() == 0 && (!upload || upload->isHolding());
    if (askedNothingToSend) stillMs += ms;
    return stillMs + (owedMs >= KEEP_UP_MS ? owedMs : 0) >= STILL_MS;
}

void UploadSlot::endStill() {
    Peer* c = servedConnection();
    const char* name = c ? c->getName() : nullptr;
    theUI->debug("Upload stalled: %s\n", name ? name : "????");
    watching = 0;
    awaitMs = -1;
    if (upload) endUpload(upload);
}

void UploadSlot::grant(Peer* connection) {
    if (granted != connection) {
        letGrantGo();
        connection->addRef("slot granted");
        granted = connection;
    }
    connection->sendSlotGranted();
}

void UploadSlot::letGrantGo() {
    awaitMs = -1;
    if (!granted) return;
    Peer* c = granted;
    granted = nullptr;
    c->release("slot granted");
}

void UploadSlot::connect() {
    timer = 0;
    retry = false;
    if (!pending) return;
    Peer* connection = nullptr;
    int r = theClientPool.connect(pending, &connection, false);
    if (r == ClientPool::CONNECTED && connection) {
        pool.cancelRankNotice(connection);
        grant(connection);
        return;
    }
    // A connection kept for the next request of the peer served last is not this peer's.
    letGrantGo();
    if (r == ClientPool::NO_ROOM) {
        timer = NO_ROOM_MS;
        retry = true;
    } else if (r != ClientPool::UNDER_WAY) {
        releasePending();
    }
}

bool UploadSlot::newPeer(Peer* connection) {
    if (!pending || memcmp(pending->hash, connection->getUser()->hash, 16) != 0) return false;
    grant(connection);
    timer = LATE_CONNECTION_MS;
    return true;
}

bool UploadSlot::peerClosed(Peer* connection) {
    bool grantedOn = granted == connection;
    if (grantedOn) {
        granted = nullptr;  // going away: nothing left to give back
        awaitMs = -1;
    }
    if (upload && upload->isConnection(connection)) {
        upload->connectionGone(connection);
        thePartnerManager.removeByConnection(connection);
        endUpload(upload);
        return true;
    }
    // Another connection of the same user says nothing of the peer: one that was closing
    // already while the slot connects anew, or an older one.
    if (pending && grantedOn) {
        thePartnerManager.removeByConnection(connection);
        givePendingBack();
        return true;
    }
    return false;
}

bool UploadSlot::peerCancelled(Peer* connection) {
    if (granted == connection) awaitMs = -1;
    if (upload && upload->isConnection(connection)) {
        thePartnerManager.removeByConnection(connection);
        endUpload(upload);
        return true;
    }
    if (pending && pending->isSameUser(connection->getUser())) {
        thePartnerManager.removeByConnection(connection);
        releasePending();
        return true;
    }
    return false;
}

bool UploadSlot::connectFailed(uint32_t ip, uint16_t port) {
    if (!pending || pending->ip != ip || pending->port != port) return false;
    releasePending();
    return true;
}

bool UploadSlot::closedBeforeHello(uint32_t ip, uint16_t port) {
    if (!pending || granted || pending->ip != ip || pending->port != port) return false;
    if (pool.grantLost(pending)) {
        timer = PENDING_MS - REFUSED_RETRY_MS;
        retry = true;
    } else {
        theUI->debug("Slot time out: %s\n", pending->getName());
        releasePending();
    }
    return true;
}

bool UploadSlot::callbackFailed(uint32_t serverIp, uint32_t clientId) {
    if (!pending || pending->ip != clientId || pending->serverIp != serverIp) return false;
    releasePending();
    return true;
}

bool UploadSlot::handleRequest(const uint8_t hash[16], const uint32_t starts[3],
                               const uint32_t ends[3], Peer* connection) {
    bool fromPending = pending && pending->isSameUser(connection->getUser());
    bool awaited = awaitMs >= 0 && granted == connection;
    if (!fromPending && !awaited && !(upload && upload->isConnection(connection))) return false;
    awaitMs = -1;
    if (fromPending) {
        pool.grantAnswered(pending);
        // A grant names no file: the peer picked from one file's queue may ask for another,
        // and it still waits for the first, where it was, at the head of that queue.
        uint8_t picked[16];
        std::unique_ptr<UserMeta> waits;
        if (fileOf(pending, picked) && memcmp(picked, hash, 16) != 0)
            waits.reset(new UserMeta(*pending));
        // On a connection the slot opened itself the grant holds the only reference: the
        // upload takes its own, and a refusal is queued, before the grant lets go.
        Upload* made = makeUpload(hash, connection);
        if (!made) connection->sendNoSuchFile(hash);
        releasePending();
        if (waits) pool.getQueue().addFront(waits.get(), picked);
        if (made) startUpload(made, starts, ends, true);
    } else if (upload && memcmp(upload->getFileHash(), hash, 16) == 0) {
        upload->setRanges(starts, ends);
    } else {
        // The slot is still the peer's: another upload goes on where the last one stood.
        Upload::Standing from = upload ? upload->standing() : kept;
        Upload* made = makeUpload(hash, connection);
        if (made) made->goOnFrom(from);
        if (!startUpload(made, starts, ends, false)) connection->sendNoSuchFile(hash);
    }
    return true;
}

Upload* UploadSlot::makeUpload(const uint8_t hash[16], Peer* connection) {
    FileMeta* shared = theTransferGateway.sharedList.findByHash(hash);
    if (!shared) return nullptr;
    Upload* made = nullptr;
    const char* path = shared->getPath();
    if (path && *path) {
        i4_file* f = i4_open(path, I4_READ);
        if (!f) {
            theUI->debug("File not found for upload: %s\n", path);
            // Gone since it was hashed: it leaves the shared files, and is no longer offered
            // or published.
            theTransferGateway.servesUnchanged(hash);
            return nullptr;
        }
        if (!theTransferGateway.servesUnchanged(hash)) {
            delete f;
            return nullptr;
        }
        made = new Upload(f, connection, shared->getName(), this);
    } else {
        Download* d = theDLPool.findByHash(hash);
        if (!d) return nullptr;
        if (d->getPartialFile()) made = new PartUpload(d, connection, this);
        d->release();
    }
    if (made) made->setFileHash(hash);
    return made;
}

bool UploadSlot::startUpload(Upload* u, const uint32_t starts[3], const uint32_t ends[3],
                             bool fromPending) {
    if (!u) return false;
    u->addRef();
    if (upload) {
        Upload* old = upload;
        Peer* oldConnection = old->getConnection();
        uint8_t oldHash[16];
        memcpy(oldHash, old->getFileHash(), 16);
        if (fromPending && oldConnection) oldConnection->sendOutOfParts();
        endUpload(old);
        if (oldConnection) pool.getQueue().addAndNotify(oldConnection, oldHash);
    }
    // A peer new to the slot is counted from its first request.
    if (fromPending) watching = 0;
    {
        i4_lock hold(&lock);
        upload = u;
    }
    pool.sortSlots();
    pool.recallRanges(u);
    u->setRanges(starts, ends);
    if (u->sendNext() && upload == u) u->sendNext();
    changed();
    if (upload == u) pool.getTuner().uploadStarted();
    return true;
}

void UploadSlot::endUpload(Upload* u) {
    if (!u || u != upload) return;
    pool.rememberRanges(u);
    {
        i4_lock hold(&lock);
        u->setPaused(true);
        upload = nullptr;
    }
    u->letConnectionGo();
    u->release();
    pool.getTuner().uploadEnded();
    changed();
    pool.sortSlots();
}

void UploadSlot::rangesUsedUp(Upload* u) {
    if (!u || u != upload) return;
    Peer* c = u->getConnection();
    // A slot with a pending peer holds that peer's grant.
    bool keep = c && !pending && !c->isClosing();
    if (keep && granted != c) {
        letGrantGo();
        c->addRef("slot granted");
        granted = c;
    }
    // A request that asked for nothing to send earns no wait: the peer would hold the slot,
    // request after request, with nothing sent while others wait.
    bool waits = keep && !u->askedNothing();
    if (waits) kept = u->standing();
    endUpload(u);
    if (waits) awaitMs = 0;
}

bool UploadSlot::awaits(UserMeta* user) {
    return awaitMs >= 0 && granted && !upload && !pending && granted->isSameUser(user);
}

void UploadSlot::endFailedUpload(Upload* u) {
    if (!u || u != upload) return;
    Peer* c = u->getConnection();
    uint8_t hash[16];
    memcpy(hash, u->getFileHash(), 16);
    // A file no longer shared under the hash is gone for the peer; after any other failure
    // it may ask again.
    bool again = c && theTransferGateway.sharedList.findByHash(hash);
    if (again)
        c->sendOutOfParts();
    else if (c)
        c->sendNoSuchFile(hash);
    endUpload(u);
    // Told it is out of parts, the peer waits for a slot: it needs a place for one to
    // reach it. Only the socket pool's own pass deletes the connection: it is still there.
    if (again) pool.getQueue().addAndNotify(c, hash);
}

void UploadSlot::pause() {
    if (upload) upload->setPaused(true);
}

void UploadSlot::resume() {
    if (upload) upload->setPaused(false);
}

void UploadSlot::releasePending() {
    letGrantGo();
    {
        i4_lock hold(&lock);
        delete pending;
        pending = nullptr;
    }
    changed();
}

void UploadSlot::givePendingBack() {
    UserMeta* peer;
    {
        i4_lock hold(&lock);
        peer = pending;
        pending = nullptr;
    }
    letGrantGo();
    uint8_t hash[16];
    // A partner picked from its own list holds no place in a file's queue.
    if (fileOf(peer, hash)) {
        if (pool.grantLost(peer))
            pool.getQueue().addFront(peer, hash);
        else
            theUI->debug("Slot time out: %s\n", peer->getName());
    }
    delete peer;
    changed();
}

void UploadSlot::dropQuietly() {
    letGrantGo();
    delete pending;
    pending = nullptr;
    if (Upload* u = upload) {
        upload = nullptr;
        u->setPaused(true);
        u->letConnectionGo();
        u->release();
    }
}

void UploadSlot::forgetConnection(Peer* connection) {
    if (granted != connection) return;
    granted = nullptr;
    awaitMs = -1;
}

bool UploadSlot::holdsUser(UserMeta* user) {
    return (pending && pending->isSameUser(user)) || (upload && upload->isPeer(user));
}

bool UploadSlot::fileOf(UserMeta* peer, uint8_t hash[16]) {
    MetaTag* w = peer ? peer->findTag("w") : nullptr;
    if (!w || w->getType() != MetaTag::HASH128) return false;
    memcpy(hash, w->getValue(), 16);
    return true;
}

bool UploadSlot::servesFile(UserMeta* user, const uint8_t hash[16]) {
    if (upload && upload->isPeer(user) && memcmp(upload->getFileHash(), hash, 16) == 0) return true;
    uint8_t picked[16];
    return pending && pending->isSameUser(user) && fileOf(pending, picked) &&
           memcmp(picked, hash, 16) == 0;
}

const char* UploadSlot::peerName() {
    if (upload) {
        if (const char* n = upload->peerName()) return n;
    }
    if (pending) return pending->getName();
    return nullptr;
}

double UploadSlot::rate() {
    i4_lock hold(&lock);
    return upload ? upload->averageRate() : 0.0;
}

bool UploadSlot::getPeer(UserMeta* out) {
    i4_lock hold(&lock);
    if (upload && upload->getPeer(out)) return true;
    if (pending) {
        out->copy(pending);
        return true;
    }
    return false;
}

const char* UploadSlot::fileName(i4_string& out) {
    i4_lock hold(&lock);
    out = upload ? upload->name() : "";
    return out.c_str();
}

const uint8_t* UploadSlot::fileHash() {
    i4_lock hold(&lock);
    return upload ? upload->getFileHash() : nullptr;
}
