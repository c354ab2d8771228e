/*
 * Keeps one file's download together: its partial file, its list of sources and a state object
 * that changes as the download moves on. Public entry points take the download's lock and hand
 * each network or UI event to the current state or to each source in turn. Blocks stored through
 * storeBlock carry their sender's key to the partial file; senders it reports as refused are
 * refused here for a doubling time, their sources cancelled, and pardoned once that time lapses.
 * finish remembers the sources as seeds and passes the file to a worker; runCompletion then ends
 * the download or queues it again, and the next tick asks the remembered sources again.
 */
#include "transfer/download/Download.h"

#include <string.h>
#include <time.h>

#include "core/CoreOptions.h"
#include "core/DownloadSources.h"
#include "core/MessageQ.h"
#include "core/NetworkGateway.h"
#include "core/PageViewer.h"
#include "core/StringTable.h"
#include "core/TransferUI.h"
#include "core/UIGateway.h"
#include "core/XMLStringTable.h"
#include "i4min/file/i4_path.h"
#include "i4min/threads/linux/i4_lock.h"
#include "meta/FileMeta.h"
#include "meta/FileParts.h"
#include "meta/SpecialTagInfo.h"
#include "transfer/download/CompPartialFile.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/DLS_DiskFull.h"
#include "transfer/download/DLS_Done.h"
#include "transfer/download/DLS_Downloading.h"
#include "transfer/download/DLS_ErrorLoading.h"
#include "transfer/download/DLS_Hashing.h"
#include "transfer/download/DLS_PausedHashing.h"
#include "transfer/download/DLS_Queued.h"
#include "transfer/download/DownloadWorkers.h"
#include "transfer/download/PartialFile.h"
#include "transfer/source/FileSourceInterface.h"
#include "transfer/source/FileSourceState.h"
#include "transfer/source/SourceMaker.h"
#include "transfer/upload/UploadNotices.h"
#include "util/BoolArray.h"
#include "util/CountedRef.h"
#include "util/LLView.h"
#include "util/UniqueID.h"

// lockSignal serves as the download's lock: lock and AddingLock wait on it and unlock signals it,
// so it is signalled once here to start free. Every download starts in DLS_Queued.
Download::Download()
    : state(nullptr),
      allAvailable(false),
      sourceFinder(theNetworkGateway ? theNetworkGateway->newDownloadSources() : nullptr),
      partialFile(nullptr),
      speed(0),
      priority(PRIORITY_NORMAL) {
    lockSignal.signal();
    memset(fileId, 0, sizeof fileId);
    state = new DLS_Queued(this);
}

// The partial file was addRef'd by startNew or load, so it is released here, not deleted.
Download::~Download() {
    delete state;
    state = nullptr;
    clearSources();
    if (partialFile) partialFile->release();
    delete sourceFinder;
}

// touches counts each lock taken through lock or tryLock; freshIndex rebuilds the source index
// only when this count has moved since the last build.
void Download::lock() {
    lockSignal.wait(0);
    touches++;
}

// Gives up at once instead of waiting, answering false unless the wait gives back 1; only a
// successful take counts a touch.
bool Download::tryLock() {
    if (lockSignal.wait(-1) != 1) return false;
    touches++;
    return true;
}

// Takes the same signal without counting a touch, so an index built under it stays current;
// addNewSource keeps it so by adding to the index and replacing in it directly.
Download::AddingLock::AddingLock(Download* download) : d(download) {
    d->lockSignal.wait(0);
}

Download::AddingLock::~AddingLock() {
    d->lockSignal.signal();
}

// For example, with touches at 7 and indexedAt at 6 the index is rebuilt from the list and
// indexedAt becomes 7; a second call under the same lock reuses it.
SourceIndex& Download::freshIndex() {
    uint32_t now = touches.load();
    if (indexedAt != now) {
        index.build(sources);
        indexedAt = now;
    }
    return index;
}

// There is room below MAX_SOURCES, or at the limit when the index names a spare source that a new
// one may replace.
bool Download::roomForSource() {
    SourceIndex& listed = freshIndex();
    return listed.count() < MAX_SOURCES || listed.spare();
}

