/*
 * Drives a source while its peer grants an upload slot. requestBlocks keeps up to three ranges
 * asked, from the crumb map or taken from a much slower source, and blockDone retires the first
 * slot and asks again. tick counts served and idle time and ends the turn or the transfer. The
 * peer's answers move the source to the queue, a status wait, NoNeededParts or BadSource.
 */
#include "transfer/source/FSS_Transfering.h"

#include <algorithm>
#include <vector>

#include "core/UIGateway.h"
#include "meta/FileParts.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/download/PartialFile.h"
#include "transfer/peer/Peer.h"
#include "transfer/source/FSS_BadSource.h"
#include "transfer/source/FSS_Gone.h"
#include "transfer/source/FSS_NoNeededParts.h"
#include "transfer/source/FSS_OnQueue.h"
#include "transfer/source/FSS_TransferingAskingPartner.h"
#include "transfer/source/FSS_Unasked.h"
#include "transfer/source/FSS_WaitForChunks.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/SourceList.h"
#include "util/LLView.h"

// Each object of this class or a subclass counts once in the pool's running transfers for as long
// as it lives.
FSS_Transfering::FSS_Transfering(FileSource* s, int idleMs, int id)
    : PeerInterestedFSS(s, id), idle(idleMs) {
    theDLPool.transferStarted();
}

FSS_Transfering::~FSS_Transfering() {
    theDLPool.transferEnded();
}

double FSS_Transfering::getSpeed() {
    Peer* c = source->getConnection();
    return c ? c->receiveAverage() : 0.0;
}

void FSS_Transfering::onEnter() {
    // The ranges asked in the previous state stay asked.
    requestBlocks();
}

// The grant is taken only if something can be asked: a range still in a slot or an unasked one.
// With slot 0 asked, the pending requests are sent as they stand; otherwise new ranges are picked.
bool FSS_Transfering::openSlot() {
    FileSource* s = source;
    // A grant names no file: with nothing to ask, the source would swallow it, and the
    // download it was meant for would wait on in the queue.
    if (!s->requestEnd(0) && !s->requestEnd(1) && !s->requestEnd(2) && !s->hasUnaskedRange())
        return false;
    s->takeSlot();
    if (s->requestEnd(0))
        s->sendRequests();
    else
        requestBlocks();
    return true;
}

void FSS_Transfering::requestBlocks() {
    // Nothing is asked when the slot is yielded or the turn ends; handOverTurn has then already
    // replaced this state.
    if (yieldSlot() || handOverTurn() || turnOver()) return;
    FileSource* s = source;
    DLProgress& progress = s->getDownload()->getProgress();
    bool filled = false, allFree = true;
    // Three ranges out whether or not another download waits for the slot: with one, each
    // range waited for the peer's delayed acknowledgement, and the peer's upload ran out of
    // ranges between two requests and gave the slot to the next in its queue. The turn's end
    // hands back what is still asked at once.
    for (int i = 0; i < 3; i++) {
        if (s->requestEnd(i)) {
            allFree = false;
            continue;
        }
        uint32_t start = 0, end = 0;
        // An empty or reversed range counts as none found, and a block of a slower source is tried
        // for this slot instead.
        if (progress.nextRange(&s->getCrumbs(), start, end, s->maxRangeLength()) && end > start) {
            ask(i, start, end);
            filled = true;
        } else if (stealBlock(i)) {
            filled = true;
        }
    }
    // Nothing new and nothing out means the peer has nothing needed; nothing new with old ranges
    // still out leaves the requests as they are.
    if (filled)
        s->sendRequests();
    else if (allFree)
        noNeededParts();
}

