/*
 * Keeps the list of running downloads and drives them. A periodic run pass ticks each download,
 * totals their speeds, recomputes the gate that spaces out new connections, rechecks disk space
 * and saves records. Downloads are started, resumed and ended here, records are loaded from a
 * directory, and peer events are routed to the download with the matching file hash. The list is
 * its own lock. Each lookup (findByHash, downloadAt) returns the download with an added reference
 * that the caller must release; the Found helper does this for PeerAnswer's forwarding calls.
 */
#include "transfer/download/DLPool.h"

#include <algorithm>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "core/CoreOptions.h"
#include "core/DownloadSources.h"
#include "core/MessageQ.h"
#include "core/TransferUI.h"
#include "core/UIGateway.h"
#include "core/XMLStringTable.h"
#include "i4min/file/i4_dir_listing.h"
#include "i4min/file/i4_file_status.h"
#include "i4min/file/i4_file_system.h"
#include "i4min/file/i4_path.h"
#include "i4min/threads/linux/i4_lock.h"
#include "meta/FileMeta.h"
#include "meta/SpecialTagInfo.h"
#include "transfer/download/Download.h"
#include "transfer/download/PartMetFile.h"
#include "transfer/download/PartialFile.h"
#include "transfer/download/TempFiles.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/Peer.h"
#include "transfer/share/TransferGateway.h"
#include "transfer/share/TransferOptions.h"
#include "transfer/source/PartnerSlots.h"
#include "transfer/source/SourceList.h"
#include "transfer/upload/UploadNotices.h"
#include "util/LLView.h"
#include "util/UniqueID.h"

DLPool theDLPool;

namespace {

// Directory names tried for one loose record before giving up.
const int MAX_DIRECTORY_TRIES = 1000;

// The downloads of the list, each with a reference, for work done outside the
// list's lock.
std::vector<Download*> referenced(LLsafe& list) {
    std::vector<Download*> out;
    i4_lock hold(&list);
    for (Download* d : LLView<Download>(list)) {
        // The reference keeps each download alive after the list's lock is dropped; releaseAll
        // gives them back.
        d->addRef();
        out.push_back(d);
    }
    return out;
}

void releaseAll(std::vector<Download*>& list) {
    for (Download* d : list) d->release();
    list.clear();
}

bool endsWith(const char* text, const char* tail) {
    // The n >= t test keeps text + n - t from pointing before the string: "x" never ends with
    // ".met".
    size_t n = strlen(text), t = strlen(tail);
    return n >= t && strcmp(text + n - t, tail) == 0;
}

// The record names a listing offers: every "X.met", and "X.met" for a lone
// "X.met.bak" whose record went missing.
std::vector<i4_string> recordNames(const i4_dir_listing& listing) {
    std::vector<i4_string> names;
    for (const i4_string& f : listing.file_names) {
        // A null name is treated as empty, so it matches neither tail and is skipped.
        const char* n = f.c_str() ? f.c_str() : "";
        if (endsWith(n, ".met")) {
            names.push_back(f);
        } else if (endsWith(n, ".met.bak")) {
            i4_string record;
            // Drops the four characters ".bak": "1.part.met.bak" gives "1.part.met".
            record.append_n(n, (int)strlen(n) - 4);
            bool present = false;
            // The name is offered only when no record of that name is listed; a listed one is
            // already offered by the ".met" branch, so no name comes out twice.
            for (const i4_string& g : listing.file_names) present |= g.equals(record);
            if (!present) names.push_back(record);
        }
    }
    return names;
}

// The name without its last extension: "3.part" of "3.part.met".
i4_string baseOf(const i4_string& fileName) {
    i4_string dir, base, ext;
    i4_split_path(fileName.c_str(), dir, base, ext);
    return base;
}

}  // namespace

