// Good and bad peers fill one download together through what a swarm does to its sources:
// ranges asked and sent block by block, queues, lost and new connections, new file statuses
// and crumb notices, faster peers taking over slower ones' ranges, peers that drop the file.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../SourceTestSupport.h"
#include "core/CoreOptions.h"
#include "i4min/file/i4_ram_file_class.h"
#include "i4min/memory/i4_memory.h"
#include "support/CapturedUI.h"

using namespace sourcetest;

namespace {

// A peer of the swarm: it sends, block by block and in order, every range of a 71 that its
// previous 71 did not hold, as the right bytes, inverted or random.
struct SwarmPeer {
    enum Kind { GOOD, INVERTS, RANDOM };
    TestPeer* connection;
    Kind kind;
    std::set<std::pair<uint32_t, uint32_t>> lastAsked;
    std::deque<std::pair<uint32_t, uint32_t>> toSend;

    void takeRequests() {
        uint32_t starts[3], ends[3];
        if (!connection->lastRanges(starts, ends)) return;
        std::set<std::pair<uint32_t, uint32_t>> asked;
        for (int i = 0; i < 3; i++)
            if (ends[i]) asked.insert({starts[i], ends[i]});
        for (const auto& r : asked)
            if (!lastAsked.count(r)) toSend.push_back(r);
        lastAsked = asked;
    }
    void forget() {
        toSend.clear();
        lastAsked.clear();
    }
};

struct Swarm : SourceFixture {
    // One walk: the given number of steps of anything, then as many in which the peers only
    // send, while time passes and every peer comes back and has a slot to give every few
    // steps. Whether the file was whole at the end.
    bool walk(bool crumbHashes, uint32_t seed, int steps);
    // A download of the file the record describes, started without its hash sets and
    // downloading; the caller releases it.
    Download* started(FileMeta* full);
    // The file's hash sets, as the peer's answer to a request for them.
    void hashSetsFrom(Download* d, FileMeta* full, TestPeer* p);
    // A download of the content with the peer as its one source, which has brought the
    // file's hash sets; the caller releases it.
    Download* fromOnePeer(const std::vector<uint8_t>& content, const char* name, TestPeer* p);
};

Download* Swarm::started(FileMeta* full) {
    FileMeta bare;
    bare.setName(full->getName());
    bare.setFileSize(full->getFileSize());
    bare.setFileHash(full->getFileHash());
    theDLPool.run(500);  // the gate open
    Download* d = new Download;
    d->addRef();
    EXPECT_TRUE(d->startNew(&bare));
    d->tick(10);
    return d;
}

void Swarm::hashSetsFrom(Download* d, FileMeta* full, TestPeer* p) {
    i4_ram_file_class sets(nullptr, 0, 4096);
    full->writeHashSets(sets);
    std::vector<uint8_t> bytes((uint8_t*)sets.get_buffer(),
                               (uint8_t*)sets.get_buffer() + sets.size());
    i4_free(sets.get_buffer());
    i4_ram_file_class in(bytes.data(), (int32_t)bytes.size(), 0);
    d->gotCrumbHashes(in, p);
}

Download* Swarm::fromOnePeer(const std::vector<uint8_t>& content, const char* name, TestPeer* p) {
    std::unique_ptr<FileMeta> full(recordOf(content, name, dirs.root.path));
    Download* d = started(full.get());
    d->addSource(p->getUser(), p);
    EXPECT_TRUE(sourceOf(d, p)->requestHashes());
    hashSetsFrom(d, full.get(), p);
    return d;
}

bool Swarm::walk(bool crumbHashes, uint32_t seed, int steps) {
    CapturedUI ui;
    ui.gateway.setVerbose(true);
    // The client draws ranges and places in its lists from rand(): seeded here too, a walk
    // takes the same path every run, whatever ran before it.
    srand(seed);
    std::mt19937 rng(seed);
    const uint32_t size = 7 * CRUMB + 12345;
    std::vector<uint8_t> content = randomBytes(size, seed);
    std::unique_ptr<FileMeta> full(recordOf(content, "swarm.bin", dirs.root.path));
    Download* d = started(full.get());
    std::vector<SwarmPeer> swarm;
    for (SwarmPeer::Kind kind :
         {SwarmPeer::GOOD, SwarmPeer::INVERTS, SwarmPeer::RANDOM, SwarmPeer::GOOD}) {
        swarm.push_back(SwarmPeer{peer((uint8_t)(0x51 + swarm.size())), kind, {}, {}});
        d->addSource(swarm.back().connection->getUser(), swarm.back().connection);
    }
    if (crumbHashes) {
        for (FileSourceInterface* s : LLView<FileSourceInterface>(d->getSources()))
            if (s->isSameUser(swarm[0].connection->getUser())) s->requestHashes();
        hashSetsFrom(d, full.get(), swarm[0].connection);
    }
    for (SwarmPeer& p : swarm) d->openSlot(p.connection);
    PartialFile* file = d->getPartialFile();
    for (int step = 0; step < 2 * steps && !file->isEmpty(); step++) {
        std::vector<SwarmPeer*> sending;
        for (SwarmPeer& p : swarm) {
            p.takeRequests();
            if (!p.toSend.empty()) sending.push_back(&p);
        }
        bool calm = step >= steps;
        if (calm && (sending.empty() || step % 20 == 0)) {
            // Time passes, the peers that left come back, every one holds the whole file and
            // has a slot to give.
            BoolArray whole((uint32_t)d->crumbCount());
            whole.fill(1);
            for (SwarmPeer& p : swarm) {
                d->newPeer(p.connection);
                d->gotFileStatus(p.connection, &whole);
            }
            d->tick(1000);
            for (SwarmPeer& p : swarm) d->openSlot(p.connection);
            continue;
        }
        SwarmPeer& p = calm ? *sending[rng() % sending.size()] : swarm[rng() % swarm.size()];
        std::string did;
        switch (calm ? 99 : rng() % 25) {
        case 0:
            did = "queued";
            d->queued(p.connection);
            p.forget();
            break;
        case 1:
            did = "slot";
            d->openSlot(p.connection);
            break;
        case 2: {
            did = "status";
            BoolArray held((uint32_t)d->crumbCount());
            for (uint32_t c = 0; c < held.size(); c++) held.set(c, rng() % 4 != 0);
            d->gotFileStatus(p.connection, &held);
            break;
        }
        case 3:
            did = "crumb notice";
            d->gotCrumbAvailable(p.connection, rng() % (uint32_t)d->crumbCount());
            break;
        case 4:
            did = "tick";
            d->tick(100);
            break;
        case 5:
            did = "closed";
            d->peerClosed(p.connection);
            p.forget();
            break;
        case 6:
            did = "new connection";
            d->newPeer(p.connection);
            break;
        case 7:
            did = "rate";
            p.connection->setRate((double)(rng() % 5000) / 10.0);
            break;
        case 8:
            did = "no file";
            if (rng() % 8 == 0) d->noFile(p.connection);
            break;
        case 9:
            did = "found again";
            d->addSource(p.connection->getUser(), p.connection);
            d->tick(1);
            break;
        default: {
            if (p.toSend.empty()) continue;
            auto& range = p.toSend.front();
            uint32_t start = range.first;
            uint32_t end = std::min(range.second, start + 1 + (uint32_t)(rng() % 60000));
            std::vector<uint8_t> bytes(content.begin() + start, content.begin() + end);
            for (uint8_t& b : bytes)
                b = p.kind == SwarmPeer::INVERTS  ? (uint8_t)~b
                    : p.kind == SwarmPeer::RANDOM ? (uint8_t)rng()
                                                  : b;
            range.first = end;
            if (range.first == range.second) p.toSend.pop_front();
            did = "block " + std::to_string(start) + "-" + std::to_string(end);
            d->gotData(start, end, bytes.data(), p.connection);
        }
        }
        // A range given back twice, or that came from elsewhere meanwhile, is no loss; a
        // missing byte that nobody holds asked and the crumb map does not list is one.
        std::string lost = unlistedGaps(d);
        if (!lost.empty()) {
            ADD_FAILURE() << "step " << step << " (" << did << ") left unasked: " << lost;
            break;
        }
        std::string off = weightsOff(d);
        if (!off.empty()) {
            ADD_FAILURE() << "step " << step << " (" << did << ") crumb weights " << off;
            break;
        }
    }
    bool whole = file->isEmpty();
    // A refused peer gets no source again; a good one always does.
    d->tick(1);
    for (SwarmPeer& p : swarm) {
        if (p.kind != SwarmPeer::GOOD) continue;
        d->addSource(p.connection->getUser(), p.connection);
        EXPECT_NE(nullptr, sourceOf(d, p.connection)) << "a good peer was refused";
    }
    EXPECT_EQ(std::string::npos, ui.text().find("DLProgress::")) << "a weight fell below none";
    d->cancel();
    d->release();
    dirs.posted.drain();
    return whole;
}

// Whatever a check throws away is listed in the crumb map or asked of a source, each crumb's
// weight is the sum of its sources' weights, and no good peer is refused; with crumb hashes
// the file completes.
TEST_F(Swarm, ThrownAwayRangesAreAskedAgainWeightsStayTrueAndGoodPeersStay) {
    bool savedStyle = theCoreOptions.partstyle;
    for (bool oneFile : {false, true})
        for (bool crumbHashes : {true, false})
            for (uint32_t seed : {3u, 6u}) {
                SCOPED_TRACE(std::string(oneFile ? "one file" : "a file per part") +
                             (crumbHashes ? ", crumb hashes" : ", part hash only") + ", seed " +
                             std::to_string(seed));
                theCoreOptions.partstyle = oneFile;
                bool whole = walk(crumbHashes, seed, 2000);
                if (crumbHashes) {
                    EXPECT_TRUE(whole);
                }
            }
    theCoreOptions.partstyle = savedStyle;
}

// A peer that sends a range whose bytes then fail their crumb is asked for them again: not as
// the same pair, which a peer that has just answered it may take for a repeat that crossed its
// data and drop, but in two halves. From that peer alone the file completes.
TEST_F(Swarm, ARangeThrownAwayAsItArrivesIsAskedOfItsPeerInAnotherShape) {
    CapturedUI ui;
    const uint32_t half = CRUMB / 2;
    std::vector<uint8_t> content = randomBytes(2 * CRUMB, 26);
    std::vector<uint8_t> spoilt = content;
    spoilt[CRUMB + 10] ^= 1;
    TestPeer* p = peer(0x61);
    Download* d = fromOnePeer(content, "again.bin", p);
    // Crumb 0 and the second half of crumb 1 come from elsewhere, good: only the first half of
    // crumb 1 is left to ask.
    d->writeData(content.data(), 0, CRUMB);
    d->writeData(content.data() + CRUMB + half, CRUMB + half, 2 * CRUMB);
    ASSERT_TRUE(d->openSlot(p));
    uint32_t starts[3], ends[3];
    ASSERT_TRUE(p->lastRanges(starts, ends));
    ASSERT_EQ(CRUMB, starts[0]);
    ASSERT_EQ(CRUMB + half, ends[0]);

    d->gotData(CRUMB, CRUMB + half, spoilt.data() + CRUMB, p);
    ASSERT_TRUE(d->getPartialFile()->overlaps(CRUMB, CRUMB + half)) << "the half was thrown away";
    ASSERT_TRUE(p->lastRanges(starts, ends)) << "asked again";
    auto pair = [](uint32_t start, uint32_t end) {
        return "[" + std::to_string(start) + "," + std::to_string(end) + ")";
    };
    std::string asked;
    for (int i = 0; i < 3; i++)
        if (ends[i]) asked += pair(starts[i], ends[i]);
    EXPECT_EQ(pair(CRUMB, CRUMB + half / 2) + pair(CRUMB + half / 2, CRUMB + half), asked)
        << "not as the pair just answered";
    EXPECT_EQ("", unlistedGaps(d));

    // The peer sends what it is asked, right this time.
    d->gotData(CRUMB, CRUMB + half, content.data() + CRUMB, p);
    EXPECT_TRUE(d->getPartialFile()->isEmpty());
    d->cancel();
    d->release();
    dirs.posted.drain();
}

// A peer sends the ranges in the order it was asked for them, each new pair of a 71 after
// those of the 71s before. The second half of the first crumb asked fails its check while
// two later ranges are on their way: the crumb is asked again behind them, and no 71 asks
// for a range whose bytes are all in, however the check and the peer's order fall.
TEST_F(Swarm, AFailedCrumbIsAskedAgainBehindTheRangesOnTheirWay) {
    const uint32_t half = CRUMB / 2, block = 40960;
    const uint32_t size = 4 * CRUMB;
    std::vector<uint8_t> content = randomBytes(size, 31);
    TestPeer* p = peer(0x62);
    Download* d = fromOnePeer(content, "order.bin", p);
    ASSERT_TRUE(d->openSlot(p));

    PartialFile* file = d->getPartialFile();
    std::set<std::pair<uint32_t, uint32_t>> lastAsked;
    std::deque<std::pair<uint32_t, uint32_t>> toSend;
    uint32_t spoilAt = size, sent = 0;
    std::string askedWhole;
    // Takes the last 71, if one was sent: each new pair goes to the end of what is to send.
    auto takeRequest = [&]() {
        uint32_t starts[3], ends[3];
        if (!p->lastRanges(starts, ends)) return;
        std::set<std::pair<uint32_t, uint32_t>> asked;
        for (int i = 0; i < 3; i++) {
            if (!ends[i]) continue;
            asked.insert({starts[i], ends[i]});
            if (!lastAsked.count({starts[i], ends[i]})) toSend.push_back({starts[i], ends[i]});
            if (!file->overlaps(starts[i], ends[i]))
                askedWhole +=
                    "[" + std::to_string(starts[i]) + "," + std::to_string(ends[i]) + ") ";
        }
        lastAsked = asked;
        // A byte of the second half of the first crumb asked goes wrong, once.
        if (spoilAt == size) spoilAt = starts[0] / CRUMB * CRUMB + half + 10;
    };
    takeRequest();
    ASSERT_EQ(3u, toSend.size()) << "the first request";
    for (int steps = 0; !toSend.empty() && steps < 1000; steps++) {
        std::pair<uint32_t, uint32_t> r = toSend.front();
        toSend.pop_front();
        for (uint32_t at = r.first; at < r.second; at += block) {
            uint32_t stop = std::min(r.second, at + block);
            std::vector<uint8_t> bytes(content.begin() + at, content.begin() + stop);
            if (at <= spoilAt && spoilAt < stop) {
                bytes[spoilAt - at] ^= 1;
                spoilAt = size + 1;
            }
            d->gotData(at, stop, bytes.data(), p);
            sent += stop - at;
            takeRequest();
        }
    }
    EXPECT_EQ(size + 1, spoilAt) << "the spoilt byte was sent";
    EXPECT_EQ("", askedWhole) << "ranges asked again with all their bytes in";
    EXPECT_TRUE(file->isEmpty()) << "the file completes";
    EXPECT_EQ(size + CRUMB, sent) << "only the failed crumb came twice";
    d->cancel();
    d->release();
    dirs.posted.drain();
}

// A sender refused for bad data is asked for nothing while its refusal lasts, also when its
// peer connects again and gives a slot before the next tick drops its source. Asked, it would
// hold ranges whose bytes are thrown away as they come, and the good peer, finding every
// missing byte asked of someone, would wait with nothing to ask. From the good peer alone the
// file completes.
TEST_F(Swarm, ASenderRefusedForBadDataIsAskedNothingWhenItsPeerComesBack) {
    CapturedUI ui;
    std::vector<uint8_t> content = randomBytes(4 * CRUMB, 27);
    std::vector<uint8_t> spoilt = content;
    for (uint32_t at = 10; at < 4 * CRUMB; at += CRUMB) spoilt[at] ^= 1;
    TestPeer* good = peer(0x62);
    TestPeer* bad = peer(0x63);
    Download* d = fromOnePeer(content, "refused.bin", good);
    d->addSource(bad->getUser(), bad);
    // Three crumbs that fail with its bytes alone refuse it.
    for (uint32_t c : {0u, 2u, 3u})
        d->gotData(c * CRUMB, (c + 1) * CRUMB, spoilt.data() + c * CRUMB, bad);
    ASSERT_NE(nullptr, sourceOf(d, bad));
    ASSERT_EQ(FileSourceState::BAD_SOURCE, sourceOf(d, bad)->getStatus());
    BoolArray whole(4);
    whole.fill(1);
    for (TestPeer* p : {bad, good}) {
        d->newPeer(p);
        d->gotFileStatus(p, &whole);
        d->openSlot(p);
    }
    uint32_t starts[3], ends[3];
    EXPECT_FALSE(bad->lastRanges(starts, ends)) << "the refused sender was asked for ranges";
    d->tick(1);
    EXPECT_EQ(nullptr, sourceOf(d, bad)) << "the refused sender's source stayed";
    PartialFile* file = d->getPartialFile();
    for (int round = 0; round < 100 && !file->isEmpty(); round++) {
        if (!good->lastRanges(starts, ends)) {
            // Nothing asked: time passes and the good peer gives a slot again.
            d->tick(1000);
            d->newPeer(good);
            d->openSlot(good);
            continue;
        }
        for (int i = 0; i < 3; i++)
            if (ends[i]) d->gotData(starts[i], ends[i], content.data() + starts[i], good);
    }
    EXPECT_TRUE(file->isEmpty()) << "the good peer was not asked for the missing bytes";
    d->cancel();
    d->release();
    dirs.posted.drain();
}

}  // namespace