// Fills the member vector connecting and answers a reference to it, so the order stays valid only
// until the next call.
const std::vector<FileSourceInterface*>& Download::connectOrder() {
    index.connectOrder(sources, connecting);
    return connecting;
}

void Download::unlock() {
    lockSignal.signal();
}

void Download::post(int id) {
    theMessageQ.post(id, CountedRef<Download>(this));
}

// The old state is deleted after the swap, so a state that calls this from one of its own methods
// must touch none of its members afterwards.
void Download::setState(DownloadState* next) {
    DownloadState* old = state;
    state = next;
    delete old;
}

// removeAt(0) answers null once the list is empty; each removed source is owned here and deleted.
void Download::clearSources() {
    while (FileSourceInterface* s = (FileSourceInterface*)sources.removeAt(0)) delete s;
}

// Taken with the download's lock; the record's name is fixed and its availability tag dropped
// before the partial file is created from it. The partstyle option picks the partial file's kind.
bool Download::startNew(FileMeta* record) {
    i4_lock hold(this);
    UniqueID::copy(fileId, record->getFileHash());
    i4_string name(record->getName());
    i4_fix_dot_name(name);
    record->setName(name.c_str());
    record->removeSpecialTag(SpecialTagInfo::AVAILABILITY);
    partialFile = theCoreOptions.partstyle ? new PartialFile() : new CompPartialFile();
    partialFile->addRef();
    // The partial file is given the download's progress before create runs.
    partialFile->setProgress(&progress);
    if (!partialFile->create(record)) {
        theUI->printLine("%s", theXMLStringTable.get(18));
        return false;
    }
    theTransferUI->downloadChanged(this);
    // The new download's priority and paused flag go into its saved info right away.
    partialFile->saveInfo(getPriority(), state->isPaused());
    return true;
}

// A record number of 0 loads as a PartialFile and any other as a CompPartialFile. The priority and
// state tags are read into the download, then taken off the record.
void Download::load(FileMeta* record, int number) {
    i4_lock hold(this);
    UniqueID::copy(fileId, record->getFileHash());
    partialFile = number ? new CompPartialFile() : new PartialFile();
    partialFile->addRef();
    partialFile->setProgress(&progress);
    setPriority(record->getSpecialInt(SpecialTagInfo::DOWNLOAD_PRIORITY));
    bool paused = record->getSpecialInt(SpecialTagInfo::STATE) != 0;
    record->removeSpecialTag(SpecialTagInfo::DOWNLOAD_PRIORITY);
    record->removeSpecialTag(SpecialTagInfo::STATE);
    // Whatever the outcome, the file is reference counted from here and released by the
    // destructor.
    if (!partialFile->load(record, number)) {
        setState(new DLS_ErrorLoading(this));
    } else if (partialFile->getState() == PartialFile::COMPLETE) {
        // Finished before the client stopped; only its record was left.
        setState(new DLS_Done(this, DLS_Done::COMPLETE));
        // The end of the download is posted right away, since no check or transfer remains.
        post(MSG_END_DOWNLOAD);
    } else {
        // The saved state only picks the hashing state: a paused download hashes in
        // DLS_PausedHashing, the other in DLS_Hashing; both are queued for checking by the
        // workers.
        if (paused)
            setState(new DLS_PausedHashing(this));
        else
            setState(new DLS_Hashing(this));
        theDLPool.services().workers->queueVerify(this);
    }
    theTransferUI->downloadChanged(this);
}

// Takes ownership of the source: it is deleted when its user is refused or when the list is full
// with no spare to give way.
void Download::addNewSource(FileSourceInterface* source) {
    if (!source) return;
    if (refusedUser(source->getUserMeta())) {
        delete source;
        return;
    }
    SourceIndex& listed = freshIndex();
    // Sources that stop at the first one accepting pick among equals at random.
    if (listed.count() < MAX_SOURCES) {
        listed.add(sources, source, clockMs);
        return;
    }
    // Full: a source out of reach makes way, or dead addresses named first would keep
    // every later one out, a live one included.
    FileSourceInterface* spare = listed.spare();
    if (!spare) {
        delete source;
        return;
    }
    // The spare is deleted only after the index has put the new source in its place.
    listed.replace(spare, source, clockMs);
    delete spare;
}

