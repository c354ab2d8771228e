/*
 * Tests how DLProgress splits a new download's crumbs into gaps, hands ranges to peers, orders
 * crumbs, and takes ranges back. Each test builds a NewDownload, in which a CompPartialFile is
 * tied to one DLProgress map, and then drives the map directly or changes the file's gaps and
 * calls init so the map reads them again. Gap lists are compared as text, so a failure prints the
 * whole list.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "../DownloadTestSupport.h"
#include "i4min/threads/linux/i4_random.h"
#include "meta/FileParts.h"
#include "support/CapturedUI.h"
#include "transfer/download/CompPartialFile.h"
#include "transfer/download/DLProgress.h"
#include "util/BoolArray.h"

namespace {

// Crumb size in bytes; HALF is the piece size a whole crumb is split into, 243200.
const uint32_t CRUMB = 486400;
const uint32_t HALF = CRUMB / 2;

// Renders gaps as half-open "[start,end)" pairs in list order, so a comparison checks both the
// ranges and their order.
std::string text(const std::vector<Gap>& gaps) {
    std::string s;
    for (const Gap& g : gaps)
        s += "[" + std::to_string(g.start) + "," + std::to_string(g.end) + ")";
    return s;
}

// A new download of the given size with its crumb map; no data on disk.
struct NewDownload {
    // setProgress comes before create so the map is filled as the file is made; a 1000000-byte
    // size gives three crumbs, the last one 27200 bytes.
    explicit NewDownload(uint32_t size) {
        FileMeta record;
        record.setName("x.bin");
        record.setFileSize(size);
        file = new CompPartialFile();
        file->addRef();
        file->setProgress(&map);
        EXPECT_TRUE(file->create(&record));
    }
    // Runs before the members are destroyed, so the file is released while the map it points to
    // still exists.
    ~NewDownload() { file->release(); }
    // A peer bitmap with one bit per crumb, set only for the listed crumbs.
    BoolArray only(std::initializer_list<int> crumbs) {
        BoolArray b((uint32_t)map.crumbCount());
        b.fill(0);
        for (int c : crumbs) b.set((uint32_t)c, 1);
        return b;
    }
    TransferDirs dirs;
    DLProgress map;
    CompPartialFile* file;
};

// Full crumbs hold two gaps of HALF each; the short last crumb [972800,1000000) stays one gap.
TEST(DLProgress, NewDownloadSplitsWholeCrumbsInHalves) {
    NewDownload d(1000000);
    ASSERT_EQ(3, d.map.crumbCount());
    EXPECT_EQ(text({{0, HALF}, {HALF, CRUMB}}), text(d.map.crumbGaps(0)));
    EXPECT_EQ(text({{CRUMB, CRUMB + HALF}, {CRUMB + HALF, 2 * CRUMB}}), text(d.map.crumbGaps(1)));
    EXPECT_EQ(text({{2 * CRUMB, 1000000}}), text(d.map.crumbGaps(2)));
    for (int c = 0; c < 3; c++) EXPECT_EQ(0, d.map.getWeight(c));
}

// With no length limit the first gap of crumb 1, [486400,729600), is taken whole.
TEST(DLProgress, NextRangeTakesTheFirstGapOfAHeldCrumb) {
    {
        NewDownload d(1000000);
        BoolArray peer = d.only({1});
        uint32_t s = 0, e = 0;
        ASSERT_TRUE(d.map.nextRange(&peer, s, e, 0));
        EXPECT_EQ(CRUMB, s);
        EXPECT_EQ(729600u, e);
    }
    NewDownload d(1000000);
    BoolArray peer = d.only({1});
    uint32_t s = 0, e = 0;
    // A limit of 184320 cuts the range at 486400+184320=670720, and the rest [670720,729600) goes
    // back to the front of the crumb's list.
    ASSERT_TRUE(d.map.nextRange(&peer, s, e, 184320));
    EXPECT_EQ(CRUMB, s);
    EXPECT_EQ(670720u, e);
    EXPECT_EQ(text({{670720, 729600}, {729600, 2 * CRUMB}}), text(d.map.crumbGaps(1)));
}

TEST(DLProgress, LeastAvailableComesFirstWhateverTheShuffle) {
    // Twenty shuffles, each with weights 2, 0 and 1 on crumbs 0, 1 and 2, must all give the order
    // 1, 2, 0.
    for (int round = 0; round < 20; round++) {
        NewDownload d(3 * CRUMB);
        d.map.shuffle();
        BoolArray c0 = d.only({0}), c2 = d.only({2});
        d.map.changeWeight(&c0, 2);
        d.map.changeWeight(&c2, 1);
        EXPECT_EQ((std::vector<int>{1, 2, 0}), d.map.preferred());
    }
}

TEST(DLProgress, NearerCompletionComesFirstAmongEquals) {
    NewDownload d(2 * CRUMB);
    // Crumb 1 misses 10,000 bytes, crumb 0 misses 300,000.
    d.file->fill(0, CRUMB - 300000);
    d.file->fill(CRUMB, 2 * CRUMB - 10000);
    // init reads the filled file, so both crumbs have weight 0 and only the missing bytes decide
    // the order.
    d.map.init(d.file);
    EXPECT_EQ((std::vector<int>{1, 0}), d.map.preferred());
    // compare gives -1 when its first crumb is preferred.
    EXPECT_EQ(-1, d.map.compare(1, 0));
    EXPECT_EQ(1, d.map.compare(0, 1));
}

TEST(DLProgress, WeightsNeverFallBelowZero) {
    CapturedUI ui;
    NewDownload d(2 * CRUMB);
    BoolArray c0 = d.only({0});
    // A drop below zero leaves the weight at 0 and is reported only when the console is verbose.
    d.map.changeWeight(&c0, -1);
    EXPECT_EQ(0, d.map.getWeight(0));
    EXPECT_EQ("", ui.text()) << "a slip of the count is no news for the console";
    ui.gateway.setVerbose(true);
    d.map.changeWeight(&c0, -1);
    EXPECT_EQ(0, d.map.getWeight(0));
    EXPECT_EQ("DLProgress::changeWeight\n", ui.text());
    // The wrong number of bits changes nothing.
    BoolArray wrong(5);
    wrong.fill(1);
    // A five-bit map fits no crumb count here, so crumb 1 keeps weight 0.
    d.map.changeWeight(&wrong, 3);
    EXPECT_EQ(0, d.map.getWeight(1));
}

TEST(DLProgress, DoneCrumbsAreNeverHandedOut) {
    CapturedUI ui;
    NewDownload d(3 * CRUMB);
    // A finished crumb gets weight -1 and is skipped by nextRange even when the peer holds it.
    d.map.gotCrumb(1);
    EXPECT_EQ(-1, d.map.getWeight(1));
    BoolArray peer = d.only({1});
    uint32_t s, e;
    EXPECT_FALSE(d.map.nextRange(&peer, s, e, 0));
    // Index 3 is past the last crumb; it is reported only on a verbose console.
    d.map.gotCrumb(3);
    EXPECT_EQ("", ui.text());
    ui.gateway.setVerbose(true);
    d.map.gotCrumb(3);
    EXPECT_EQ("DLProgress::gotCrumb(3) 3\n", ui.text());
}

TEST(DLProgress, RandomRunTakesOnlyTouchingGaps) {
    NewDownload d(CRUMB);
    // The file is made whole first and then given two gaps that do not touch, so each comes out as
    // its own run.
    d.file->fill(0, CRUMB);
    d.file->addGap(0, 100);
    d.file->addGap(200, 300);
    d.map.init(d.file);
    uint32_t s, e;
    ASSERT_TRUE(d.map.randomChunkRange(s, e));
    EXPECT_EQ("[0,100)", text({{s, e}}));
    ASSERT_TRUE(d.map.randomChunkRange(s, e));
    EXPECT_EQ("[200,300)", text({{s, e}}));
    EXPECT_FALSE(d.map.randomChunkRange(s, e));
}

TEST(DLProgress, RandomRunCrossesWholeMissingCrumbsOfOnePart) {
    NewDownload d(3 * CRUMB);
    uint32_t s, e;
    // Three missing crumbs come out as one run, and after that no gap is left in the map.
    ASSERT_TRUE(d.map.randomChunkRange(s, e));
    EXPECT_EQ(text({{0, 3 * CRUMB}}), text({{s, e}}));
    EXPECT_FALSE(d.map.hasGaps());
}

TEST(DLProgress, GivingBackListsWhatIsStillMissingOnce) {
    NewDownload d(2 * CRUMB);
    BoolArray peer = d.only({0});
    uint32_t s, e;
    ASSERT_TRUE(d.map.nextRange(&peer, s, e, 0));
    ASSERT_EQ(text({{0, HALF}}), text({{s, e}}));
    d.file->fill(0, 1000);  // part of it arrived
    // Bytes [0,1000) arrived, so one gap, [1000,HALF), goes back and the count 1 is returned.
    EXPECT_EQ(1, d.map.refreshGaps(s, e));
    // Given back again, nothing is listed twice.
    EXPECT_EQ(0, d.map.refreshGaps(s, e));
    // The given-back gap is added after the crumb's other gap.
    EXPECT_EQ(text({{HALF, CRUMB}, {1000, HALF}}), text(d.map.crumbGaps(0)));
    EXPECT_EQ(5, d.map.refreshGaps(5, 5));
}

TEST(DLProgress, ARangeIsUnaskedOnlyWhileItsBytesAreMissingAndThePeerHasIt) {
    NewDownload d(2 * CRUMB);
    BoolArray first = d.only({0}), second = d.only({1});
    EXPECT_TRUE(d.map.hasRangeFor(&first));
    uint32_t s, e;
    std::vector<std::pair<uint32_t, uint32_t>> held;
    while (d.map.nextRange(&first, s, e, 0)) held.push_back({s, e});
    EXPECT_FALSE(d.map.hasRangeFor(&first)) << "every range of crumb 0 is asked for";
    EXPECT_TRUE(d.map.hasRangeFor(&second));
    d.map.refreshGaps(held[0].first, held[0].second);
    EXPECT_TRUE(d.map.hasRangeFor(&first)) << "a range given back";
    // Its bytes arrive from elsewhere before anyone asks for it again.
    d.file->fill(held[0].first, held[0].second);
    EXPECT_FALSE(d.map.hasRangeFor(&first));
}

// Sources ask, receive part of what they asked, give the rest back, and crumbs
// fail their check; every range handed out lies in one crumb the peer holds and
// in the file's gaps, and ranges out at the same time never overlap.
TEST(DLProgress, HandedOutRangesStayInsideGapsAndNeverOverlap) {
    // Eight crumbs, the last only 12345 bytes long, so the clipped last crumb is exercised as
    // well.
    const uint32_t size = 7 * CRUMB + 12345;
    std::mt19937 rng(99);
    for (int round = 0; round < 30; round++) {
        NewDownload d(size);
        int crumbs = d.map.crumbCount();
        std::vector<Gap> out;
        for (int step = 0; step < 400; step++) {
            // Ops 0-4 ask (half), 5-7 give a held range back (three tenths), 8 fails a crumb, 9
            // does nothing.
            int op = (int)(rng() % 10);
            if (op < 5) {
                BoolArray peer((uint32_t)crumbs);
                for (int c = 0; c < crumbs; c++) peer.set((uint32_t)c, (int)(rng() % 2));
                // Two thirds of the asks have no limit; the rest are limited to 1..200000 bytes.
                uint32_t s, e, maxLen = rng() % 3 ? 0 : 1 + rng() % 200000;
                if (!d.map.nextRange(&peer, s, e, maxLen)) continue;
                ASSERT_LT(s, e);
                int c = (int)FileParts::crumbOf(s);
                ASSERT_EQ(c, (int)FileParts::crumbOf(e - 1)) << "range crosses a crumb";
                ASSERT_TRUE(peer.get((uint32_t)c));
                if (maxLen) {
                    ASSERT_LE(e - s, maxLen);
                }
                // bytesIn equal to the length means every byte of the range is still a gap in the
                // file.
                ASSERT_EQ((uint64_t)e - s, d.file->bytesIn(s, e)) << "range holds present bytes";
                for (const Gap& o : out) ASSERT_TRUE(e <= o.start || s >= o.end) << "overlap";
                out.push_back(Gap{s, e});
            } else if (op < 8 && !out.empty()) {
                size_t k = rng() % out.size();
                Gap g = out[k];
                out.erase(out.begin() + k);
                // got lies in [start,end], so anything from none to all of the range has arrived
                // before it is given back.
                uint32_t got = g.start + rng() % (g.end - g.start + 1);
                d.file->fill(g.start, got);
                d.map.refreshGaps(g.start, g.end);
            } else if (op == 8) {
                // A crumb failed its check: nothing of it may still be out.
                int c = (int)(rng() % crumbs);
                // The last crumb ends at the file size, not at a full crumb.
                uint32_t cs = (uint32_t)c * CRUMB, ce = std::min(cs + CRUMB, size);
                bool busy = false;
                for (const Gap& o : out) busy |= o.start < ce && o.end > cs;
                // A crumb with a range still out is not failed, since that would let its bytes be
                // handed out twice.
                if (busy) continue;
                d.file->addGap(cs, ce);
                d.map.resetCrumb(c);
                ASSERT_EQ(text({{cs, ce}}), text(d.map.crumbGaps(c)));
            }
        }
    }
}

}  // namespace
