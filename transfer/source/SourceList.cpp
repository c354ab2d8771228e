/*
 * Keeps an owned intrusive list of entries for upload requests already sent, one per user and
 * file. Lookups go through first and removals through eraseAll, each driven by a Match predicate,
 * and of builds the usual predicate from a user and an optional file hash. find also deletes that
 * user's expired entries before matching, so askForUpload, which sends only when find comes back
 * empty, resends once an entry has aged out.
 */
#include "transfer/source/SourceList.h"

#include <vector>

#include "core/Core.h"
#include "transfer/peer/Peer.h"
#include "transfer/source/SourceListEntry.h"
#include "util/LLView.h"
#include "util/UniqueID.h"

SourceList theSourceList;

SourceList::SourceList() {}

SourceList::~SourceList() {
    clear();
}

// The entry is unlinked before it is deleted, so the list never holds a freed node.
void SourceList::erase(SourceListEntry* entry) {
    if (!entry) return;
    entries.remove(entry);
    delete entry;
}

// The request goes out first. The entry is then stamped with the core clock, which starts its
// validity window.
void SourceList::askForUpload(Peer* connection, const uint8_t fileHash[16]) {
    if (!connection || !fileHash || find(connection->getUser(), fileHash)) return;
    connection->sendUploadRequest(fileHash);
    entries.append(new SourceListEntry(connection->getUser(), fileHash, theCore.millis()));
}

SourceListEntry* SourceList::first(const Match& match) {
    for (SourceListEntry* e : LLView<SourceListEntry>(entries)) {
        if (match(*e)) return e;
    }
    return nullptr;
}

// Matches are collected during the walk and erased after it, so the list is not changed while it
// is being walked.
void SourceList::eraseAll(const Match& match) {
    std::vector<SourceListEntry*> gone;
    for (SourceListEntry* e : LLView<SourceListEntry>(entries))
        if (match(*e)) gone.push_back(e);
    for (SourceListEntry* e : gone) erase(e);
}

SourceList::Match SourceList::of(UserMeta* user, const uint8_t* fileHash) {
    return [user, fileHash](SourceListEntry& x) {
        return x.user.isSameUser(user) && (!fileHash || UniqueID::equals(x.file, fileHash));
    };
}

SourceListEntry* SourceList::find(UserMeta* user, const uint8_t* fileHash) {
    if (!user) return nullptr;
    int64_t now = theCore.millis();
    // Removes an entry once now - time reaches VALID_MS. For example, an entry asked at 0 is gone
    // at 1200000.
    eraseAll(
        [&](SourceListEntry& x) { return of(user, fileHash)(x) && now - x.time > VALID_MS - 1; });
    return first(of(user, fileHash));
}

void SourceList::setValue(UserMeta* user, int value) {
    // The rank is stored only when the user has a live entry. That check also prunes the user's
    // expired entries.
    if (!find(user)) return;
    for (SourceListEntry* e : LLView<SourceListEntry>(entries))
        if (e->user.isSameUser(user)) e->value = value;
}

SourceListEntry* SourceList::findByHash(const uint8_t userHash[16]) {
    return first(
        [userHash](SourceListEntry& x) { return UniqueID::equals(x.user.hash, userHash); });
}

// This matches on the user hash alone, whereas remove compares users through isSameUser.
void SourceList::removeConnection(Peer* connection, const uint8_t* fileHash) {
    if (!connection) return;
    const uint8_t* userHash = connection->getUser()->hash;
    eraseAll([userHash, fileHash](SourceListEntry& x) {
        return UniqueID::equals(x.user.hash, userHash) &&
               (!fileHash || UniqueID::equals(x.file, fileHash));
    });
}

void SourceList::remove(UserMeta* user, const uint8_t* fileHash) {
    if (!user) return;
    eraseAll(of(user, fileHash));
}

void SourceList::removeIpPort(uint32_t ip, uint16_t port) {
    eraseAll([ip, port](SourceListEntry& x) { return x.user.ip == ip && x.user.port == port; });
}

void SourceList::removeIpServer(uint32_t serverIp, uint32_t clientId) {
    eraseAll([serverIp, clientId](SourceListEntry& x) {
        return x.user.ip == clientId && x.user.serverIp == serverIp;
    });
}

// The list is emptied from the head until removeAt returns null.
void SourceList::clear() {
    while (SourceListEntry* e = static_cast<SourceListEntry*>(entries.removeAt(0))) delete e;
}