// A link matching a listed source only marks it found again; a new source is made only when there
// is room.
void Download::addSourceLink(const char* text) {
    AddingLock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) {
        if (s->matchesLink(text)) {
            s->refound();
            return;
        }
    }
    if (roomForSource()) addNewSource(theDLPool.services().sourceMaker->makeFromText(text, this));
}

// Holds the adding lock, so the index found here stays current for the add that follows.
void Download::addSource(UserMeta* user, Peer* connection) {
    AddingLock hold(this);
    // Refused before a source is made: making one already asks the peer for things.
    if (refusedUser(user)) return;
    if (FileSourceInterface* known = freshIndex().find(user)) {
        known->refound();
        return;
    }
    // Not even made without a place: making one may already talk to the peer.
    if (roomForSource())
        addNewSource(theDLPool.services().sourceMaker->makeSource(user, this, connection));
}

const char* Download::getFileName() {
    return partialFile ? partialFile->getName() : nullptr;
}

uint32_t Download::getFileSize() {
    return partialFile ? partialFile->getSize() : 0;
}

// Without a partial file there are no crumbs, and the calls that build bit arrays use a length of
// 0.
int Download::crumbCount() {
    return partialFile ? partialFile->crumbCount() : 0;
}

// flags is read as one bit per crumb; null flags change nothing.
void Download::changeWeight(const uint8_t* flags, int delta) {
    if (!flags) return;
    BoolArray bits(flags, (uint32_t)crumbCount());
    progress.changeWeight(&bits, delta);
}

// Both the old and the new flags must be given, or no weight moves.
void Download::changeCrumbs(const uint8_t* oldFlags, const uint8_t* newFlags, int delta) {
    if (!oldFlags || !newFlags) return;
    BoolArray before(oldFlags, (uint32_t)crumbCount()), after(newFlags, (uint32_t)crumbCount());
    progress.changeCrumbs(&before, &after, delta);
}

// A crumb out of range refreshes nothing and answers the crumb count; otherwise the gaps of that
// crumb's byte range are refreshed and progress's answer passed on.
int Download::refreshCrumbGaps(int crumb) {
    int count = crumbCount();
    if (crumb < 0 || crumb >= count) return count;
    FileParts fp(getFileSize());
    return progress.refreshGaps((uint32_t)fp.crumbStart((uint64_t)crumb),
                                (uint32_t)fp.crumbEnd((uint64_t)crumb));
}

// The range comes back through start and end; the answer is always 0.
int Download::nextRange(const uint8_t* flags, uint32_t& start, uint32_t& end) {
    if (!flags) return 0;
    BoolArray bits(flags, (uint32_t)crumbCount());
    progress.nextRange(&bits, start, end, 0);
    return 0;
}

bool Download::randomChunkRange(uint32_t& start, uint32_t& end) {
    return progress.randomChunkRange(start, end);
}

// No sender is given, so the bytes go to the partial file under the all-zero key that stands for
// nobody known.
bool Download::writeData(const uint8_t* data, uint32_t start, uint32_t end) {
    return storeBlock(data, start, end);
}

// Answers true while the download stays in its current state and false once it has left it, for a
// full disk or for finishing. Null data, no file or an empty range answer true with nothing
// written.
bool Download::storeBlock(const uint8_t* data, uint32_t start, uint32_t end, UserMeta* from) {
    if (!data || !partialFile || start >= end) return true;
    PartialFile::WriteResult r =
        partialFile->writeBlock(data, end - start, start, end, DataSenders::keyOf(from));
    // Runs after every write, since the write may have ended a check that refused a sender, the
    // writer included.
    dropRefusedSenders(from);
    if (r.diskFailed) {
        theUI->printLine("%s: %s", getFileName() ? getFileName() : "", theXMLStringTable.get(5));
        // The range's gaps are refreshed so the bytes that did not reach the disk are asked for
        // again.
        progress.refreshGaps(start, end);
        noRoom();
        return false;
    }
    // Only the block that filled the last gap finishes the download. One that wrote nothing
    // came while the data waits for its hash sets (or the check runs): finishing again would
    // cancel the sources and hash the whole file once more for every such block.
    if (r.gapsRemain || r.written == 0) return true;
    finish();
    return false;
}

