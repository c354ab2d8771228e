#include "transfer/download/DataSenders.h"

#include <algorithm>
#include <string.h>

#include "meta/UserMeta.h"

DataSenders::Key DataSenders::keyOf(const UserMeta* user) {
    Key key{};
    if (!user) return key;
    static const uint8_t zero[16] = {0};
    if (memcmp(user->hash, zero, 16) != 0) {
        memcpy(key.data(), user->hash, 16);
    } else {
        key[0] = 1;
        memcpy(key.data() + 1, &user->ip, 4);
        memcpy(key.data() + 5, &user->port, 2);
    }
    return key;
}

int DataSenders::senderOf(const Key& key) {
    if (key == Key()) return 0;
    for (size_t i = 1; i < records.size(); i++)
        if (records[i].key == key) return (int)i;
    records.push_back(Record());
    records.back().key = key;
    return (int)records.size() - 1;
}

void DataSenders::wrote(uint32_t start, uint32_t end, const Key& from) {
    if (start >= end) return;
    forget(start, end);
    int sender = senderOf(from);
    // Blocks arrive a few kilobytes at a time: a sender's run of them is one piece.
    auto at = pieces.emplace(start, Piece{end, sender}).first;
    auto next = std::next(at);
    if (next != pieces.end() && next->first == end && next->second.sender == sender) {
        at->second.end = next->second.end;
        pieces.erase(next);
    }
    if (at != pieces.begin()) {
        auto before = std::prev(at);
        if (before->second.end == start && before->second.sender == sender) {
            before->second.end = at->second.end;
            pieces.erase(at);
        }
    }
}

void DataSenders::forget(uint32_t start, uint32_t end) {
    if (start >= end) return;
    auto it = pieces.upper_bound(start);
    if (it != pieces.begin() && std::prev(it)->second.end > start) --it;
    while (it != pieces.end() && it->first < end) {
        uint32_t from = it->first;
        Piece p = it->second;
        it = pieces.erase(it);
        if (from < start) pieces.emplace(from, Piece{start, p.sender});
        if (end < p.end) it = pieces.emplace(end, Piece{p.end, p.sender}).first;
    }
}

std::map<int, std::vector<Gap>> DataSenders::sendersIn(uint32_t start, uint32_t end) const {
    std::map<int, std::vector<Gap>> out;
    if (start >= end) return out;
    uint32_t covered = start;
    auto it = pieces.upper_bound(start);
    if (it != pieces.begin() && std::prev(it)->second.end > start) --it;
    for (; it != pieces.end() && it->first < end; ++it) {
        uint32_t s = std::max(it->first, start), e = std::min(it->second.end, end);
        if (covered < s) out[0].push_back(Gap{covered, s});
        out[it->second.sender].push_back(Gap{s, e});
        covered = e;
    }
    if (covered < end) out[0].push_back(Gap{covered, end});
    return out;
}

void DataSenders::passed(uint32_t start, uint32_t end, bool byPart) {
    for (const auto& s : sendersIn(start, end)) {
        Record& r = records[(size_t)s.first];
        (byPart ? r.partPasses : r.crumbPasses)++;
    }
}

void DataSenders::revokeCrumbPasses() {
    for (Record& r : records) r.crumbPasses = 0;
}

std::vector<Gap> DataSenders::failed(uint32_t start, uint32_t end) {
    std::map<int, std::vector<Gap>> in = sendersIn(start, end);
    std::vector<Gap> out;
    if (in.empty()) return out;
    int worst = 0;
    bool first = true;
    for (const auto& s : in) {
        int st = records[(size_t)s.first].standing();
        if (first || st < worst) worst = st;
        first = false;
    }
    size_t blamed = 0;
    for (const auto& s : in) {
        if (records[(size_t)s.first].standing() != worst) continue;
        blamed++;
        chargeRecord(s.first);
        out.insert(out.end(), s.second.begin(), s.second.end());
    }
    if (blamed == in.size()) out.assign(1, Gap{start, end});
    std::sort(out.begin(), out.end(), [](const Gap& a, const Gap& b) { return a.start < b.start; });
    std::vector<Gap> merged;
    for (const Gap& g : out) {
        if (!merged.empty() && merged.back().end == g.start)
            merged.back().end = g.end;
        else
            merged.push_back(g);
    }
    for (const Gap& g : merged) forget(g.start, g.end);
    return merged;
}

void DataSenders::chargeRecord(int sender) {
    Record& r = records[(size_t)sender];
    r.failures++;
    // Nobody known is never refused: that would refuse every byte a restart kept.
    if (sender != 0 && !r.refused && r.failures >= FAILURES_TO_REFUSE &&
        r.failures > r.crumbPasses + r.partPasses) {
        r.refused = true;
        newlyRefused.push_back(r.key);
    }
}

void DataSenders::charge(const Key& from) {
    if (from != Key()) chargeRecord(senderOf(from));
}

bool DataSenders::refuses(const Key& from) const {
    if (from == Key()) return false;
    for (size_t i = 1; i < records.size(); i++)
        if (records[i].key == from) return records[i].refused;
    return false;
}

std::vector<DataSenders::Key> DataSenders::takeNewlyRefused() {
    std::vector<Key> out;
    out.swap(newlyRefused);
    return out;
}
