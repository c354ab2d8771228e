/*
 * Tracks one peer as a source of one download and forwards nearly every event to a replaceable
 * state object, which swaps itself out through setState. Every change to the crumbs array first
 * moves the download's crumb weights from the old set to the new one through DLProgress, and only
 * then assigns the new set. Up to three outstanding ranges live in starts/ends and go back to the
 * download's gaps when released. A hash-set request path (requestHashes, awaitHashes,
 * hashWaitTick, noCrumbSets, endHashWait) holds a reference on the connection while an answer is
 * awaited, and tick drives its timeout along with the status and cool-down clocks.
 */
#include "transfer/source/FileSource.h"

#include <cstring>

#include "transfer/download/DLProgress.h"
#include "transfer/download/Download.h"
#include "transfer/download/PartialFile.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/Peer.h"
#include "transfer/source/FSS_Unasked.h"
#include "transfer/source/FileSourceState.h"
#include "transfer/source/PartnerManager.h"

// Every source starts in FSS_Unasked with an all-zero crumb map sized to the download's crumb
// count, which is zero when no download is given. It then takes over a connection: the given one,
// else one the client pool finds for the user.
FileSource::FileSource(UserMeta* u, Download* d, Peer* given)
    : state(nullptr),
      statusAge(0),
      rememberedSpeed(0),
      coolDown(0),
      retries(0),
      queueRank(0),
      unansweredAsks(0),
      connection(given),
      hashesAskedOn(nullptr),
      hashWaitMs(-1),
      crumbSetsAsked(false),
      crumbSetsFailed(false),
      holdsForHashes(false),
      download(d),
      statusKnown(false) {
    user.copy(u);
    for (int i = 0; i < 3; i++) starts[i] = ends[i] = 0;
    for (int i = 0; i < 4; i++) latelyStarts[i] = latelyEnds[i] = 0;
    crumbs.resize((uint32_t)(d ? d->crumbCount() : 0));
    crumbs.fill(0);
    state = new FSS_Unasked(this);
    if (!connection) connection = theClientPool.find(&user);
    if (connection) adopt(connection);
    // A download of a single crumb gets its status set here directly instead of asked.
    if (crumbs.size() == 1) {
        // Only the connection given takes effect: one found in the pool says nothing yet
        // about what the peer has.
        BoolArray one(1);
        one.set(0, 1);
        gotFileStatus(given, &one);
    }
}

// The state is deleted first. One is then subtracted from the weight of each held crumb, the
// ranges are given back, and any hash wait ends, releasing its held reference.
FileSource::~FileSource() {
    thePartnerManager.removePartner(this);
    delete state;
    state = nullptr;
    if (download) download->getProgress().changeWeight(&crumbs, -1);
    releaseRequests();
    endHashWait();
}

void FileSource::adopt(Peer* c) {
    user.copy(c->getUser());
    if (fileName.is_empty()) c->requestFileName(getFileHash());
    // Hashes are asked when the part hashes are missing, or when a pr level 1 peer could supply
    // crumb hashes the file lacks; without a partial file nothing is asked.
    PartialFile* file = download ? download->getPartialFile() : nullptr;
    // Only a "pr" peer can send crumb hashes.
    if (file && (!file->hasPartHashes() || (c->getPrLevel() == 1 && !file->hasCrumbHashes())))
        requestHashes();
}

const uint8_t* FileSource::getFileHash() {
    return download->getFileId();
}

bool FileSource::hasNeededCrumb() {
    PartialFile* file = download->getPartialFile();
    return file && file->peerHasNeededCrumb(&crumbs);
}

bool FileSource::hasUnaskedRange() {
    return download->getProgress().hasRangeFor(&crumbs);
}

int FileSource::prLevel() {
    return connection ? connection->getUser()->getTagInt("pr") : user.getTagInt("pr");
}