// Only refusals not yet over count; lapsed ones stay listed for their counts.
bool Download::refusedUser(UserMeta* user) {
    if (!user) return false;
    for (Refusal& r : refusals)
        if (!r.over && r.seed.user->isSameUser(user)) return true;
    return false;
}

// A lapsed refusal of the same user is reused so its count goes on. Its length is REFUSAL_MS
// doubled once for each earlier refusal, and doubling stops once it reaches LONGEST_REFUSAL_MS: a
// third refusal lasts four times REFUSAL_MS unless the limit came sooner.
void Download::refuseUser(UserMeta* user) {
    if (!user || refusedUser(user)) return;
    Refusal* again = nullptr;
    for (Refusal& r : refusals)
        if (r.seed.user->isSameUser(user)) again = &r;
    if (!again) {
        refusals.push_back(Refusal{SourceSeed(), 0, 0, false});
        again = &refusals.back();
        again->seed.user.reset(new UserMeta());
    }
    again->seed.user->copy(user);
    again->times++;
    int64_t lasts = REFUSAL_MS;
    for (int i = 1; i < again->times && lasts < LONGEST_REFUSAL_MS; i++) lasts *= 2;
    again->endsAtMs = clockMs + lasts;
    again->over = false;
}

// A refusal that lapses is marked over, not removed, so a later refusal of the same user lasts
// longer; the partial file pardons the sender's key and the source is asked again.
void Download::endLapsedRefusals() {
    for (Refusal& r : refusals) {
        if (r.over || clockMs < r.endsAtMs) continue;
        r.over = true;
        if (partialFile) partialFile->pardonSender(DataSenders::keyOf(r.seed.user.get()));
        theUI->debug("A source of %s refused for bad data is asked again\n", getFileName());
        sourceAgain(r.seed);
    }
}

// The sender of the block just written is refused by its key even when no listed source carries
// that key.
void Download::dropRefusedSenders(UserMeta* from) {
    if (!partialFile) return;
    for (const DataSenders::Key& key : partialFile->takeRefusedSenders()) {
        theUI->debug("A source of %s keeps sending bad data: it is asked for nothing more\n",
                     getFileName());
        if (DataSenders::keyOf(from) == key) refuseUser(from);
        for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) {
            if (DataSenders::keyOf(s->getUserMeta()) != key) continue;
            refuseUser(s->getUserMeta());
            // Cancelled, it lets the peer's upload slot go and is gone at the next tick.
            s->cancel();
        }
    }
}

// goesOn is cleared first so the seeds are used once; seeds of users refused meanwhile are
// skipped.
void Download::sourcesAgain() {
    goesOn = false;
    for (SourceSeed& seed : finishedSources) {
        if (seed.user && refusedUser(seed.user.get())) continue;
        sourceAgain(seed);
    }
    finishedSources.clear();
}

// The last listed source that matches and is not BAD_SOURCE is found again; seeds with a user
// match by user, the others by source text.
void Download::sourceAgain(const SourceSeed& seed) {
    SourceMaker* maker = theDLPool.services().sourceMaker;
    // A cancelled or failed source is gone at this tick; any other one is simply found
    // again. One that left meanwhile (a web source with nothing left to fetch during the
    // check) is made again.
    FileSourceInterface* listed = nullptr;
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) {
        if (s->getStatus() == FileSourceState::BAD_SOURCE) continue;
        const char* text = s->getSourceText();
        if (seed.user ? s->isSameUser(seed.user.get()) : text && seed.text == text) listed = s;
    }
    if (listed)
        listed->refound();
    else if (!roomForSource())
        return;
    else if (seed.user)
        addNewSource(maker->makeSource(seed.user.get(), this, nullptr));
    else
        addNewSource(maker->makeFromText(seed.text.c_str(), this));
}

