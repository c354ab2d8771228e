#include "transfer/source/FSS_Partner.h"

#include "transfer/download/Download.h"
#include "transfer/peer/Peer.h"
#include "transfer/source/FSS_Transfering.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/PartnerManager.h"

FSS_Partner::FSS_Partner(FileSource* s, int idleMs, int id)
    : FSS_Transfering(s, idleMs, id), registered(true), sinceStatus(0), resting(false), rested(0) {
    s->setCoolDown(0);
}

FSS_Partner::~FSS_Partner() {
    FileSource* s = source;
    s->setRememberedSpeed(getSpeed());
    s->getDownload()->getProgress().changeWeight(&s->getCrumbs(), -(WEIGHT - 1));
    if (!registered) return;
    s->setCoolDown(1);
    thePartnerManager.removePartner(s);
}

int FSS_Partner::getWeight() {
    return WEIGHT;
}

void FSS_Partner::onEnter() {
    FileSource* s = source;
    thePartnerManager.addPartner(s);
    s->getDownload()->getProgress().changeWeight(&s->getCrumbs(), WEIGHT - 1);
    requestBlocks();
}

bool FSS_Partner::tick(int elapsedMs) {
    if (yieldSlot()) return true;
    FileSource* s = source;
    // Never dropped for idleness, but what it was asked and sends nothing of goes to others.
    if (idleTooLong(elapsedMs)) {
        idle = 0;
        s->releaseRequests();
        resting = true;
        rested = 0;
    } else if (resting) {
        rested += elapsedMs;
        if (rested > REST_MS) {
            resting = false;
            requestBlocks();
        }
    }
    if (s->requestEnd(0) || s->requestEnd(1) || s->requestEnd(2)) {
        sinceStatus = 0;
        return true;
    }
    // A crumb it got may have been told on another connection to the peer, or its status
    // asked before the peer shared the file: nothing else would tell.
    sinceStatus += elapsedMs;
    if (sinceStatus <= STATUS_AGAIN_MS) return true;
    sinceStatus = 0;
    if (Peer* c = s->getConnection())
        c->requestFileStatus(s->getFileHash(), s->getDownload()->getFileSize());
    return true;
}

bool FSS_Partner::noFile(Peer*) {
    return false;
}

void FSS_Partner::partnerEnded() {
    FileSource* s = source;
    registered = false;
    s->setState(new FSS_Transfering(s));
    s->setCoolDown(ENDED_COOL_DOWN_MS);
}

bool FSS_Partner::gotPartnerRequest(Peer* connection) {
    return own(connection);
}

void FSS_Partner::noNeededParts() {
    FileSource* s = source;
    if (s->isStatusKnown()) return;
    Peer* c = s->getConnection();
    if (c && c->requestFileStatus(s->getFileHash(), s->getDownload()->getFileSize())) return;
    s->assumeComplete();
    requestBlocks();
}

void FSS_Partner::requestBlocks() {
    // Ranges it sent nothing of went to the other sources: they get the first pick of them.
    if (resting) return;
    FSS_Transfering::requestBlocks();
}

void FSS_Partner::pause() {
    FileSource* s = source;
    FSS_Transfering::pause();
    s->setCoolDown(0);
}

void FSS_Partner::connectionLost() {
    FileSource* s = source;
    FSS_Transfering::connectionLost();
    s->setCoolDown(0);
}

void FSS_Partner::askPartner() {}

double FSS_Partner::partnerScore() {
    return -1.0;
}
