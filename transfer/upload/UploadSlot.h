// The core task thread. The lock guards the upload and pending-peer pointers against the
// user interfaces' readers.
#pragma once

#include <stdint.h>

#include "i4min/threads/linux/i4_mutex.h"
#include "transfer/upload/Upload.h"
#include "transfer/upload/UploadSlotInterface.h"

class Peer;
class UploadPool;

// One upload slot: serves one peer at a time. It may also hold a pending peer, picked from
// the queue and granted the slot (opcode 85), that has not asked for data yet; a pending
// peer of higher priority takes the slot over once it asks.
class UploadSlot : public UploadSlotInterface {
public:
    enum {
        IDLE_PRIORITY = -30000,
        PARTNER_PRIORITY = 30000,
        PENDING_MS = 90000,
        // A late connection leaves the peer this long to ask.
        LATE_CONNECTION_MS = 75000,
        // With no room for a connection, the next attempt comes 60 s later.
        NO_ROOM_MS = 30000,
        // A peer that refused the connection made to reach it is tried again this much
        // later: it refuses while it still lists an older connection of this client, which
        // it lets go once it has read what that one carried.
        REFUSED_RETRY_MS = 5000,
        // A peer whose ranges are used up asks again as soon as the first of them has come:
        // the slot waits this long for it before it takes the next peer of its queue.
        NEXT_REQUEST_MS = 1000,
        // A peer that took nothing of what it was offered for STILL_MS loses the slot, whatever
        // frames it sends: one that stops reading, or whose asks leave the upload nothing to
        // send, holds no slot with pings or requests. Only its own part counts: a peer that
        // takes all it is sent keeps the slot however little the limit gives it, and one
        // that takes STILL_BYTES in the time keeps it however far its line lags.
        STILL_MS = 60000,
        STILL_BYTES = 4096,
        // Bytes still unacknowledged this long after they were written show a peer that does
        // not take what it is sent; sooner, they may just be on their way.
        KEEP_UP_MS = 10000
    };

    explicit UploadSlot(UploadPool& pool);
    // Puts its peers back at the head of their queues; see UploadPool::saveQueue.
    ~UploadSlot() override;

    void tick(int ms);
    void connect();
    bool newPeer(Peer* connection);
    // A connection closed: its upload ends; when the slot's grant went out on it and no
    // request came back, the peer goes back to the head of its file's queue (the grant may
    // never have reached it) and is reached again on a new connection.
    bool peerClosed(Peer* connection);
    // The peer gave up its upload or the slot it was granted (73, 86): it keeps no place.
    bool peerCancelled(Peer* connection);
    bool connectFailed(uint32_t ip, uint16_t port);
    // The connection made to reach the pending peer closed before its hello exchange ended:
    // the slot keeps the peer and tries again REFUSED_RETRY_MS later, as often as a grant
    // may be lost (UploadPool::grantLost).
    bool closedBeforeHello(uint32_t ip, uint16_t port);
    bool callbackFailed(uint32_t serverIp, uint32_t clientId);
    bool handleRequest(const uint8_t hash[16], const uint32_t starts[3], const uint32_t ends[3],
                       Peer* connection);
    bool startUpload(Upload* upload, const uint32_t starts[3], const uint32_t ends[3],
                     bool fromPending);
    Upload* makeUpload(const uint8_t hash[16], Peer* connection);
    void endUpload(Upload* upload);
    // The upload sent every range its peer asked for and ends. The peer asks for more as
    // what it asked for arrives: the slot keeps the connection as it keeps a granted one,
    // so that the next request finds it open, until it grants another peer or the
    // connection goes silent (Peer's idle limit). For NEXT_REQUEST_MS the slot is the
    // peer's: an upload queues its ranges long before they arrive (a fast one all at once),
    // and a download of the peer taking its turn asks for its file a moment later; had the
    // slot taken the next peer of its queue meanwhile, the peer would lose it between two
    // requests. The wait keeps the upload's standing (Upload::standing): a better queue
    // still takes the slot, and the request that comes goes on from it, so that a peer
    // that asks anew each time loses its turn to an equal one at a move to another part.
    // Only a request that gave the upload something to send earns the wait, and the next
    // request ends it, whatever it asks: a peer whose requests ask for nothing
    // (Upload::askedNothing) keeps no slot with them. Through uploads and waits alike the
    // peer must take what it is sent (STILL_MS).
    void rangesUsedUp(Upload* upload);
    // The slot waits for the next request of that user's connection.
    bool awaits(UserMeta* user);
    // An upload that could not read what its peer asked for ends, and the peer is told at
    // once instead of waiting for data that never comes.
    void endFailedUpload(Upload* upload);
    void pause();
    void resume();
    void releasePending();
    // The pending peer leaves the slot for the head of its file's queue, unless its grants
    // went unanswered too often (UploadPool::grantLost).
    void givePendingBack();
    // The pool goes away: peers and upload are let go without telling anyone.
    void dropQuietly();
    // The connection is closing: no reference on it is kept.
    void forgetConnection(Peer* connection);
    bool holdsUser(UserMeta* user);
    // The user's upload is of that file, or the user is the pending peer picked from that
    // file's queue.
    bool servesFile(UserMeta* user, const uint8_t hash[16]);
    const char* peerName();
    double idleWeight() const { return upload ? 0.0 : 3.0; }

    double rate() override;
    bool getPeer(UserMeta* out) override;
    const char* fileName(i4_string& out) override;
    const uint8_t* fileHash() override;
    int priority() override { return prio; }

    void setPriority(int p) { prio = p; }
    int getTimer() const { return timer; }
    bool isRetrying() const { return retry; }
    Upload* getUpload() { return upload; }
    UserMeta* getPending() { return pending; }
    bool isIdle() const { return !upload && !pending; }

private:
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;

    // Opcode 85 on the connection, which the slot holds a reference on until the peer asks
    // or is let go.
    void grant(Peer* connection);
    void letGrantGo();
    // The file whose queue the peer was picked from; false when it has none.
    static bool fileOf(UserMeta* peer, uint8_t hash[16]);
    void changed();
    // The connection of the peer the slot serves or waits for, or null.
    Peer* servedConnection();
    // True once that peer has taken nothing of what it was offered for STILL_MS: the time
    // it lagged KEEP_UP_MS or more behind what was written to it, and the time its asks left
    // nothing on its way to it. A pause of the client's own (the tuner's trial, a completing
    // download) starts the count again, as do STILL_BYTES taken.
    bool tookNothingFor(int ms);
    // The upload ends, with its hold and the wait for the next request; the peer is told
    // nothing, as after a wait that ran out, and its next request is queued.
    void endStill();

    UploadPool& pool;
    i4_mutex lock;
    bool retry;
    int timer;
    int prio;
    Upload* upload;
    UserMeta* pending;
    Peer* granted;
    // Since the ranges of the upload on the granted connection were used up; -1 when the
    // slot waits for no request.
    int64_t awaitMs;
    // Where that upload stood, for the one the awaited request starts.
    Upload::Standing kept;
    // The serial of the connection whose taken bytes are counted (0: none), what it had
    // taken when the count began, and the time counted against it.
    uint32_t watching;
    int64_t takenMark;
    int64_t stillMs;
    // What it owes: what had been written to it when it had last taken all it owed, and
    // how long that has waited.
    int64_t owed;
    int64_t owedMs;
};
