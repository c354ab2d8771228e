/*
 * Default behaviour for every source state: each event is ignored, refused with false, or answered
 * by replacing the state through FileSource::setState, after which the method returns without
 * touching members. The shared paths live here. newPeerDecision chooses between asking the file
 * status, joining the upload queue and giving up. askPartnerProcedure connects when needed and
 * asks for partnership, and the slot helpers hand a peer's upload slot to other downloads around a
 * change of state.
 */
#include "transfer/source/FileSourceState.h"

#include <memory>

#include "core/MessageQ.h"
#include "core/UIGateway.h"
#include "transfer/download/Download.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/Peer.h"
#include "transfer/share/TransferHandler.h"
#include "transfer/source/FSS_AskingPartner.h"
#include "transfer/source/FSS_BadSource.h"
#include "transfer/source/FSS_Gone.h"
#include "transfer/source/FSS_NoNeededParts.h"
#include "transfer/source/FSS_OnQueue.h"
#include "transfer/source/FSS_TestPartner.h"
#include "transfer/source/FSS_Transfering.h"
#include "transfer/source/FSS_Unasked.h"
#include "transfer/source/FSS_WaitForChunksBQ.h"
#include "transfer/source/FSS_WaitForConnection.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/SourceList.h"

FileSourceState::FileSourceState(FileSource* s, int id) : source(s), status(id) {}

FileSourceState::~FileSourceState() {}

bool FileSourceState::own(Peer* connection) const {
    return connection && connection == source->getConnection();
}

bool FileSourceState::sameUser(Peer* connection) const {
    return connection && source->getUserMeta()->isSameUser(connection->getUser());
}

int FileSourceState::getWeight() {
    return 1;
}

double FileSourceState::getSpeed() {
    return 0.0;
}

void FileSourceState::onEnter() {
    source->releaseRequests();
}

void FileSourceState::noNeededParts() {
    source->setState(new FSS_NoNeededParts(source));
}

void FileSourceState::pause() {}

void FileSourceState::cancel() {
    // The user's entry for this file leaves the source list before the source turns bad.
    theSourceList.remove(source->getUserMeta(), source->getFileHash());
    source->setState(new FSS_BadSource(source));
}

// A full disk is handled as a pause, and a finished download as a cancel, unless a state overrides
// these.
void FileSourceState::diskFull() {
    pause();
}

void FileSourceState::downloadFinished() {
    cancel();
}

void FileSourceState::shutdown() {}

void FileSourceState::refound() {
    source->setRetries(0);
}

bool FileSourceState::tryConnect() {
    return false;
}

void FileSourceState::requestBlocks() {}

void FileSourceState::refPeer(Peer*) {}

void FileSourceState::newPeer(Peer* connection) {
    newPeerDecision(connection);
}

bool FileSourceState::openSlot() {
    source->takeSlot();
    source->setState(new FSS_Transfering(source));
    return true;
}

void FileSourceState::gotFileStatus() {}

bool FileSourceState::queued(Peer*) {
    return false;
}

void FileSourceState::connectionLost() {
    source->setState(new FSS_Gone(source));
}

void FileSourceState::blockDone(Peer*) {}

bool FileSourceState::noFile(Peer*) {
    return false;
}

void FileSourceState::placeInQueue(Peer* connection, int rank) {
    // A queue place counts from the owned connection, or from any connection of the same user
    // while the source has none.
    if ((!source->getConnection() && sameUser(connection)) || own(connection))
        source->setQueueRank(rank);
}

bool FileSourceState::callbackFailed(uint32_t, uint32_t) {
    return false;
}

bool FileSourceState::connectFailed(uint32_t ip, uint16_t port) {
    UserMeta* user = source->getUserMeta();
    // Only a failure at the user's recorded address and port concerns this source; any other is
    // left untaken.
    if (ip != user->ip || port != user->port) return false;
    theSourceList.removeIpPort(ip, port);
    source->setState(new FSS_Gone(source));
    return true;
}

bool FileSourceState::tick(int) {
    return true;
}