// spaceCountdown at 0 makes the first run check space at once, and msSinceSlot starting at
// SLOT_SPACING_MS keeps spacing from closing the gate at start; freeSpace is a replaceable
// function that wraps i4_free_space.
DLPool::DLPool()
    : peerAnswer(*this),
      saveCountdown(SAVE_MS),
      quickSaveCountdown(QUICK_SAVE_MS),
      spaceCountdown(0),
      msSinceSlot(SLOT_SPACING_MS),
      gate(true),
      transferring(0),
      freeSpace([](const char* path) { return i4_free_space(path); }),
      serviceRecord(&TransferServices::beforeStart()) {}

DLPool::~DLPool() {}

void DLPool::computeGate() {
    // A limit of 0 falls back to the larger of lineDown and the highest total speed seen so far.
    double limit = theCoreOptions.getMaxDownload();
    if (limit == 0)
        limit = theCoreOptions.lineDown > theCoreOptions.maxDownSpeed ? theCoreOptions.lineDown
                                                                      : theCoreOptions.maxDownSpeed;
    // The spare is a tenth of the limit, but at least 0.5: with a limit of 100 and downRate 95 the
    // headroom of 5 is under 10, so the gate closes once more than one download is transferring.
    double spare = limit / 10 > 0.5 ? limit / 10 : 0.5;
    bool open = transferring.load() <= 1 || limit - theCoreOptions.downRate >= spare;
    // However much room there is, no connection opens within SLOT_SPACING_MS of the last one.
    if (msSinceSlot < SLOT_SPACING_MS) open = false;
    gate = open;
}

void DLPool::connectStarted() {
    // The gate stays shut until a later computeGate finds the spacing has passed.
    msSinceSlot = 0;
    gate = false;
}

bool DLPool::run(int elapsedMs) {
    // A negative elapsed time counts as no time for the spacing clock.
    uint32_t ms = elapsedMs > 0 ? (uint32_t)elapsedMs : 0;
    // Saturates; a pass that took no time adds nothing.
    msSinceSlot = msSinceSlot > UINT32_MAX - ms ? UINT32_MAX : msSinceSlot + ms;
    computeGate();
    // At 0 (a new pool) the first pass checks at once.
    if (spaceCountdown > 0) spaceCountdown -= elapsedMs;
    if (spaceCountdown <= 0) checkSpace();
    double total = 0;
    {
        i4_lock hold(&downloads);
        for (Download* d : LLView<Download>(downloads)) {
            // Ticks happen under the list's lock, and their speeds add up to downRate;
            // maxDownSpeed only ever rises, so it holds the peak total.
            d->tick(elapsedMs);
            total += d->getSpeed();
        }
    }
    theCoreOptions.downRate = total;
    if (total > theCoreOptions.maxDownSpeed) theCoreOptions.maxDownSpeed = total;
    quickSaveCountdown -= elapsedMs;
    // Every QUICK_SAVE_MS only records that report themselves behind are written; the full save
    // below writes every record each SAVE_MS.
    if (quickSaveCountdown <= 0) {
        quickSaveCountdown = QUICK_SAVE_MS;
        i4_lock hold(&downloads);
        for (Download* d : LLView<Download>(downloads)) {
            PartialFile* f = d->getPartialFile();
            if (f && f->recordBehind()) f->saveInfo(d->getPriority(), d->isPaused());
        }
    }
    if (saveCountdown > 0) {
        saveCountdown -= elapsedMs;
        if (saveCountdown <= 0) {
            theUI->debug("Saving downloads.\n");
            saveCountdown = SAVE_MS;
            i4_lock hold(&downloads);
            for (Download* d : LLView<Download>(downloads))
                if (d->getPartialFile())
                    d->getPartialFile()->saveInfo(d->getPriority(), d->isPaused());
        }
    }
    return false;
}

void DLPool::checkSpace() {
    // The smaller of the two free-space figures decides; a negative one, a failed query, counts as
    // full.
    int64_t temp = freeSpace(theTransferOptions.getTemp().c_str());
    int64_t incoming = freeSpace(theTransferOptions.getIncoming().c_str());
    int64_t free = temp < incoming ? temp : incoming;
    spaceCountdown = SPACE_MS;
    // Free space equal to the reserve counts as full.
    bool full = free < 0 || (uint64_t)free <= theTransferOptions.resHD;
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads)) {
        if (full)
            d->diskFull();
        else
            d->spaceAvailable();
    }
}

