// The core task thread, under the lock of the download whose sources it indexes.
//
// What lets a download take one more source without a walk of its list: the list's nodes,
// for a place at random or the place of a source that gives way; each listed source under
// the keys of its user (the address, and the user hash when there is one), so that the same
// user is found at once; and the sources that may give way to a new one, in the order they
// do. These hold only while nothing but the adding of sources has changed the list, a listed
// user or a source's state since they were built; the download builds them again when
// anything else may have.
//
// What it keeps of each source from one build to the next (when it was listed, since when
// it has been out of reach) lasts until the source leaves the list: the download tells it
// of every source it deletes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <unordered_map>
#include <vector>

class FileSourceInterface;
class LL;
class UserMeta;
struct LLNode;

class SourceIndex {
public:
    // Forgets the places, keys and spares it held and takes in the list as it is now.
    void build(const LL& list);
    // The listed source of the same user (as FileSourceInterface::isSameUser has it), or null.
    FileSourceInterface* find(UserMeta* user) const;
    // Appends the source, listed at now, and swaps it with the one at a place taken at
    // random, its own included: a list in random order stays in random order, and the
    // displaced source, not the new one, goes to the end.
    void add(LL& list, FileSourceInterface* source, int64_t now);
    // The source that gives its place to a new one when the list is full: a refused one
    // first (it leaves at the next tick anyway), then the one out of reach the longest.
    // Out of reach is gone, or unasked again since it went (its back-off ran out, or a
    // server named it once more) without a connection meanwhile. Null when none is.
    FileSourceInterface* spare();
    // The source takes the list place of the spare (as spare gave it), listed at now; the
    // spare leaves the index, and the caller deletes it.
    void replace(FileSourceInterface* spare, FileSourceInterface* source, int64_t now);
    // What the download's tick saw of a listed source: out of reach since now when it is
    // first seen gone or refused; within reach again once it gets further than connecting
    // or asking for partnership.
    void noteStatus(FileSourceInterface* source, int64_t now);
    // The source left the list.
    void forget(FileSourceInterface* source);
    // The listed sources in the order they are asked to connect: those never out of reach
    // first, the last listed before the earlier ones, then those out of reach. A live
    // source named after hundreds of dead ones is asked before the ones not yet tried, and
    // dead ones named again stay behind it. Sources listed at the same moment (one server
    // answer) keep their random list order.
    void connectOrder(const LL& list, std::vector<FileSourceInterface*>& out) const;
    int count() const { return (int)nodes.size(); }

private:
    // Who a user is: the address for a high id; a low id is only known through its server.
    struct Address {
        uint32_t ip, port, serverIp, serverPort;
        bool operator==(const Address& o) const {
            return ip == o.ip && port == o.port && serverIp == o.serverIp &&
                   serverPort == o.serverPort;
        }
    };
    struct UserHash {
        uint8_t bytes[16];
        bool operator==(const UserHash& o) const;
    };
    struct Hasher {
        size_t operator()(const Address& a) const;
        size_t operator()(const UserHash& h) const;
    };
    enum : int64_t { IN_REACH = -1 };
    struct Marks {
        int64_t listedAt = 0;
        int64_t goneSince = IN_REACH;
        size_t place = 0;  // in nodes, as of the last build or add
    };
    // A source in an order: by rank first, then by key.
    struct Ranked {
        int rank;
        int64_t key;
        FileSourceInterface* source;
        bool operator<(const Ranked& o) const {
            return rank != o.rank ? rank < o.rank : key < o.key;
        }
    };

    static Address addressOf(const UserMeta& user);
    // False for a user without a hash, who is known by the address alone.
    static bool hashOf(const UserMeta& user, UserHash& out);
    void keep(FileSourceInterface* source);
    // Drops the keys that lead to the source.
    void unkeep(FileSourceInterface* source);
    // Whether the source may give its place to a new one now.
    bool givesWay(FileSourceInterface* source) const;

    std::vector<LLNode*> nodes;
    // The first source listed under each key: a later one under the same key is found as
    // readily through it.
    std::unordered_map<Address, FileSourceInterface*, Hasher> byAddress;
    std::unordered_map<UserHash, FileSourceInterface*, Hasher> byHash;
    std::unordered_map<FileSourceInterface*, Marks> marks;
    // Those that gave way at the last build, in the order they give their places; the ones
    // before next have given theirs or no longer may.
    std::vector<FileSourceInterface*> spares;
    size_t next = 0;
};