bool FSS_Transfering::stealBlock(int slot) {
    FileSource* s = source;
    std::vector<FileSourceInterface*> others;
    for (FileSourceInterface* o : LLView<FileSourceInterface>(s->getDownload()->getSources()))
        others.push_back(o);
    // Ascending speed, so the first transferring or partner source met is the slowest.
    std::stable_sort(others.begin(), others.end(),
                     [](FileSourceInterface* a, FileSourceInterface* b) {
                         return a->getSpeed() < b->getSpeed();
                     });
    double own = getSpeed();
    BoolArray& crumbs = s->getCrumbs();
    for (FileSourceInterface* other : others) {
        int st = other->getStatus();
        if (st != TRANSFERRING && st != PARTNER) continue;
        // Meeting itself or a source not 1.5 times slower ends the search, since every later one
        // is at least as fast. Example: own 30, other 25: 30 > 37.5 fails, nothing is taken.
        if (other == s || !(own > 1.5 * other->getSpeed())) return false;
        uint32_t starts[3], ends[3];
        other->getRequests(starts, ends);
        for (int i = 2; i >= 0; i--) {
            if (!ends[i]) continue;
            uint32_t first = (uint32_t)FileParts::crumbOf(starts[i]);
            uint32_t last = (uint32_t)FileParts::crumbOf(ends[i] - 1);
            if (last >= crumbs.size() || !crumbs.get(first) || !crumbs.get(last)) continue;
            // The other's range is freed first so that nextRange can hand it out; whatever range
            // comes up is asked, and the other source refills its freed slot.
            other->releaseRequest(i);
            uint32_t start = 0, end = 0;
            bool found = s->getDownload()->getProgress().nextRange(&crumbs, start, end,
                                                                   s->maxRangeLength()) &&
                         end > start;
            if (found) ask(slot, start, end);
            other->requestBlocks();
            return found;
        }
    }
    return false;
}

void FSS_Transfering::ask(int slot, uint32_t start, uint32_t end) {
    FileSource* s = source;
    // Example: [1000, 3000) asked lately becomes [1000, 2000), and [2000, 3000) goes back to the
    // gaps for other sources. A one-byte range is never split.
    if (end - start > 1 && s->askedLately(start, end)) {
        uint32_t half = start + (end - start) / 2;
        s->getDownload()->getProgress().refreshGaps(half, end);
        end = half;
    }
    s->requestStart(slot) = start;
    s->requestEnd(slot) = end;
}

bool FSS_Transfering::dropReturnedRanges() {
    FileSource* s = source;
    DLProgress& progress = s->getDownload()->getProgress();
    bool dropped = false;
    for (int i = 0; i < 3; i++) {
        uint32_t start = s->requestStart(i), end = s->requestEnd(i);
        if (!end) continue;
        int crumb = (int)FileParts::crumbOf(start);
        if (crumb >= progress.crumbCount()) continue;
        for (const Gap& g : progress.crumbGaps(crumb)) {
            if (g.start < end && start < g.end) {
                s->releaseRequest(i);
                keepAskedOrder();
                dropped = true;
                i = -1;  // the slots moved down: look again from the first
                break;
            }
        }
    }
    return dropped;
}

void FSS_Transfering::keepAskedOrder() {
    FileSource* s = source;
    // Only the case of slot 1 empty and slot 2 asked is mended, by moving slot 2 down to 1.
    if (s->requestEnd(1) || !s->requestEnd(2)) return;
    s->requestStart(1) = s->requestStart(2);
    s->requestEnd(1) = s->requestEnd(2);
    s->requestStart(2) = s->requestEnd(2) = 0;
}

void FSS_Transfering::blockDone(Peer* connection) {
    if (!own(connection)) return;
    idle = 0;
    FileSource* s = source;
    if (!s->requestEnd(0)) return;
    PartialFile* file = s->getDownload()->getPartialFile();
    // With an overlap reported in the first range, no slot is retired; only ranges that went back
    // to the crumb map are dropped, and new ones are asked only if one was.
    if (file && file->overlaps(s->requestStart(0), s->requestEnd(0))) {
        if (dropReturnedRanges()) requestBlocks();
        return;
    }
    s->answered(s->requestStart(0), s->requestEnd(0));
    // The first range counts as answered, the other two move down a slot, and slot 2 is freed for
    // the next pick.
    for (int i = 0; i < 2; i++) {
        s->requestStart(i) = s->requestStart(i + 1);
        s->requestEnd(i) = s->requestEnd(i + 1);
    }
    s->requestStart(2) = s->requestEnd(2) = 0;
    requestBlocks();
}