// The found download comes back with a reference; the caller releases it.
Download* DLPool::findByHash(const uint8_t* hash) {
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads)) {
        if (UniqueID::equals(d->getFileId(), hash)) {
            d->addRef();
            return d;
        }
    }
    return nullptr;
}

Download* DLPool::downloadAt(int index) {
    i4_lock hold(&downloads);
    // A negative index gives null without touching the list.
    Download* d = index >= 0 ? (Download*)downloads.getAt(index) : nullptr;
    if (d) d->addRef();
    return d;
}

void DLPool::startDownload(FileMeta* record) {
    // Only the duplicate check needs the download, so the reference is dropped at once.
    if (Download* found = findByHash(record->getFileHash())) {
        found->release();
        theUI->printLine("%s %s.", theXMLStringTable.get(15), record->getName());
        return;
    }
    // A shared copy deleted or changed since it was hashed is no reason to refuse: the check
    // withdraws its record.
    if (theTransferGateway.servesUnchanged(record->getFileHash())) {
        theUI->printLine("%s %s.", theXMLStringTable.get(17), record->getName());
        return;
    }
    theUI->printLine("%s: %s", theXMLStringTable.get(16), record->getName());
    theUI->log("Start Download: %s", record->getName());
    Download* d = new Download();
    // This reference is the list's, released in endDownload or removeAll; when startNew fails it
    // is dropped here and the download is not listed.
    d->addRef();
    if (d->startNew(record)) {
        downloads.append(d);
        rerank();
    } else {
        d->release();
    }
    // Runs on both paths, so every download learns the disk state at once.
    checkSpace();
}

void DLPool::endDownload(Download* d) {
    // A cancel and a completion may both end one download: only the first counts.
    if (!d || !downloads.remove(d)) return;
    theUI->log("End Download: %s", d->getFileName() ? d->getFileName() : "");
    if (DownloadSources* finder = d->getSourceFinder()) finder->forgetRequests(d->getFileId());
    services().uploadNotices->pauseFile(d->getFileId(), false);
    theTransferUI->downloadRemoved(d);
    // Drops the list's reference taken when the download was added.
    d->release();
    theMessageQ.post(MSG_CHECK_DISK_SPACE);
    rerank();
}

void DLPool::resumeDownload(FileMeta* record, int number) {
    if (Download* found = findByHash(record->getFileHash())) {
        found->release();
        theUI->printLine("%s %s.", theXMLStringTable.get(15), record->getName());
        return;
    }
    Download* d = new Download();
    d->addRef();
    // The download is listed whatever load finds; no rerank here, since loadDownloads ranks once
    // after all records.
    d->load(record, number);
    theUI->log("Start Old Download: %s", d->getFileName() ? d->getFileName() : record->getName());
    downloads.append(d);
}

void DLPool::moveLooseRecord(const char* directory, const char* baseName, FileMeta& record) {
    // The number comes from the base name's leading digits: "3.part" gives 3.
    int number = atoi(baseName);
    i4_string safe, target;
    i4_safe_component(record.getName(), safe, TempFiles::MAX_COMPONENT);
    bool made = false;
    for (int k = 0; k < MAX_DIRECTORY_TRIES && !made; k++) {
        if (k == 0)
            target.format("%s/%s", directory, safe.c_str());
        else
            target.format("%s/%s%d", directory, safe.c_str(), k);
        made = i4_mkdir(target.c_str()) != 0;
        // Only a taken name is worth another try.
        if (!made && errno != EEXIST) break;
    }
    if (!made) {
        theUI->printLine("%s: %s", theXMLStringTable.get(42), record.getPath());
        return;
    }
    // The parts go first: a record that moved before them would load without them.
    for (int j = 1; j <= record.partCount(); j++) {
        i4_string from, to;
        from.format("%s/%d.%d.part", directory, number, j);
        to.format("%s/%d.%d.part", target.c_str(), number, j);
        i4_file_status st;
        // Only part files that exist are moved; the rest are left to be fetched again.
        if (i4_get_status(from.c_str(), st)) i4_rename(from.c_str(), to.c_str());
    }
    i4_string to;
    // The record keeps its base name in the new directory: "3.part" becomes ".../3.part.met".
    to.format("%s/%s.met", target.c_str(), baseName);
    i4_rename(record.getPath(), to.c_str());
    i4_string backup(record.getPath());
    backup.append(".bak");
    // The backup would otherwise still offer the old record on the next load.
    i4_unlink(backup.c_str());
}

