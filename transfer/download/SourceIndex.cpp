#include "transfer/download/SourceIndex.h"

#include <algorithm>
#include <string.h>
#include <utility>

#include "i4min/threads/linux/i4_random.h"
#include "meta/UserMeta.h"
#include "transfer/source/FileSourceInterface.h"
#include "transfer/source/FileSourceState.h"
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

void SourceIndex::unkeep(FileSourceInterface* source) {
    UserMeta* user = source->getUserMeta();
    if (!user) return;
    auto a = byAddress.find(addressOf(*user));
    if (a != byAddress.end() && a->second == source) byAddress.erase(a);
    UserHash h;
    if (!hashOf(*user, h)) return;
    auto b = byHash.find(h);
    if (b != byHash.end() && b->second == source) byHash.erase(b);
}

bool SourceIndex::givesWay(FileSourceInterface* source) const {
    int status = source->getStatus();
    if (status == FileSourceState::BAD_SOURCE || status == FileSourceState::GONE) return true;
    if (status != FileSourceState::UNASKED) return false;
    auto m = marks.find(source);
    return m != marks.end() && m->second.goneSince != IN_REACH;
}

void SourceIndex::build(const LL& list) {
    nodes.clear();
    byAddress.clear();
    byHash.clear();
    // Sources that left the list without a word leave their marks behind.
    std::unordered_map<FileSourceInterface*, Marks> listed;
    for (LLNode* cursor = nullptr; void* item = LL::next(&list, &cursor);) {
        auto* source = static_cast<FileSourceInterface*>(item);
        auto old = marks.find(source);
        Marks& m = listed[source];
        if (old != marks.end()) m = old->second;
        m.place = nodes.size();
        nodes.push_back(cursor);
        keep(source);
    }
    marks.swap(listed);
    spares.clear();
    next = 0;
    // Refused ones first, then by the time they went; one that went since the last tick
    // has not been seen going yet and counts as the last to go. Equals keep the list
    // order, which is random.
    std::vector<Ranked> giving;
    for (LLNode* node : nodes) {
        auto* source = static_cast<FileSourceInterface*>(node->item);
        if (!givesWay(source)) continue;
        int64_t since = marks[source].goneSince;
        bool refused = source->getStatus() == FileSourceState::BAD_SOURCE;
        giving.push_back({refused ? 0 : 1, since == IN_REACH ? INT64_MAX : since, source});
    }
    std::stable_sort(giving.begin(), giving.end());
    for (const Ranked& g : giving) spares.push_back(g.source);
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

void SourceIndex::add(LL& list, FileSourceInterface* source, int64_t now) {
    LLNode* node = list.append(source);
    if (!node) return;
    size_t last = nodes.size();
    nodes.push_back(node);
    Marks& m = marks[source];
    m = Marks();
    m.listedAt = now;
    m.place = last;
    keep(source);
    // The nodes are kept in no particular order, but each stands at its own place in the
    // list, so a node at random is a place at random.
    size_t at = (size_t)i4_random((int)nodes.size());
    if (at == last) return;
    auto* other = static_cast<FileSourceInterface*>(nodes[at]->item);
    std::swap(nodes[at]->item, node->item);
    marks[other].place = last;
    m.place = at;
}

FileSourceInterface* SourceIndex::spare() {
    // A spare whose state changed since the build (reached, or connecting again) no longer
    // gives way; the next build takes it up again if it should.
    for (; next < spares.size(); next++)
        if (marks.count(spares[next]) && givesWay(spares[next])) return spares[next];
    return nullptr;
}

void SourceIndex::replace(FileSourceInterface* spare, FileSourceInterface* source, int64_t now) {
    auto old = marks.find(spare);
    if (old == marks.end() || !source) return;
    size_t place = old->second.place;
    marks.erase(old);
    unkeep(spare);
    if (next < spares.size() && spares[next] == spare) next++;
    nodes[place]->item = source;
    Marks& m = marks[source];
    m = Marks();
    m.listedAt = now;
    m.place = place;
    keep(source);
}

void SourceIndex::noteStatus(FileSourceInterface* source, int64_t now) {
    Marks& m = marks[source];
    switch (source->getStatus()) {
    case FileSourceState::GONE:
    case FileSourceState::BAD_SOURCE:
        if (m.goneSince == IN_REACH) m.goneSince = now;
        break;
    // Not reached yet: trying again (asking for partnership connects first) does not make
    // it any less gone.
    case FileSourceState::UNASKED:
    case FileSourceState::WAIT_CONNECTION:
    case FileSourceState::ASKING_PARTNER:
        break;
    default:
        m.goneSince = IN_REACH;
        break;
    }
}

void SourceIndex::forget(FileSourceInterface* source) {
    marks.erase(source);
}

void SourceIndex::connectOrder(const LL& list, std::vector<FileSourceInterface*>& out) const {
    std::vector<Ranked> order;
    for (LLNode* cursor = nullptr; void* item = LL::next(&list, &cursor);) {
        auto* source = static_cast<FileSourceInterface*>(item);
        auto m = marks.find(source);
        if (m == marks.end() || m->second.goneSince == IN_REACH)
            order.push_back({0, m == marks.end() ? 0 : -m->second.listedAt, source});
        else
            order.push_back({1, 0, source});
    }
    // Equals keep the list order, which is random.
    std::stable_sort(order.begin(), order.end());
    out.clear();
    for (const Ranked& o : order) out.push_back(o.source);
}
