// The core task thread, under the lock of the download whose sources it indexes.
//
// What lets a download take one more source without a walk of its list: the list's nodes,
// for a place at random, and each listed source under the keys of its user (the address,
// and the user hash when there is one), so that the same user is found at once. It holds
// only while nothing but the adding of sources has changed the list or a listed user since
// it was built; the download builds it again when anything else may have.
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
    // Forgets what it held and takes in the list as it is now.
    void build(const LL& list);
    // The listed source of the same user (as FileSourceInterface::isSameUser has it), or null.
    FileSourceInterface* find(UserMeta* user) const;
    // Appends the source and swaps it with the one at a place taken at random, its own
    // included: a list in random order stays in random order, and the displaced source,
    // not the new one, goes to the end.
    void add(LL& list, FileSourceInterface* source);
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

    static Address addressOf(const UserMeta& user);
    // False for a user without a hash, who is known by the address alone.
    static bool hashOf(const UserMeta& user, UserHash& out);
    void keep(FileSourceInterface* source);

    std::vector<LLNode*> nodes;
    // The first source listed under each key: a later one under the same key is found as
    // readily through it.
    std::unordered_map<Address, FileSourceInterface*, Hasher> byAddress;
    std::unordered_map<UserHash, FileSourceInterface*, Hasher> byHash;
};