// Order matters: remembered sources come back and refused senders go before the sources tick, and
// lapsed refusals end on the clock just moved.
void Download::tick(int elapsedMs) {
    i4_lock hold(this);
    // The sources are asked again at once, not after the back-off of a silent peer: the data
    // the completion found wrong, or the hash sets that tell which, are theirs to give.
    if (goesOn) sourcesAgain();
    dropRefusedSenders(nullptr);
    // Zero or negative time leaves the download's clock where it is.
    if (elapsedMs > 0) clockMs += elapsedMs;
    endLapsedRefusals();
    // prev is the node before cursor: when a source's tick fails it is unlinked after prev and
    // cursor steps back to prev, so the walk goes on with the node that followed it. The index
    // forgets the source before it is deleted.
    LLNode* prev = nullptr;
    for (LLNode* cursor = nullptr;
         FileSourceInterface* s = (FileSourceInterface*)LL::next(&sources, &cursor);) {
        if (s->tick(elapsedMs)) {
            index.noteStatus(s, clockMs);
            prev = cursor;
            continue;
        }
        sources.removeAfter(prev);
        index.forget(s);
        delete s;
        cursor = prev;
    }
    if (sourceFinder) sourceFinder->tick(elapsedMs);
    state->tick(elapsedMs);
}

// The sources are paused before the state so the state sees them stopped.
void Download::pause() {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) s->pause();
    state->pause();
}

void Download::cancel() {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) s->cancel();
    state->cancel();
}

// The pool is reranked only after this download's lock is let go.
void Download::resume() {
    {
        i4_lock hold(this);
        state->resume();
    }
    theDLPool.rerank();
}

void Download::diskFull() {
    i4_lock hold(this);
    noRoom();
}

// Takes no lock: storeBlock runs with it already held, and diskFull takes it first.
void Download::noRoom() {
    state->diskFull();
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) s->diskFull();
}

void Download::spaceAvailable() {
    i4_lock hold(this);
    state->spaceAvailable();
}

// The file is closed before its info is saved, together with the priority and paused flag.
void Download::shutdown() {
    i4_lock hold(this);
    updateLastSeenComplete();
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) s->shutdown();
    if (!partialFile) return;
    partialFile->close();
    partialFile->saveInfo(getPriority(), state->isPaused());
}

// The file's hash replaces fileId once hashing is done; release runs only after the lock's scope
// ends.
void Download::hashDone() {
    {
        i4_lock hold(this);
        state->hashDone();
        if (partialFile) UniqueID::copy(fileId, partialFile->getFileHash());
    }
    release();
}

void Download::gotData(uint32_t start, uint32_t end, const uint8_t* data, Peer* connection) {
    i4_lock hold(this);
    state->gotData(start, end, data, connection);
}

void Download::gotFileName(const char* name, Peer* connection) {
    i4_lock hold(this);
    state->gotFileName(name, connection);
}

void Download::callbackFailed(uint32_t serverIp, uint32_t clientId) {
    i4_lock hold(this);
    state->callbackFailed(serverIp, clientId);
}

void Download::connectFailed(uint32_t ip, uint16_t port) {
    i4_lock hold(this);
    state->connectFailed(ip, port);
}

bool Download::openSlot(Peer* connection) {
    i4_lock hold(this);
    return state->openSlot(connection);
}

bool Download::setHighest() {
    i4_lock hold(this);
    return state->setHighest();
}

// A state at the highest rank drops back to plain downloading; otherwise only a highest priority
// is lowered to high.
void Download::giveUpHighest() {
    i4_lock hold(this);
    if (state->isHighest())
        setState(new DLS_Downloading(this));
    else if (getPriority() == PRIORITY_HIGHEST)
        setPriority(PRIORITY_HIGH);
}

void Download::partnerAccepted(Peer* connection) {
    i4_lock hold(this);
    state->partnerAccepted(connection);
}

void Download::partnerDenied(Peer* connection) {
    i4_lock hold(this);
    state->partnerDenied(connection);
}

void Download::peerClosed(Peer* connection) {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources))
        s->connectionLost(connection);
}

