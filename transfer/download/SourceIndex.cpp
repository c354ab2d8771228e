#include "transfer/download/SourceIndex.h"

#include <string.h>
#include <utility>

#include "i4min/threads/linux/i4_random.h"
#include "meta/UserMeta.h"
#include "transfer/source/FileSourceInterface.h"
#include "util/LL.h"

namespace {

size_t mix(size_t seed, uint32_t v) {
    return seed ^ (v + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

}  // namespace

bool SourceIndex::UserHash::operator==(const UserHash& o) const {
    return memcmp(bytes, o.bytes, sizeof bytes) == 0;
}

size_t SourceIndex::Hasher::operator()(const Address& a) const {
    return mix(mix(mix(mix(0, a.ip), a.port), a.serverIp), a.serverPort);
}

size_t SourceIndex::Hasher::operator()(const UserHash& h) const {
    size_t seed = 0;
    for (int i = 0; i < 16; i += 4) {
        uint32_t word;
        memcpy(&word, h.bytes + i, 4);
        seed = mix(seed, word);
    }
    return seed;
}

SourceIndex::Address SourceIndex::addressOf(const UserMeta& user) {
    if (UserMeta::isLowId(user.ip)) return {user.ip, user.port, user.serverIp, user.serverPort};
    return {user.ip, user.port, 0, 0};
}

bool SourceIndex::hashOf(const UserMeta& user, UserHash& out) {
    static const uint8_t zero[16] = {0};
    if (memcmp(user.hash, zero, 16) == 0) return false;
    memcpy(out.bytes, user.hash, 16);
    return true;
}

void SourceIndex::keep(FileSourceInterface* source) {
    // A source without a user record (an HTTP address) is the same as no user.
    UserMeta* user = source->getUserMeta();
    if (!user) return;
    byAddress.emplace(addressOf(*user), source);
    UserHash h;
    if (hashOf(*user, h)) byHash.emplace(h, source);
}

void SourceIndex::build(const LL& list) {
    nodes.clear();
    byAddress.clear();
    byHash.clear();
    for (LLNode* cursor = nullptr; void* item = LL::next(&list, &cursor);) {
        nodes.push_back(cursor);
        keep(static_cast<FileSourceInterface*>(item));
    }
}

FileSourceInterface* SourceIndex::find(UserMeta* user) const {
    if (!user) return nullptr;
    auto a = byAddress.find(addressOf(*user));
    if (a != byAddress.end() && a->second->isSameUser(user)) return a->second;
    UserHash h;
    if (!hashOf(*user, h)) return nullptr;
    auto b = byHash.find(h);
    if (b != byHash.end() && b->second->isSameUser(user)) return b->second;
    return nullptr;
}

void SourceIndex::add(LL& list, FileSourceInterface* source) {
    LLNode* node = list.append(source);
    if (!node) return;
    nodes.push_back(node);
    keep(source);
    // The nodes are kept in no particular order, but each stands at its own place in the
    // list, so a node at random is a place at random.
    LLNode* other = nodes[(size_t)i4_random((int)nodes.size())];
    std::swap(other->item, node->item);
}