void FSS_Transfering::gotFileStatus() {
    requestBlocks();
}

bool FSS_Transfering::idleTooLong(int elapsedMs) {
    idle += elapsedMs;
    return idle > IDLE_LIMIT_MS;
}

// Only the plain transfer's status qualifies, so partner states never lose their turn.
bool FSS_Transfering::turnOver() {
    Peer* c = source->getConnection();
    return status == TRANSFERRING && c && c->servedForMs() >= TURN_MS &&
           c->othersWait(source->getFileHash());
}

bool FSS_Transfering::handOverTurn() {
    FileSource* s = source;
    if (!turnOver()) return false;
    s->releaseRequests();
    theUI->debug("%s: turn over in the slot of %s; waiting in its queue\n",
                 s->getDownload()->getFileName(), s->getUserName());
    // Only the local s and held are used from here on: waitAskedAgain replaces this state, and
    // offerSlot runs after on the peer held before.
    Peer* held = holdSlot(s);
    waitAskedAgain(s);
    offerSlot(held);
    return true;
}

bool FSS_Transfering::tick(int elapsedMs) {
    Peer* c = source->getConnection();
    if (c && !source->slotServesAnother()) c->addServedMs(elapsedMs);
    if (yieldSlot() || handOverTurn()) return true;
    // Example: with 1000 ms ticks and no block, idle passes IDLE_LIMIT_MS of 360000 on the 361st
    // tick.
    if (idleTooLong(elapsedMs)) {
        // A peer that stopped sending without a word is asked again later, not waited for
        // in a queue that does not hold this client.
        source->letSlotGo();
        theSourceList.removeConnection(source->getConnection(), source->getFileHash());
        source->setState(new FSS_Unasked(source));
    }
    return true;
}

bool FSS_Transfering::queued(Peer* connection) {
    if (!own(connection)) return false;
    source->letSlotGo();
    source->setState(new FSS_OnQueue(source));
    return true;
}

// A known status means the peer has nothing needed. An unknown one is asked and waited for. If it
// cannot be asked, the peer is taken to have the whole file and asking resumes.
void FSS_Transfering::noNeededParts() {
    FileSource* s = source;
    if (s->isStatusKnown()) {
        handOverSlot(s, new FSS_NoNeededParts(s));
        return;
    }
    Peer* c = s->getConnection();
    if (c && c->requestFileStatus(s->getFileHash(), s->getDownload()->getFileSize())) {
        s->setState(new FSS_WaitForChunks(s));
        return;
    }
    s->assumeComplete();
    requestBlocks();
}

bool FSS_Transfering::noFile(Peer* connection) {
    if (!own(connection)) return false;
    handOverSlot(source, new FSS_BadSource(source));
    return true;
}

void FSS_Transfering::cancel() {
    Peer* held = holdSlot(source);
    FileSourceState::cancel();
    offerSlot(held);
}

void FSS_Transfering::pause() {
    theSourceList.removeConnection(source->getConnection(), source->getFileHash());
    handOverSlot(source, new FSS_Unasked(source));
}

void FSS_Transfering::diskFull() {
    pause();
}

void FSS_Transfering::shutdown() {
    cancel();
}

void FSS_Transfering::connectionLost() {
    theSourceList.removeConnection(source->getConnection(), source->getFileHash());
    source->setState(new FSS_Gone(source));
}

bool FSS_Transfering::connectFailed(uint32_t, uint16_t) {
    return false;
}

// Only at partner level 1 is a partnership asked during the transfer, with the idle time carried
// over; other levels just set the cool-down to 1.
void FSS_Transfering::askPartner() {
    if (source->prLevel() == 1)
        source->setState(new FSS_TransferingAskingPartner(source, (int)idle));
    else
        source->setCoolDown(1);
}