void Download::newPeer(Peer* connection) {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) s->newPeer(connection);
}

void Download::placeInQueue(Peer* connection, int rank) {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources))
        s->placeInQueue(connection, rank);
}

void Download::gotFileStatus(Peer* connection, BoolArray* crumbs) {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources))
        if (s->gotFileStatus(connection, crumbs)) return;
}

void Download::gotCrumbAvailable(Peer* connection, uint32_t crumb) {
    i4_lock hold(this);
    if (crumb >= (uint32_t)crumbCount()) return;
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources))
        if (s->gotCrumbAvailable(connection, crumb)) return;
}

bool Download::queued(Peer* connection) {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources))
        if (s->queued(connection)) return true;
    return false;
}

void Download::noFile(Peer* connection) {
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources))
        if (s->noFile(connection)) return;
}

// addSource takes the adding lock on its own, so it runs before this method takes the lock.
void Download::gotPartnerRequest(Peer* connection, UserMeta* user) {
    addSource(user, connection);
    i4_lock hold(this);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources))
        if (s->gotPartnerRequest(connection)) return;
}

int Download::getReserveSize() {
    i4_lock hold(this);
    return state->getReserveSize();
}

int Download::getSpaceNeeded() {
    i4_lock hold(this);
    return state->getSpaceNeeded();
}

// The wait is bounded; when it does not get the lock the status shown is 0, and when it does, the
// hold adopts the lock and lets it go.
int Download::getStatus() {
    // Display code must not wait behind a long step.
    if (!lockSignal.wait(1)) return 0;
    i4_lock hold(this, i4_adopt_lock);
    return state->getStatus();
}

bool Download::isPaused() {
    // A worker may replace the state meanwhile.
    i4_lock hold(this);
    return state->isPaused();
}

// Part hashes may end checks that refuse senders, so refusals are acted on at once.
void Download::gotPartHashes(i4_file& packet) {
    i4_lock hold(this);
    if (!partialFile) return;
    partialFile->setPartHashes(packet);
    dropRefusedSenders(nullptr);
}

// Only the first source that asked this peer for hashes takes the set, under its key, so the set's
// sender can be charged if the set proves wrong.
void Download::gotCrumbHashes(i4_file& packet, Peer* from) {
    i4_lock hold(this);
    if (!partialFile || !from) return;
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) {
        if (!s->askedForHashes(from)) continue;
        partialFile->setCrumbHashes(packet, DataSenders::keyOf(s->getUserMeta()).data());
        s->answeredHashes();
        dropRefusedSenders(nullptr);
        return;
    }
    theUI->debug("Crumb hashes of %s not asked for: ignored\n", getFileName());
}

// Stops between parts once stop is set, or as soon as a part answers that the file is no longer
// active; the lock is taken only to apply the map notes after each part.
void Download::verify(const std::atomic<bool>* stop) {
    int parts = partialFile ? partialFile->partCount() : 0;
    for (int i = 0; i < parts && !(stop && stop->load()); i++) {
        // Hashed without the lock, which the core task thread takes for every tick.
        bool active = partialFile->verifyPart(i, true);
        i4_lock hold(this);
        partialFile->applyMapNotes();
        if (!active) break;
    }
}

// The share of crumbs with a nonzero weight: with 8 crumbs of which 2 have weight 0 it answers
// 0.75; with no crumbs it answers 1.0.
double Download::getAvailability() {
    int count = progress.crumbCount();
    if (count == 0) return 1.0;
    int missing = 0;
    for (int c = 0; c < count; c++)
        if (progress.getWeight(c) == 0) missing++;
    return (double)(count - missing) / count;
}