void DLPool::loadDownloads(const char* directory) {
    i4_dir_listing listing;
    // Even with no listing the list is ranked, so the partner slots get their highest download.
    if (!directory || !i4_list_directory(directory, listing, false)) {
        theUI->printLine("%s: %s", theXMLStringTable.get(42), directory ? directory : "");
        rerank();
        return;
    }
    for (const i4_string& name : recordNames(listing)) {
        i4_string path;
        path.format("%s/%s", directory, name.c_str());
        FileMeta record;
        int version = PartMetFile::read(path.c_str(), record);
        i4_string base = baseOf(name);
        // A single-file record resumes in place, the temp file named after its base, such as
        // "3.part"; a parts record moves into a directory of its own, which the second listing
        // then finds.
        if (version == PartialFile::VERSION_SINGLE) {
            if (!base.is_empty())
                record.setSpecialTag(SpecialTagInfo::TEMP_FILE_NAME, base.c_str());
            resumeDownload(&record, 0);
        } else if (version == PartialFile::VERSION_PARTS) {
            moveLooseRecord(directory, base.c_str(), record);
        }
    }
    // Listed again so that directories made by moveLooseRecord above are included.
    i4_dir_listing again;
    if (i4_list_directory(directory, again, false)) {
        for (const i4_string& sub : again.dir_names) {
            if (sub.equals(".") || sub.equals("..")) continue;
            i4_string subPath;
            subPath.format("%s/%s", directory, sub.c_str());
            i4_dir_listing inner;
            if (!i4_list_directory(subPath.c_str(), inner, false)) continue;
            for (const i4_string& name : recordNames(inner)) {
                i4_string path;
                path.format("%s/%s", subPath.c_str(), name.c_str());
                FileMeta record;
                // Inside subdirectories only parts records are loaded, numbered by their base:
                // "1.part.met" gives 1.
                if (PartMetFile::read(path.c_str(), record) != PartialFile::VERSION_PARTS) continue;
                resumeDownload(&record, atoi(baseOf(name).c_str()));
            }
        }
    }
    rerank();
}

void DLPool::addSourceFor(const uint8_t* hash, UserMeta* user, Peer* connection) {
    if (Download* d = findByHash(hash)) {
        d->addSource(user, connection);
        d->release();
    }
}

void DLPool::addSourceLinkFor(const uint8_t* hash, const char* text) {
    if (Download* d = findByHash(hash)) {
        d->addSourceLink(text);
        d->release();
    }
}

bool DLPool::compare(void* a, void* b) {
    // Null entries sort last; otherwise higher priority comes first, as the sort uses this pool as
    // its comparator.
    if (!a) return false;
    if (!b) return true;
    return ((Download*)a)->getPriority() > ((Download*)b)->getPriority();
}

void DLPool::rerank() {
    downloads.sort(*this);
    // The references let setHighest run without the list's lock.
    std::vector<Download*> ranked = referenced(downloads);
    Download* highest = nullptr;
    for (Download* d : ranked) {
        // The highest download is the first, in priority order, that accepts setHighest; when none
        // does, the partner slots get null.
        if (d->setHighest()) {
            highest = d;
            break;
        }
    }
    if (highest) {
        // Only the state that was highest gives way; a paused, checking,
        // completing or waiting download keeps its state.
        i4_lock hold(&downloads);
        for (Download* d : LLView<Download>(downloads))
            if (d != highest) d->giveUpHighest();
    }
    services().partnerSlots->setHighest(highest);
    releaseAll(ranked);
}

