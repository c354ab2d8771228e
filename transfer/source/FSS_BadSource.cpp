/*
 * A source state that acts on nothing: tick, openSlot, connectFailed and gotPartnerRequest all
 * return false, the other events do nothing, and its partner score is -1.
 */
#include "transfer/source/FSS_BadSource.h"

FSS_BadSource::FSS_BadSource(FileSource* s) : FileSourceState(s, BAD_SOURCE) {}

bool FSS_BadSource::tick(int) {
    return false;
}

void FSS_BadSource::newPeer(Peer*) {}

bool FSS_BadSource::openSlot() {
    return false;
}

void FSS_BadSource::connectionLost() {}

bool FSS_BadSource::connectFailed(uint32_t, uint16_t) {
    return false;
}

bool FSS_BadSource::gotPartnerRequest(Peer*) {
    return false;
}

void FSS_BadSource::askPartner() {}

double FSS_BadSource::partnerScore() {
    return -1.0;
}