// Each source is kept as a seed by a copy of its user or else its text; one with neither is not
// remembered.
void Download::finish() {
    finishedSources.clear();
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) {
        SourceSeed seed;
        if (UserMeta* user = s->getUserMeta()) {
            seed.user.reset(new UserMeta());
            seed.user->copy(user);
        } else if (const char* text = s->getSourceText()) {
            seed.text = text;
        }
        if (seed.user || !seed.text.empty()) finishedSources.push_back(std::move(seed));
        s->downloadFinished();
    }
    // The record says the file is whole before joining starts: a crash in the
    // join then costs no data that arrived since the last save.
    if (partialFile) partialFile->saveInfo(getPriority(), state->isPaused());
    setState(new DLS_Done(this, DLS_Done::COMPLETING));
    // Without a partial file the download stays in COMPLETING with nothing left to do.
    if (!partialFile) return;
    partialFile->setState(PartialFile::COMPLETING);
    theDLPool.services().uploadNotices->pauseFile(fileId, true);
    theDLPool.services().workers->startCompletion(this);
}

// The file is completed without the download's lock; the lock is taken only to pick the next state
// from the outcome.
void Download::runCompletion() {
    PartialFile* file = partialFile;
    if (!file) return;
    bool complete = file->complete();
    // A completion that failed and left the file no longer active ends as corrupted; one that left
    // it active sends the download back to the queue.
    bool over = complete || file->getState() != PartialFile::ACTIVE;
    {
        i4_lock hold(this);
        if (complete) {
            finishedSources.clear();
            setState(new DLS_Done(this, DLS_Done::COMPLETE));
        } else if (over) {
            finishedSources.clear();
            setState(new DLS_Done(this, DLS_Done::CORRUPTED));
        } else {
            // Going on: uploads of what is there resume, and a download that
            // stopped for want of room waits for the space check.
            theDLPool.services().uploadNotices->pauseFile(fileId, false);
            // goesOn makes the next tick ask the remembered sources again.
            goesOn = true;
            if (file->needsSpace())
                setState(new DLS_DiskFull(this));
            else
                setState(new DLS_Queued(this));
        }
    }
    // The end is posted after the lock is let go, and only when the download is over.
    if (over) post(MSG_END_DOWNLOAD);
}

// Writes only when every crumb is available now or was at the last call: while whole, the time is
// written each call; on the first call after it stops being whole, the time is written once more
// and then no longer.
void Download::updateLastSeenComplete() {
    bool now = progress.allAvailable();
    if (!now && !allAvailable) return;
    allAvailable = now;
    if (!partialFile) return;
    time_t t = time(nullptr);
    char text[32];
    struct tm parts;
    if (!localtime_r(&t, &parts) || !strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &parts))
        return;
    partialFile->setRecordText("Last Seen Complete", text);
}

// With no sources only the status and priority are shown; otherwise each source gets a line.
void Download::showUserFileStatus() {
    i4_lock hold(this);
    const char* name = getFileName() ? getFileName() : "";
    int count = sources.count();
    if (count == 0) {
        theUI->printLine(
            "%s %s:", theXMLStringTable.localized("noSourcesFor", "No sources for:").c_str(), name);
        int status = state->getStatus();
        const char* text = theXMLStringTable.get(status);
        theUI->printLine(" %s %s\t\t%s %s",
                         theXMLStringTable.localized("status", "status:").c_str(), text ? text : "",
                         theXMLStringTable.localized("priority", "priority:").c_str(),
                         thePriorityNames[getPriority()].c_str());
        return;
    }
    if (thePageViewer) thePageViewer->begin();
    theUI->printLine(
        "%s %d %s",
        theXMLStringTable.localized("showUserFileStatus", "Showing user, filename, and status for")
            .c_str(),
        count, theXMLStringTable.localized("sources", "sources").c_str());
    // n numbers only the sources printed with a line of their own.
    int n = 1;
    for (FileSourceInterface* s : LLView<FileSourceInterface>(sources)) {
        if (s->getStatus() == 3) {
            theUI->printLine("");
            continue;
        }
        const char* user = s->getUserName();
        const char* status = theXMLStringTable.get(s->getStatus() + 78);
        const char* file = s->getFileName();
        // Names from the network go through a bounded buffer.
        char line[512];
        snprintf(line, sizeof line, "%d) user: %s\t\tstatus: %s speed: %.2f\n   file name: %s", n++,
                 user && *user ? user : "???", status ? status : "", s->getSpeed(),
                 file ? file : "");
        theUI->printLine("%s", line);
    }
}
