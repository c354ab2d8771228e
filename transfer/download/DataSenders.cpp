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

int DataSenders::currentOf(const Key& key) const {
    if (key == Key()) return 0;
    for (size_t i = 1; i < records.size(); i++)
        if (records[i].key == key && !records[i].retired) return (int)i;
    return 0;
}

int DataSenders::senderOf(const Key& key) {
    if (key == Key()) return 0;
    if (int current = currentOf(key)) return current;
    records.push_back(Record());
    records.back().key = key;
    return (int)records.size() - 1;
}

void DataSenders::put(uint32_t start, const Piece& piece) {
    if (start >= piece.end) return;
    forget(start, piece.end);
    // Blocks arrive a few kilobytes at a time: a sender's run of them is one piece.
    auto same = [&piece](const Piece& p) {
        return p.sender == piece.sender && p.survived == piece.survived;
    };
    auto at = pieces.emplace(start, piece).first;
    auto next = std::next(at);
    if (next != pieces.end() && next->first == piece.end && same(next->second)) {
        at->second.end = next->second.end;
        pieces.erase(next);
    }
    if (at != pieces.begin()) {
        auto before = std::prev(at);
        if (before->second.end == start && same(before->second)) {
            before->second.end = at->second.end;
            pieces.erase(at);
        }
    }
}

void DataSenders::wrote(uint32_t start, uint32_t end, const Key& from) {
    put(start, Piece{end, senderOf(from), 0});
}

void DataSenders::forget(uint32_t start, uint32_t end) {
    if (start >= end) return;
    auto it = pieces.upper_bound(start);
    if (it != pieces.begin() && std::prev(it)->second.end > start) --it;
    while (it != pieces.end() && it->first < end) {
        uint32_t from = it->first;
        Piece p = it->second;
        it = pieces.erase(it);
        if (from < start) pieces.emplace(from, Piece{start, p.sender, p.survived});
        if (end < p.end) it = pieces.emplace(end, Piece{p.end, p.sender, p.survived}).first;
    }
}

std::vector<DataSenders::Run> DataSenders::runsIn(uint32_t start, uint32_t end) const {
    std::vector<Run> out;
    if (start >= end) return out;
    uint32_t covered = start;
    auto it = pieces.upper_bound(start);
    if (it != pieces.begin() && std::prev(it)->second.end > start) --it;
    for (; it != pieces.end() && it->first < end; ++it) {
        uint32_t s = std::max(it->first, start), e = std::min(it->second.end, end);
        if (covered < s) out.push_back(Run{covered, Piece{s, 0, 0}});
        out.push_back(Run{s, Piece{e, it->second.sender, it->second.survived}});
        covered = e;
    }
    if (covered < end) out.push_back(Run{covered, Piece{end, 0, 0}});
    return out;
}

void DataSenders::passed(uint32_t start, uint32_t end, bool byPart) {
    std::vector<int> seen;
    for (Run& r : runsIn(start, end)) {
        // Bytes a check vouched for owe nothing for failures they stayed through.
        if (r.piece.survived) {
            r.piece.survived = 0;
            put(r.start, r.piece);
        }
        if (std::find(seen.begin(), seen.end(), r.piece.sender) != seen.end()) continue;
        seen.push_back(r.piece.sender);
        Record& rec = records[(size_t)r.piece.sender];
        (byPart ? rec.partPasses : rec.crumbPasses)++;
    }
}

void DataSenders::revokeCrumbPasses() {
    for (Record& r : records) r.crumbPasses = 0;
}

std::vector<Gap> DataSenders::failed(uint32_t start, uint32_t end) {
    std::vector<Run> runs = runsIn(start, end);
    std::vector<Gap> out;
    if (runs.empty()) return out;
    int mostSurvived = 0, worst = 0;
    bool freshSuspect = false;
    std::vector<int> present;
    for (size_t i = 0; i < runs.size(); i++) {
        const Piece& p = runs[i].piece;
        const Record& rec = records[(size_t)p.sender];
        mostSurvived = std::max(mostSurvived, p.survived);
        if (!p.survived && rec.standing() < 0) freshSuspect = true;
        if (i == 0 || rec.standing() < worst) worst = rec.standing();
        if (std::find(present.begin(), present.end(), p.sender) == present.end())
            present.push_back(p.sender);
    }
    // Bytes that stayed through a failure of this range and fail it again are the likeliest
    // culprits, unless what came since is from a sender whose data failed more often than it
    // passed; otherwise, and among fresh bytes, those of the worst record go.
    bool bySurvival = mostSurvived && !freshSuspect;
    auto blamed = [&](const Piece& p) {
        return bySurvival ? p.survived == mostSurvived
                          : records[(size_t)p.sender].standing() == worst;
    };
    std::vector<int> charged;
    std::vector<Run> kept;
    for (const Run& r : runs) {
        if (!blamed(r.piece)) {
            kept.push_back(r);
            continue;
        }
        if (!out.empty() && out.back().end == r.start)
            out.back().end = r.piece.end;
        else
            out.push_back(Gap{r.start, r.piece.end});
        if (std::find(charged.begin(), charged.end(), r.piece.sender) == charged.end())
            charged.push_back(r.piece.sender);
    }
    // A failure is held against a sender only when it is its own: its bytes were alone in the
    // range, or its record is worse than that of every other sender there. Senders standing
    // alike share the failure, and it costs them their bytes but not their record.
    std::vector<int> own;
    for (int sender : charged) {
        bool worse = true;
        for (int other : present)
            if (other != sender &&
                records[(size_t)other].standing() <= records[(size_t)sender].standing())
                worse = false;
        if (worse) own.push_back(sender);
    }
    for (int sender : own) chargeRecord(sender);
    for (const Gap& g : out) forget(g.start, g.end);
    for (Run& r : kept) {
        r.piece.survived++;
        put(r.start, r.piece);
    }
    return out;
}

void DataSenders::chargeRecord(int sender) {
    Record& r = records[(size_t)sender];
    r.failures++;
    // Nobody known is never refused: that would refuse every byte a restart kept.
    if (sender != 0 && !r.refused && r.failures >= FAILURES_TO_REFUSE && r.failures > r.passes()) {
        r.refused = true;
        newlyRefused.push_back(r.key);
    }
}

void DataSenders::charge(const Key& from) {
    if (from != Key()) chargeRecord(senderOf(from));
}

bool DataSenders::refuses(const Key& from) const {
    int current = currentOf(from);
    return current && records[(size_t)current].refused;
}

void DataSenders::pardon(const Key& from) {
    int current = currentOf(from);
    // Its refusal is what made its record the worst: the bytes it sent before are blamed
    // ahead of its new ones, which therefore count only for themselves.
    if (current && records[(size_t)current].refused) records[(size_t)current].retired = true;
}

std::vector<DataSenders::Key> DataSenders::takeNewlyRefused() {
    std::vector<Key> out;
    out.swap(newlyRefused);
    return out;
}