void FileSource::setState(FileSourceState* next) {
    delete state;
    state = next;
    // The base onEnter releases the three ranges, so each change of state gives outstanding
    // requests back unless the new state overrides it.
    if (state) state->onEnter();
}

void FileSource::assumeComplete() {
    statusAge = 0;
    statusKnown = true;
    BoolArray all(crumbs.size());
    all.fill(1);
    // changeCrumbs gets the old and the new map with the current state's weight, so the download's
    // map moves off the old crumbs before crumbs itself is overwritten.
    download->getProgress().changeCrumbs(&crumbs, &all, state->getWeight());
    crumbs.assign(&all);
}

// Empty 0..0 slots go to refreshGaps too; the download check lets this run for a source built
// without a download.
void FileSource::releaseRequests() {
    for (int i = 0; i < 3; i++) {
        if (download) download->getProgress().refreshGaps(starts[i], ends[i]);
        starts[i] = ends[i] = 0;
    }
}

// The sent pairs fill the first three lately slots for askedLately; slot 3 stays the last answered
// range. Without a connection nothing is sent, recorded or taken.
void FileSource::sendRequests() {
    if (!connection) return;
    connection->requestRanges(getFileHash(), starts, ends);
    for (int i = 0; i < 3; i++) {
        latelyStarts[i] = starts[i];
        latelyEnds[i] = ends[i];
    }
    takeSlot();
}

void FileSource::answered(uint32_t start, uint32_t end) {
    latelyStarts[3] = start;
    latelyEnds[3] = end;
}

bool FileSource::askedLately(uint32_t start, uint32_t end) const {
    // A slot whose end is 0 is empty and never matches.
    for (int i = 0; i < 4; i++)
        if (latelyEnds[i] && latelyStarts[i] == start && latelyEnds[i] == end) return true;
    return false;
}

void FileSource::takeSlot() {
    if (connection) connection->setServedFile(getFileHash());
}

void FileSource::letSlotGo() {
    if (connection) connection->clearServedFile(getFileHash());
}

// False with no connection or no served file; only a different file hash counts as another
// download.
bool FileSource::slotServesAnother() {
    const uint8_t* served = connection ? connection->servedFile() : nullptr;
    return served && memcmp(served, getFileHash(), 16) != 0;
}

double FileSource::getSpeed() {
    return state->getSpeed();
}

int FileSource::getStatus() {
    return state->getStatus();
}

const char* FileSource::getUserName() {
    return user.getName();
}

const char* FileSource::getFileName() {
    return fileName.c_str() ? fileName.c_str() : "";
}

// These calls pass straight to the current state, which may replace itself during the call.
void FileSource::pause() {
    state->pause();
}

void FileSource::cancel() {
    state->cancel();
}

void FileSource::downloadFinished() {
    state->downloadFinished();
}

void FileSource::diskFull() {
    state->diskFull();
}

void FileSource::shutdown() {
    state->shutdown();
}

void FileSource::refound() {
    state->refound();
}

bool FileSource::tryConnect() {
    return state->tryConnect();
}

void FileSource::requestBlocks() {
    state->requestBlocks();
}

double FileSource::partnerScore() {
    return state->partnerScore();
}

void FileSource::askPartner() {
    state->askPartner();
}

void FileSource::partnerEnded() {
    state->partnerEnded();
}

bool FileSource::callbackFailed(uint32_t serverIp, uint32_t clientId) {
    return state->callbackFailed(serverIp, clientId);
}

bool FileSource::connectFailed(uint32_t ip, uint16_t port) {
    return state->connectFailed(ip, port);
}

void FileSource::placeInQueue(Peer* c, int rank) {
    state->placeInQueue(c, rank);
}

bool FileSource::queued(Peer* c) {
    return state->queued(c);
}

bool FileSource::noFile(Peer* c) {
    return state->noFile(c);
}

void FileSource::blockDone(Peer* c) {
    state->blockDone(c);
}

bool FileSource::partnerAccepted(Peer* c) {
    return state->partnerAccepted(c);
}