void DLPool::setPriority(Download* download, int priority) {
    if (!download) return;
    // Keeps a single PRIORITY_HIGHEST: any other holder drops to PRIORITY_HIGH before the new one
    // is set.
    if (priority == Download::PRIORITY_HIGHEST) {
        i4_lock hold(&downloads);
        for (Download* d : LLView<Download>(downloads))
            if (d->getPriority() == Download::PRIORITY_HIGHEST)
                d->setPriority(Download::PRIORITY_HIGH);
    }
    download->setPriority(priority);
    rerank();
}

bool DLPool::offerServedFirst(Peer* connection, const std::function<bool(Download*)>& offer) {
    i4_lock hold(&downloads);
    const uint8_t* served = connection->servedFile();
    Download* first = nullptr;
    std::vector<Download*> order;
    size_t after = 0;
    // The last served file matters only when no file is being served now.
    const uint8_t* left = served ? nullptr : connection->lastServedFile();
    for (Download* d : LLView<Download>(downloads)) {
        order.push_back(d);
        if (served && UniqueID::equals(d->getFileId(), served)) first = d;
        // after is one past the last-served download's index: with A, B, C and B last served it is
        // 2, and the rotation gives C, A, B; when that download is last, or none matches, the
        // order is unchanged.
        if (left && UniqueID::equals(d->getFileId(), left)) after = order.size();
    }
    // The download the peer is serving gets the first offer; it is skipped in the round below.
    if (first && offer(first)) return true;
    // Turns go round: the download after the one that left the slot last comes first.
    std::rotate(order.begin(), order.begin() + (std::ptrdiff_t)after, order.end());
    for (Download* d : order)
        if (d != first && offer(d)) return true;
    return false;
}

bool DLPool::openSlot(Peer* connection) {
    // The first download that takes the slot ends the offers; false when none does.
    return offerServedFirst(connection,
                            [connection](Download* d) { return d->openSlot(connection); });
}

bool DLPool::queued(Peer* connection) {
    return offerServedFirst(connection,
                            [connection](Download* d) { return d->queued(connection); });
}

void DLPool::placeInQueue(Peer* connection, int rank) {
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads)) d->placeInQueue(connection, rank);
}

void DLPool::callbackFailed(uint32_t serverIp, uint32_t clientId) {
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads)) d->callbackFailed(serverIp, clientId);
}

void DLPool::newPeer(Peer* connection) {
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads)) d->newPeer(connection);
}

void DLPool::peerClosed(Peer* connection) {
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads)) d->peerClosed(connection);
}

void DLPool::connectFailed(uint32_t ip, uint16_t port) {
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads)) d->connectFailed(ip, port);
}

void DLPool::sharePartialFiles() {
    i4_lock hold(&downloads);
    for (Download* d : LLView<Download>(downloads))
        if (d->getPartialFile()) d->getPartialFile()->shareEntry();
}

void DLPool::removeAll() {
    // Takes from the head until the list is empty, shutting each down before dropping the list's
    // reference.
    while (Download* d = (Download*)downloads.removeAt(0)) {
        d->shutdown();
        d->release();
    }
}

void DLPool::dump() {
    theUI->printLine("\nDLPool:");
    i4_lock hold(&downloads);
    int i = 0;
    for (Download* d : LLView<Download>(downloads))
        theUI->printLine("%d) %s %d", i++, d->getFileName() ? d->getFileName() : "",
                         d->getPriority());
}

namespace {

// The download of the hash with a reference for one call, released at its end.
struct Found {
    // A null hash skips the lookup; the destructor releases whatever was found when the call ends.
    Found(DLPool& pool, const uint8_t* hash) : d(hash ? pool.findByHash(hash) : nullptr) {}
    ~Found() {
        if (d) d->release();
    }
    Download* d;
};

}  // namespace

