#include "transfer/source/FSS_OnQueue.h"

#include "transfer/peer/Peer.h"
#include "transfer/source/FSS_Unasked.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/SourceList.h"

FSS_OnQueue::FSS_OnQueue(FileSource* s)
    : FileSourceState(s, ON_QUEUE), waited(0), kept(nullptr), unanswered(false), waitsOn(nullptr) {
    kept = s->getConnection();
    if (kept) kept->addRef("FSS_OnQueue");
    waitsOn = s->getConnection();
    if (waitsOn) waitsOn->setWaiting(s->getFileHash(), true);
}

FSS_OnQueue::~FSS_OnQueue() {
    if (waitsOn && waitsOn == source->getConnection())
        waitsOn->setWaiting(source->getFileHash(), false);
    if (kept && kept == source->getConnection()) kept->release("FSS_OnQueue");
}

void FSS_OnQueue::placeInQueue(Peer* connection, int rank) {
    if (!source->getConnection()) {
        if (sameUser(connection)) source->setQueueRank(rank);
        return;
    }
    if (!own(connection)) return;
    source->setQueueRank(rank);
    if (kept == connection) {
        kept = nullptr;
        connection->release("FSS_OnQueue");
    }
}

void FSS_OnQueue::newPeer(Peer* connection) {
    // The peer may have forgotten this client since it was asked (a restart, a slot it gave
    // up), and nothing would tell: the next time they talk, it is asked again, and its answer
    // is the place it holds now. Once a connection, not again and again.
    if (connection) theSourceList.remove(source->getUserMeta(), source->getFileHash());
    FileSourceState::newPeer(connection);
}

bool FSS_OnQueue::tick(int elapsedMs) {
    waited += elapsedMs;
    if (unanswered && waited > REASK_MS && source->getUnansweredAsks() < MAX_UNANSWERED) {
        source->noteUnansweredAsk();
        theSourceList.remove(source->getUserMeta(), source->getFileHash());
        source->setState(new FSS_Unasked(source));
        return true;
    }
    if (waited <= LIMIT_MS) return true;
    if (!source->getUserMeta()->trailerValid || unanswered || waited > TRUSTED_LIMIT_MS) {
        // Asked again for real: the peer may have forgotten this client, and the list of
        // asked peers would send the source straight back to wait without a word.
        theSourceList.remove(source->getUserMeta(), source->getFileHash());
        source->setState(new FSS_Unasked(source));
    }
    return true;
}

void FSS_OnQueue::pause() {
    theSourceList.remove(source->getUserMeta(), source->getFileHash());
    source->setState(new FSS_Unasked(source));
}

bool FSS_OnQueue::tryConnect() {
    return false;
}

void FSS_OnQueue::connectionLost() {
    if (kept) unanswered = true;
    if (waitsOn) waitsOn->setWaiting(source->getFileHash(), false);
    waitsOn = nullptr;
    kept = nullptr;
}