bool FileSource::partnerDenied(Peer* c) {
    return state->partnerDenied(c);
}

bool FileSource::gotPartnerRequest(Peer* c) {
    return state->gotPartnerRequest(c);
}

// Only the source's own connection may open the slot; any other peer is refused without asking the
// state.
bool FileSource::openSlot(Peer* c) {
    return c && c == connection && state->openSlot();
}

// The state hears of the loss while connection still points at the peer; whatever state it enters
// is then left without a connection.
void FileSource::connectionLost(Peer* c) {
    if (!c || c != connection) return;
    state->connectionLost();
    connection = nullptr;
    hashesAskedOn = nullptr;
    // Gone with its connection, the request was never answered; the connection's reference
    // went with it.
    if (hashWaitMs >= 0 && crumbSetsAsked) crumbSetsFailed = true;
    hashWaitMs = -1;
    holdsForHashes = false;
}

// With a connection held, only that same peer is passed on and any other is ignored. Otherwise a
// peer of the same user is adopted, retries are reset, and the status is marked unknown so the
// state asks for it again.
void FileSource::newPeer(Peer* c) {
    if (!c) return;
    if (connection) {
        if (c == connection) state->newPeer(c);
        return;
    }
    if (!user.isSameUser(c->getUser())) return;
    connection = c;
    retries = 0;
    statusKnown = false;
    statusAge = 0;
    adopt(c);
    state->newPeer(c);
}

bool FileSource::gotFileStatus(Peer* c, BoolArray* bits) {
    if (c != connection || !bits) return false;
    statusAge = 0;
    statusKnown = true;
    // Bits of another count than the download's crumbs would mislead every weight.
    BoolArray fitted(crumbs.size());
    fitted.fill(0);
    // Example: with 5 crumbs and 8 bits sent, bits 5 to 7 are dropped; with 3 bits sent, crumbs 3
    // and 4 stay 0.
    for (uint32_t i = 0; i < fitted.size() && i < bits->size(); i++) fitted.set(i, bits->get(i));
    download->getProgress().changeCrumbs(&crumbs, &fitted, state->getWeight());
    crumbs.assign(&fitted);
    state->gotFileStatus();
    download->updateLastSeenComplete();
    return true;
}

bool FileSource::gotCrumbAvailable(Peer* c, uint32_t crumb) {
    if (!c || c != connection) return false;
    // An index past the map is reported as taken but changes nothing.
    if (crumb >= crumbs.size()) return true;
    int weight = state->getWeight();
    DLProgress& progress = download->getProgress();
    // The weight comes off the whole old map and goes back on the new one, so only the new crumb
    // ends up gaining the state's weight.
    progress.changeWeight(&crumbs, -weight);
    crumbs.set(crumb, 1);
    progress.changeWeight(&crumbs, weight);
    state->gotFileStatus();
    return true;
}

void FileSource::gotFileName(const char* name, Peer* c) {
    if (name && c && user.isSameUser(c->getUser())) fileName = name;
}

bool FileSource::requestHashes() {
    if (!connection) return false;
    // One request at a time: its answer may be on the way.
    if (hashWaitMs < 0) {
        PartialFile* file = download->getPartialFile();
        // Crumb hashes are asked only of a pr level 1 peer, and not after a failed crumb request
        // while the part hashes are still missing; then the part hashes are asked instead.
        bool crumbSets = prLevel() == 1 && !(crumbSetsFailed && !(file && file->hasPartHashes()));
        if (crumbSets)
            connection->requestCrumbHashes(getFileHash());
        else
            connection->requestPartHashes(getFileHash());
        awaitHashes(crumbSets);
    }
    // Set even when a request was already waiting, so the answer is expected on the current
    // connection.
    hashesAskedOn = connection;
    return true;
}

bool FileSource::askedForHashes(Peer* c) {
    if (!c || c != hashesAskedOn) return false;
    hashesAskedOn = nullptr;
    return true;
}

