/*
 * Keeps up to SLOTS partner sources as raw pointers, plus a count of only those slots whose source
 * belongs to the highest download. setHighest recounts when that download changes, and vacate and
 * addPartner keep the count in step. Eviction by addPartner or dropLowest clears keep on the
 * connection, tells the source partnerEnded and removes the peer from the uploads' waiting
 * partners through serviceRecord. acceptPartner answers a peer's partner request by handing it to
 * the matching download.
 */
#include "transfer/source/PartnerManager.h"

#include "core/UIGateway.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/peer/Peer.h"
#include "transfer/peer/PeerUploads.h"
#include "transfer/source/FileSource.h"
#include "util/UniqueID.h"

PartnerManager thePartnerManager;

// serviceRecord starts at the record from before the start and stays there until useServices
// replaces it.
PartnerManager::PartnerManager()
    : downloadAnswer(*this), peerAnswer(*this), serviceRecord(&TransferServices::beforeStart()) {
    clear();
}

void PartnerManager::clear() {
    highest = nullptr;
    for (FileSource*& p : partners) p = nullptr;
    count = 0;
}

bool PartnerManager::ofHighest(FileSource* source) const {
    return source && highest && source->getDownload() == highest;
}

// The count is rebuilt from the slots. For example, if two of four slots hold sources of the new
// download, count becomes 2.
void PartnerManager::setHighest(Download* download) {
    if (download == highest) return;
    highest = download;
    count = 0;
    for (FileSource* p : partners)
        if (ofHighest(p)) count++;
}

bool PartnerManager::hasRoom() {
    return count < SLOTS;
}

// The rank is the source's current speed. A null source logs an error and ranks as -1.
double PartnerManager::getRank(FileSource* source) {
    if (!source) {
        theUI->printLine("ERROR: PartnerManager::getRank(NULL)");
        return -1.0;
    }
    return source->getSpeed();
}

// This is true while the highest download's partners leave a slot, for example count 3 of 4.
// Otherwise it is true only when the source outranks some other partner.
bool PartnerManager::wantsPartner(FileSource* source) {
    if (count <= SLOTS - 1) return true;
    double rank = getRank(source);
    for (FileSource* p : partners)
        if (p && p != source && rank > getRank(p)) return true;
    return false;
}

void PartnerManager::vacate(int i) {
    FileSource* p = partners[i];
    if (Peer* c = p->getConnection()) c->setKeep(false);
    if (ofHighest(p)) count--;
    partners[i] = nullptr;
}

// If the source is already a partner, keep is only set again. No slot changes and nothing is
// evicted.
void PartnerManager::addPartner(FileSource* source) {
    if (!source) return;
    for (FileSource* p : partners) {
        if (p == source) {
            if (Peer* c = source->getConnection()) c->setKeep(true);
            return;
        }
    }
    // An empty slot is preferred. Failing that, the first slot held for another download is taken
    // from its partner. When all four belong to the highest download, the source is not added.
    int free = -1;
    for (int i = 0; i < SLOTS && free < 0; i++)
        if (!partners[i]) free = i;
    if (free < 0) {
        for (int i = 0; i < SLOTS && free < 0; i++)
            if (!ofHighest(partners[i])) free = i;
        if (free < 0) return;
        FileSource* evicted = partners[free];
        vacate(free);
        evicted->partnerEnded();
        serviceRecord->uploads->removeWaitingPartner(evicted->getUserMeta());
    }
    partners[free] = source;
    if (ofHighest(source)) count++;
    if (Peer* c = source->getConnection()) c->setKeep(true);
}

// The slot is freed and the uploads are told, but partnerEnded is not called on the source.
void PartnerManager::removePartner(FileSource* source) {
    for (int i = 0; i < SLOTS; i++) {
        if (!source || partners[i] != source) continue;
        vacate(i);
        serviceRecord->uploads->removeWaitingPartner(source->getUserMeta());
        return;
    }
}

// This acts only when the highest download's partners fill every slot.
void PartnerManager::dropLowest() {
    if (count < SLOTS) return;
    // The search starts from the first occupied slot's own rank, not from a fixed ceiling:
    // with every partner above the ceiling the slowest one must still be the one to go.
    int at = -1;
    double lowest = 0;
    for (int i = 0; i < SLOTS; i++) {
        if (!partners[i]) continue;
        double r = getRank(partners[i]);
        // With ranks 5, 3 and 8 in slots 0 to 2, slot 1 is the one picked.
        if (at < 0 || r < lowest) {
            lowest = r;
            at = i;
        }
    }
    if (at < 0) return;
    FileSource* dropped = partners[at];
    vacate(at);
    dropped->partnerEnded();
    serviceRecord->uploads->removeWaitingPartner(dropped->getUserMeta());
}

bool PartnerManager::isPartner(Peer* connection) {
    if (!connection) return false;
    for (FileSource* p : partners)
        if (p && p->getConnection() == connection) return true;
    return false;
}

void PartnerManager::connectionsFor(const uint8_t hash[16], std::vector<Peer*>& out) {
    out.clear();
    for (FileSource* p : partners)
        if (p && p->getConnection() && UniqueID::equals(p->getFileHash(), hash))
            out.push_back(p->getConnection());
}

// The source is told that the partnership ended, but the uploads' waiting partners are not changed
// here.
void PartnerManager::removeByConnection(Peer* connection) {
    if (!connection) return;
    for (int i = 0; i < SLOTS; i++) {
        FileSource* p = partners[i];
        if (!p || p->getConnection() != connection) continue;
        vacate(i);
        p->partnerEnded();
        return;
    }
}

// A user who is already a partner is accepted at once, with no new request. A request for the
// highest download's file needs room among its slots. A request for another known file is refused
// once more than two slots are occupied.
bool PartnerManager::acceptPartner(Peer* connection, const uint8_t hash[16]) {
    if (!connection || !hash) return false;
    for (FileSource* p : partners)
        if (p && p->isSameUser(connection->getUser())) return true;
    if (!highest) return false;
    Download* d = nullptr;
    if (UniqueID::equals(highest->getFileId(), hash)) {
        if (!hasRoom()) return false;
        d = highest;
        // Both branches hold one reference to the download, which the release after
        // gotPartnerRequest drops.
        d->addRef();
    } else {
        d = theDLPool.findByHash(hash);
        if (!d) return false;
        int occupied = 0;
        for (FileSource* p : partners)
            if (p) occupied++;
        if (occupied > 2) {
            d->release();
            return false;
        }
    }
    d->gotPartnerRequest(connection, connection->getUser());
    d->release();
    return true;
}

// An empty slot prints "NULL", and a partner with no user name prints an empty string.
void PartnerManager::dump() {
    theUI->printLine("Partners: ");
    const char* name = highest ? highest->getFileName() : nullptr;
    theUI->printLine("Highest: %s", name ? name : "NULL");
    for (int i = 0; i < SLOTS; i++) {
        const char* user = partners[i] ? partners[i]->getUserName() : nullptr;
        theUI->printLine("%d) %s", i, partners[i] ? (user ? user : "") : "NULL");
    }
}
