/*
 * Keeps a transfer going while the partnership request sent at construction awaits its answer,
 * with the source registered in the partner manager meanwhile. An acceptance, or a request from
 * the same user, starts a trial with the idle time carried over. A denial, an end, silence past
 * ANSWER_LIMIT_MS or a queue place falls back. registered tells the destructor whether undoing the
 * registration is still this state's job.
 */
#include "transfer/source/FSS_TransferingAskingPartner.h"

#include "transfer/download/Download.h"
#include "transfer/peer/Peer.h"
#include "transfer/source/FSS_AskingPartner.h"
#include "transfer/source/FSS_NoNeededParts.h"
#include "transfer/source/FSS_TestPartner.h"
#include "transfer/source/FSS_Transfering.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/PartnerManager.h"

FSS_TransferingAskingPartner::FSS_TransferingAskingPartner(FileSource* s, int idleMs)
    : FSS_Transfering(s, idleMs), registered(true), waited(0) {
    thePartnerManager.addPartner(s);
    if (Peer* c = s->getConnection()) c->sendPartnerRequest(s->getFileHash());
}

FSS_TransferingAskingPartner::~FSS_TransferingAskingPartner() {
    if (!registered) return;
    source->setCoolDown(1);
    thePartnerManager.removePartner(source);
}

bool FSS_TransferingAskingPartner::tick(int elapsedMs) {
    if (yieldSlot()) return true;
    waited += elapsedMs;
    // Until the answer limit, the plain transfer's tick runs: served time, end of turn and
    // idleness.
    if (waited <= ANSWER_LIMIT_MS) return FSS_Transfering::tick(elapsedMs);
    // This tick counts too: the source has been as silent during it.
    idle += elapsedMs;
    source->setState(new FSS_Transfering(source, (int)idle));
    return true;
}

bool FSS_TransferingAskingPartner::partnerAccepted(Peer* connection) {
    if (!own(connection)) return false;
    registered = false;
    source->setState(new FSS_TestPartner(source, (int)idle));
    return true;
}

bool FSS_TransferingAskingPartner::gotPartnerRequest(Peer* connection) {
    // Unlike the answers, a partner request counts on any connection of the same user.
    if (!sameUser(connection)) return false;
    registered = false;
    source->setState(new FSS_TestPartner(source, (int)idle));
    return true;
}

bool FSS_TransferingAskingPartner::partnerDenied(Peer* connection) {
    if (!own(connection)) return false;
    // registered stays set, so the destructor sets the cool-down to 1 and removes the source from
    // the manager.
    source->setState(new FSS_Transfering(source, (int)idle));
    return true;
}

void FSS_TransferingAskingPartner::partnerEnded() {
    registered = false;
    source->setState(new FSS_Transfering(source, (int)idle));
}

bool FSS_TransferingAskingPartner::queued(Peer* connection) {
    if (!own(connection)) return false;
    // Cleared before the change, so the destructor neither sets a cool-down nor removes the source
    // from the manager when FSS_AskingPartner takes over.
    registered = false;
    source->letSlotGo();
    source->setState(new FSS_AskingPartner(source));
    return true;
}

void FSS_TransferingAskingPartner::noNeededParts() {
    FileSource* s = source;
    if (s->isStatusKnown()) {
        registered = false;
        handOverSlot(s, new FSS_NoNeededParts(s));
        return;
    }
    Peer* c = s->getConnection();
    // Unlike the plain transfer, the status is awaited in this state, so the pending partner
    // answer can still be taken.
    if (c && c->requestFileStatus(s->getFileHash(), s->getDownload()->getFileSize())) return;
    s->assumeComplete();
    requestBlocks();
}

void FSS_TransferingAskingPartner::pause() {
    FileSource* s = source;
    FSS_Transfering::pause();
    s->setCoolDown(0);
}

void FSS_TransferingAskingPartner::connectionLost() {
    FileSource* s = source;
    FSS_Transfering::connectionLost();
    s->setCoolDown(0);
}

void FSS_TransferingAskingPartner::askPartner() {}

double FSS_TransferingAskingPartner::partnerScore() {
    return -1.0;
}