void FileSource::answeredHashes() {
    // With 81 out, this may be a late answer to the 105 before it: the 82 may still come, and
    // the wait ends by the part hashes or by its time. Nothing is asked again for it either,
    // or a peer that answers 81 this way would be asked without end.
    if (hashWaitMs >= 0 && crumbSetsAsked) noCrumbSets();
}

void FileSource::awaitHashes(bool crumbSets) {
    if (!holdsForHashes && connection) {
        // Else a connection let go right after the request would close before the answer.
        connection->addRef("hash sets");
        holdsForHashes = true;
    }
    // The clock restarts at 0 even when a reference is already held, as when noCrumbSets switches
    // to the part hashes.
    crumbSetsAsked = crumbSets;
    hashWaitMs = 0;
}

void FileSource::hashWaitTick(int elapsedMs) {
    if (hashWaitMs < 0) return;
    PartialFile* file = download->getPartialFile();
    // The part hashes (82) name no source: that they came answers a request for them.
    if (file && file->hasPartHashes() && (!crumbSetsAsked || file->hasCrumbHashes())) {
        endHashWait();
        return;
    }
    // Example: with HASH_ANSWER_MS at 20000 and ticks of 5000 ms, the fourth tick reaches 20000
    // and still waits, and the fifth reaches 25000 and ends the wait or falls back to the part
    // hashes.
    hashWaitMs += elapsedMs;
    if (hashWaitMs <= HASH_ANSWER_MS) return;
    if (crumbSetsAsked)
        noCrumbSets();
    else
        endHashWait();
}

void FileSource::noCrumbSets() {
    // Later calls to requestHashes then ask for the part hashes. With nothing to ask, or the part
    // hashes already here, the wait just ends; otherwise the held reference carries into the new
    // wait, since holdsForHashes stays true.
    crumbSetsFailed = true;
    PartialFile* file = download->getPartialFile();
    if (!connection || !file || file->hasPartHashes()) {
        endHashWait();
        return;
    }
    connection->requestPartHashes(getFileHash());
    hashesAskedOn = connection;
    awaitHashes(false);
}

void FileSource::endHashWait() {
    hashWaitMs = -1;
    // The flag is cleared even without a connection, so a later awaitHashes takes a fresh
    // reference.
    if (holdsForHashes && connection) connection->release("hash sets");
    holdsForHashes = false;
}

void FileSource::getRequests(uint32_t s[3], uint32_t e[3]) {
    for (int i = 0; i < 3; i++) {
        s[i] = starts[i];
        e[i] = ends[i];
    }
}

void FileSource::releaseRequest(int i) {
    if (i < 0 || i > 2) return;
    download->getProgress().refreshGaps(starts[i], ends[i]);
    starts[i] = ends[i] = 0;
    // Later ranges move down into the free slot, in two steps.
    if (!ends[1] && ends[2]) {
        starts[1] = starts[2];
        ends[1] = ends[2];
        starts[2] = ends[2] = 0;
    }
    if (!ends[0] && ends[1]) {
        starts[0] = starts[1];
        ends[0] = ends[1];
        starts[1] = ends[1] = 0;
    }
}

bool FileSource::tick(int elapsedMs) {
    // The cool-down runs only once it is set above zero, and it clears after COOL_DOWN_LIMIT_MS.
    // Status older than STATUS_STALE_MS is marked unknown. The hash wait ticks before the state,
    // whose answer decides whether the source is kept.
    if (coolDown > 0) {
        coolDown += elapsedMs;
        if (coolDown > COOL_DOWN_LIMIT_MS) coolDown = 0;
    }
    statusAge += elapsedMs;
    if (statusAge > STATUS_STALE_MS) {
        statusAge = 0;
        statusKnown = false;
    }
    hashWaitTick(elapsedMs);
    return state->tick(elapsedMs);
}
