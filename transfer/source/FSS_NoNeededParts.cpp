/*
 * Parks a source whose peer, by its last file status, has nothing the download needs, and watches
 * for the moment it might again. A lost status, a new status with a needed crumb, or ranges given
 * back by other sources send it to Unasked. While a connection is open, the status is asked again
 * every STATUS_AGAIN_MS, and an accepted partnership starts a trial.
 */
#include "transfer/source/FSS_NoNeededParts.h"

#include "transfer/download/Download.h"
#include "transfer/peer/Peer.h"
#include "transfer/source/FSS_TestPartner.h"
#include "transfer/source/FSS_Unasked.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/SourceList.h"

FSS_NoNeededParts::FSS_NoNeededParts(FileSource* s)
    : FileSourceState(s, NO_NEEDED),
      lookedAt(s->getDownload()->getProgress().returnedCount()),
      sinceStatus(0) {}

bool FSS_NoNeededParts::tick(int elapsedMs) {
    if (!source->isStatusKnown()) {
        source->setState(new FSS_Unasked(source));
        return true;
    }
    sinceStatus += elapsedMs;
    // The counter restarts only once it passes the limit. With 1000 ms ticks, the status goes out
    // every 61st tick, and only if a connection is open.
    if (sinceStatus > STATUS_AGAIN_MS) {
        sinceStatus = 0;
        if (Peer* c = source->getConnection())
            c->requestFileStatus(source->getFileHash(), source->getDownload()->getFileSize());
    }
    uint32_t returned = source->getDownload()->getProgress().returnedCount();
    // Only a change in the count of returns is worth a look at the unasked ranges; with the same
    // count the source keeps waiting.
    if (returned == lookedAt) return true;
    lookedAt = returned;
    if (source->hasUnaskedRange()) {
        // Asked anew, not sent to wait in a queue the peer no longer holds it in.
        theSourceList.remove(source->getUserMeta(), source->getFileHash());
        source->setState(new FSS_Unasked(source));
    }
    return true;
}

void FSS_NoNeededParts::gotFileStatus() {
    if (source->hasNeededCrumb()) source->setState(new FSS_Unasked(source));
}

bool FSS_NoNeededParts::partnerAccepted(Peer* connection) {
    if (!own(connection)) return false;
    source->setState(new FSS_TestPartner(source));
    return true;
}

bool FSS_NoNeededParts::openSlot() {
    return false;
}

void FSS_NoNeededParts::connectionLost() {}
