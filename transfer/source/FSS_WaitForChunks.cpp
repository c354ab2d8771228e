/*
 * Waits for the peer's file status, as entered when a transfer found nothing to ask. The status
 * decides between NoNeededParts and a new transfer. Queue, no-file, cancel and shutdown answers
 * are handled as in a transfer.
 */
#include "transfer/source/FSS_WaitForChunks.h"

#include "transfer/source/FSS_BadSource.h"
#include "transfer/source/FSS_NoNeededParts.h"
#include "transfer/source/FSS_OnQueue.h"
#include "transfer/source/FSS_Transfering.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/SourceList.h"

FSS_WaitForChunks::FSS_WaitForChunks(FileSource* s) : PeerInterestedFSS(s, WAIT_CHUNKS) {}

void FSS_WaitForChunks::gotFileStatus() {
    FileSource* s = source;
    if (!s->hasNeededCrumb()) {
        // Entered from Transferring: the slot it may hold goes to the other downloads.
        handOverSlot(s, new FSS_NoNeededParts(s));
    } else if (!yieldSlot()) {
        theSourceList.askForUpload(s->getConnection(), s->getFileHash());
        s->setState(new FSS_Transfering(s));
    }
}

bool FSS_WaitForChunks::queued(Peer* connection) {
    if (!own(connection)) return false;
    source->letSlotGo();
    source->setState(new FSS_OnQueue(source));
    return true;
}

bool FSS_WaitForChunks::noFile(Peer* connection) {
    if (!own(connection)) return false;
    handOverSlot(source, new FSS_BadSource(source));
    return true;
}

void FSS_WaitForChunks::cancel() {
    // The peer is held before the base cancel replaces this state and offered afterwards.
    Peer* held = holdSlot(source);
    FileSourceState::cancel();
    offerSlot(held);
}

void FSS_WaitForChunks::shutdown() {
    cancel();
}
