// The core task thread only: the list has no lock.
#pragma once

#include <cstdint>
#include <functional>

#include "util/LL.h"

class Peer;
class SourceListEntry;
class UserMeta;

// The peers sent an upload request (opcode 84) in the last 20 minutes, one entry per peer and
// file, with the queue rank each reported. It keeps the client from asking a peer for a file
// again and again, and lets a source go straight to waiting in the peer's queue. Each file is
// asked for itself: the peer keeps a place per file, and a place asked for one file is no
// place for another.
class SourceList {
public:
    // An entry is found until the clock is this far past its time.
    static constexpr int64_t VALID_MS = 1200000;

    SourceList();
    // Deletes every entry.
    ~SourceList();

    // Sends 84 for the file unless the peer was asked for it recently, and remembers that.
    void askForUpload(Peer* connection, const uint8_t fileHash[16]);
    // The user's entry for the file, or its first for any file when none is given; expired
    // entries met on the way are deleted.
    SourceListEntry* find(UserMeta* user, const uint8_t* fileHash = nullptr);
    // A rank names no file: every entry of the user takes it.
    void setValue(UserMeta* user, int value);
    SourceListEntry* findByHash(const uint8_t userHash[16]);
    // The entry of that file, or every entry of the user when no file is given.
    void removeConnection(Peer* connection, const uint8_t* fileHash = nullptr);
    void remove(UserMeta* user, const uint8_t* fileHash = nullptr);
    // Every entry of the address: the peer could not be reached at all.
    void removeIpPort(uint32_t ip, uint16_t port);
    void removeIpServer(uint32_t serverIp, uint32_t clientId);
    void clear();
    int count() const { return entries.count(); }

private:
    SourceList(const SourceList&) = delete;
    SourceList& operator=(const SourceList&) = delete;

    typedef std::function<bool(SourceListEntry&)> Match;
    SourceListEntry* first(const Match& match);
    // Unlinks and deletes every entry that matches.
    void eraseAll(const Match& match);
    // Unlinks and deletes; nothing for null.
    void erase(SourceListEntry* entry);
    static Match of(UserMeta* user, const uint8_t* fileHash);

    LL entries;  // owned
};

extern SourceList theSourceList;