bool DLPool::PeerAnswer::partialFile(const uint8_t hash[16], uint32_t* size, uint32_t* crumbs) {
    Found f(pool, hash);
    // A download still loading or ended, with no partial file, answers false like an unknown hash.
    if (!f.d || !f.d->getPartialFile()) return false;
    // Either out pointer may be null and is then left alone.
    if (size) *size = f.d->getFileSize();
    if (crumbs) *crumbs = (uint32_t)f.d->crumbCount();
    return true;
}

bool DLPool::PeerAnswer::doneBits(const uint8_t hash[16], bool crumbs, BoolArray* out) {
    Found f(pool, hash);
    // False leaves out untouched.
    if (!f.d || !f.d->getPartialFile() || !out) return false;
    f.d->getPartialFile()->doneBits(crumbs, *out);
    return true;
}

void DLPool::PeerAnswer::gotData(const uint8_t hash[16], uint32_t start, uint32_t end,
                                 const uint8_t* data, Peer* from) {
    Found f(pool, hash);
    if (f.d) f.d->gotData(start, end, data, from);
}

void DLPool::PeerAnswer::noFile(const uint8_t hash[16], Peer* from) {
    Found f(pool, hash);
    if (f.d) f.d->noFile(from);
}

void DLPool::PeerAnswer::gotFileStatus(const uint8_t hash[16], Peer* from, BoolArray* crumbs) {
    Found f(pool, hash);
    if (f.d) f.d->gotFileStatus(from, crumbs);
}

void DLPool::PeerAnswer::gotPartHashes(const uint8_t hash[16], i4_file& payload) {
    Found f(pool, hash);
    if (f.d) f.d->gotPartHashes(payload);
}

void DLPool::PeerAnswer::gotCrumbHashes(const uint8_t hash[16], i4_file& payload, Peer* from) {
    Found f(pool, hash);
    if (f.d) f.d->gotCrumbHashes(payload, from);
}

void DLPool::PeerAnswer::gotFileName(const uint8_t hash[16], const char* name, Peer* from) {
    Found f(pool, hash);
    if (f.d) f.d->gotFileName(name, from);
}

void DLPool::PeerAnswer::partnerAccepted(const uint8_t hash[16], Peer* from) {
    Found f(pool, hash);
    if (f.d) f.d->partnerAccepted(from);
}

void DLPool::PeerAnswer::partnerDenied(const uint8_t hash[16], Peer* from) {
    Found f(pool, hash);
    if (f.d) f.d->partnerDenied(from);
}

void DLPool::PeerAnswer::gotCrumbAvailable(const uint8_t hash[16], Peer* from, uint32_t crumb) {
    Found f(pool, hash);
    if (f.d) f.d->gotCrumbAvailable(from, crumb);
}

void DLPool::PeerAnswer::addSourceFor(const uint8_t hash[16], UserMeta* user, Peer* from) {
    pool.addSourceFor(hash, user, from);
}

void DLPool::PeerAnswer::openSlot(Peer* from) {
    if (!from) return;
    // A slot nobody wants is handed back, and its peer is no longer asked. On a connection
    // that is closing, requests and answers would be lost: the peer grants the slot again
    // on a new one.
    if (theClientPool.contains(from) && !from->isClosing() && !pool.openSlot(from)) {
        from->sendCancelTransfer();
        theSourceList.removeConnection(from);
    }
    // The peer is released on every path past the null check, whether or not a download took the
    // slot.
    from->release("ICLT_SLOT_OPEN");
}

void DLPool::PeerAnswer::queued(Peer* from) {
    pool.queued(from);
}

void DLPool::PeerAnswer::placeInQueue(Peer* from, uint32_t rank) {
    if (!from) return;
    // The rank is recorded against the peer's user before every download hears it.
    theSourceList.setValue(from->getUser(), (int)rank);
    pool.placeInQueue(from, (int)rank);
}