void FileSourceState::askPartner() {
    askPartnerProcedure();
}

double FileSourceState::partnerScore() {
    // Example: with no cool-down, some crumb missing and a remembered speed of 0, the score is
    // PARTNER_SCORE, 100. A peer holding every crumb starts cooling down at 1 ms and scores -1.
    if (source->getCoolDown() > 0) return -1.0;
    if (source->getCrumbs().all(1)) {
        source->setCoolDown(1);
        return -1.0;
    }
    double remembered = source->getRememberedSpeed();
    return remembered > 0 ? remembered : (double)PARTNER_SCORE;
}

void FileSourceState::partnerEnded() {}

bool FileSourceState::partnerAccepted(Peer*) {
    return false;
}

bool FileSourceState::partnerDenied(Peer*) {
    return false;
}

bool FileSourceState::gotPartnerRequest(Peer* connection) {
    if (!sameUser(connection)) return false;
    source->setState(new FSS_TestPartner(source));
    return true;
}

void FileSourceState::newPeerDecision(Peer* connection) {
    if (!connection) return;
    FileSource* s = source;
    if (!s->isStatusKnown()) {
        // When no status request can be sent, the peer is assumed to hold every crumb and the
        // decision goes on at once.
        if (connection->requestFileStatus(s->getFileHash(), s->getDownload()->getFileSize())) {
            s->setState(new FSS_WaitForChunksBQ(s));
            return;
        }
        s->assumeComplete();
    }
    if (s->hasNeededCrumb()) {
        theSourceList.askForUpload(connection, s->getFileHash());
        s->setState(new FSS_OnQueue(s));
    } else {
        noNeededParts();
    }
}

void FileSourceState::askPartnerProcedure() {
    FileSource* s = source;
    if (!s->getConnection()) {
        Peer* out = nullptr;
        int result = theClientPool.connect(s->getUserMeta(), &out, false);
        // A refused or both-low result makes the source gone, and one under way waits as asking
        // partner. Any other result without a returned connection changes nothing.
        if (result == ClientPool::REFUSED || result == ClientPool::BOTH_LOW) {
            s->setState(new FSS_Gone(s));
            return;
        }
        if (result == ClientPool::UNDER_WAY) {
            s->setState(new FSS_AskingPartner(s));
            return;
        }
        if (!out) return;
        s->setConnection(out);
        refPeer(out);
    }
    // Only a pr level 1 peer is asked; any other starts cooling down and goes back to unasked.
    if (s->prLevel() == 1) {
        s->setState(new FSS_AskingPartner(s));
    } else {
        s->setCoolDown(1);
        s->setState(new FSS_Unasked(s));
    }
}

Peer* FileSourceState::holdSlot(FileSource* s) {
    s->letSlotGo();
    Peer* c = s->getConnection();
    if (c) c->addRef("FSS_SLOT_HANDED_OVER");
    return c;
}

void FileSourceState::offerSlot(Peer* held) {
    if (held) theMessageQ.post(MSG_FREED_CONNECTION, std::make_unique<OpenedSlot>(held));
}

void FileSourceState::handOverSlot(FileSource* s, FileSourceState* next) {
    Peer* held = holdSlot(s);
    // The reference is taken before setState deletes the current state, and the message is posted
    // only after the new state has entered.
    s->setState(next);
    offerSlot(held);
}

bool FileSourceState::yieldSlot() {
    FileSource* s = source;
    if (!s->slotServesAnother()) return false;
    theUI->debug("%s: the slot of %s serves another download; waiting in its queue\n",
                 s->getDownload()->getFileName(), s->getUserName());
    waitAskedAgain(s);
    return true;
}

void FileSourceState::waitAskedAgain(FileSource* s) {
    // The connection is read into a local before the state changes, and later steps use only
    // locals, since the calling state is deleted by then.
    Peer* c = s->getConnection();
    s->setState(new FSS_OnQueue(s));
    theSourceList.remove(s->getUserMeta(), s->getFileHash());
    theSourceList.askForUpload(c, s->getFileHash());
}
