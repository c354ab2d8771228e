// When crumbs and parts are checked and what a failed check throws away: a whole crumb behind a
// gap, crumb hashes that were not asked for or were shown wrong, a whole-file check that fails
// before any part hash is known, and the hashing worker's check beside the core thread's
// changes of the crumb map.
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SourceTestSupport.h"
#include "../TransferTestSupport.h"
#include "core/CoreOptions.h"
#include "i4min/file/i4_ram_file_class.h"
#include "i4min/memory/i4_memory.h"
#include "meta/FileList.h"
#include "meta/MD4.h"
#include "meta/SpecialTagInfo.h"
#include "support/ByteCompare.h"
#include "support/CapturedUI.h"
#include "transfer/download/CompPartialFile.h"
#include "transfer/download/DLProgress.h"
#include "transfer/download/PartMetFile.h"
#include "transfer/share/HashThread.h"
#include "transfer/share/ShareList.h"
#include "util/LLView.h"

using namespace sourcetest;

namespace {

const uint32_t PART = 9728000;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The bytes "Corruption found" lines of the file name, summed.
uint32_t discardedBytes(const std::string& text, const std::string& file) {
    std::string what = "Corruption found in " + file + " at ";
    uint32_t sum = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        unsigned long s = 0, e = 0;
        if (sscanf(text.c_str() + at + what.size(), "%lu-%lu", &s, &e) == 2)
            sum += (uint32_t)(e - s);
    }
    return sum;
}

// What the hash set of the content holds for crumb c.
uint64_t crumbValueOf(const std::vector<uint8_t>& content, uint32_t c) {
    uint8_t d[16];
    MD4::digest(content.data() + c * CRUMB, CRUMB, d);
    return FileMeta::crumbValue(d);
}

// The hash sets of the record as a peer sends them, crumb hash `wrong` (if any) spoilt, or
// replaced by `value` when one is given.
std::vector<uint8_t> hashSets(FileMeta& record, int wrong = -1, uint64_t value = 0) {
    FileMeta sets(record);
    if (wrong >= 0) {
        std::vector<uint8_t> crumbs((size_t)record.crumbCount() * 8);
        for (int c = 0; c < record.crumbCount(); c++) {
            uint64_t v = record.getCrumbHash(c);
            if (c == wrong) v = value ? value : v ^ 1;
            for (int b = 0; b < 8; b++) crumbs[(size_t)c * 8 + b] = (uint8_t)(v >> (8 * b));
        }
        sets.setCrumbHashes(crumbs.data(), record.crumbCount());
    }
    i4_ram_file_class f(nullptr, 0, 4096);
    sets.writeHashSets(f);
    std::vector<uint8_t> b((uint8_t*)f.get_buffer(), (uint8_t*)f.get_buffer() + f.size());
    i4_free(f.get_buffer());
    return b;
}

// The record as a download starts from a link: name, size and file hash only.
FileMeta bareOf(FileMeta& full) {
    FileMeta bare;
    bare.setName(full.getName());
    bare.setFileSize(full.getFileSize());
    bare.setFileHash(full.getFileHash());
    return bare;
}

// A partial file of one layout with its crumb map.
struct Partial {
    Partial(bool perPart, FileMeta* record) {
        file = perPart ? new CompPartialFile() : new PartialFile();
        file->addRef();
        file->setProgress(&map);
        EXPECT_TRUE(file->create(record));
    }
    ~Partial() { file->release(); }
    bool deliver(const std::vector<uint8_t>& content, uint32_t start, uint32_t end) {
        return file->writeBlock(content.data() + start, end - start, start, end).gapsRemain;
    }
    DLProgress map;
    PartialFile* file;
};

// A whole crumb is checked the moment it is whole, whatever is missing before it in its part:
// a good one is done (and leaves the crumb choice), a spoilt one is missing again at once.
TEST(CrumbCheck, AWholeCrumbBehindAGapIsCheckedAtOnce) {
    struct Row {
        const char* what;
        bool spoilt;
    };
    for (Row r : {Row{"good", false}, Row{"spoilt", true}}) {
        SCOPED_TRACE(r.what);
        CapturedUI ui;
        TransferDirs dirs;
        std::vector<uint8_t> content = randomBytes(6 * CRUMB, 21);
        std::unique_ptr<FileMeta> record(recordOf(content, "gap.bin", dirs.root.path));
        Partial p(true, record.get());
        std::vector<uint8_t> sent = content;
        if (r.spoilt) sent[3 * CRUMB + 77] ^= 1;
        // Crumbs 0 to 2 are still missing; crumb 3 arrives whole, then half of crumb 4.
        p.deliver(sent, 3 * CRUMB, 4 * CRUMB);
        p.deliver(content, 4 * CRUMB, 4 * CRUMB + CRUMB / 2);
        EXPECT_EQ(!r.spoilt, p.file->isCrumbDone(3));
        EXPECT_FALSE(p.file->isCrumbDone(4));
        EXPECT_EQ(r.spoilt, p.file->overlaps(3 * CRUMB, 4 * CRUMB));
        EXPECT_EQ(r.spoilt ? 0 : -1, p.map.getWeight(3));
        EXPECT_EQ(r.spoilt ? 1u : 0u,
                  count(ui.text(), "Corruption found in gap.bin at 1459200-1945600"))
            << ui.text();
        // The rest completes the part, and the file, without checking crumb 3 again.
        if (r.spoilt) p.deliver(content, 3 * CRUMB, 4 * CRUMB);
        p.deliver(content, 0, 3 * CRUMB);
        EXPECT_FALSE(p.deliver(content, 4 * CRUMB, 6 * CRUMB));
        EXPECT_TRUE(p.file->isPartDone(0));
        EXPECT_EQ(r.spoilt ? 1u : 0u, count(ui.text(), "Corruption found")) << ui.text();
    }
}

// A download whose crumb hashes and bytes come from peers. A set is taken only as the answer
// to a request of this client, and counts as wrong only where the part hash shows it: a crumb
// fails while its part passes, or every crumb passes while the part fails. A set shown wrong is
// believed neither from its sender again nor from anyone else; a right set is never refused.
// Bytes that failed once and come again the same are left to the part hash, so a good crumb is
// thrown away at most once. Bytes that fail cost only their sender, and a sender whose data
// keeps failing is asked for nothing more; a failure that senders standing alike share costs
// them their bytes, never their place.
struct CrumbHashes : SourceFixture {
    // A new download of the record, with a source for each of the peers.
    Download* start(FileMeta& record, std::initializer_list<TestPeer*> peers) {
        Download* d = new Download;
        d->addRef();
        EXPECT_TRUE(d->startNew(&record));
        for (TestPeer* p : peers) d->addSource(p->getUser(), p);
        return d;
    }
    static std::vector<std::string> wordsOf(const std::string& step) {
        std::vector<std::string> w;
        std::istringstream words(step);
        for (std::string x; words >> x;) w.push_back(x);
        return w;
    }
};

TEST_F(CrumbHashes, ASetIsWrongOnlyWhereThePartShowsItAndBadBytesCostTheirSender) {
    struct Row {
        const char* what;
        std::vector<std::string> steps;
        uint32_t discarded;   // bytes thrown away, the steps and the completion together
        bool setHeld;         // crumb hashes held once the file is whole
        std::string refused;  // the peers whose sources were cancelled as bad
    };
    // Steps: "ask X" (the source of peer X asks for the sets); "X right", "X wrong", "X lying"
    // (peer X sends a set: right, wrong at crumb 1, or vouching for crumb 1 spoilt); "X crumb
    // N" / "X bad N" / "X junk N" (crumb N from peer X: good, spoilt always the same way, or
    // spoilt another way), "N.a" / "N.b" for its first or second half only, "N.1" to "N.4" for
    // one quarter, without "X" from nobody known; "rest" (all but crumb 1, good, from nobody
    // known); "wait N" (the download ticks N ms). Whatever is missing after the steps is then
    // filled with good bytes from nobody known until the file is whole. After every step each
    // missing byte is listed in the crumb map, to be asked for again. With no hash set the part
    // hash alone judges the bytes. The waits are written out: a first refusal lasts a minute,
    // the next one two.
    auto times = [](int n, std::vector<std::string> steps) {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++) out.insert(out.end(), steps.begin(), steps.end());
        return out;
    };
    std::vector<std::string> sharedPart =
        times(3, {"A crumb 0", "B bad 1", "A crumb 2", "A crumb 3"});
    std::vector<std::string> thenAlone = sharedPart;
    for (const std::string& s : times(3, {"B bad 0", "B bad 1", "B bad 2", "B bad 3"}))
        thenAlone.push_back(s);
    std::vector<Row> rows = {
        {"a set nobody asked for is not taken", {"A wrong", "crumb 1"}, 0, false, ""},
        {"a right set asked for is taken", {"ask A", "A right", "crumb 0", "crumb 1"}, 0, true, ""},
        {"a wrong set asked for, then sent again every round",
         {"ask A", "A wrong", "crumb 0", "crumb 1", "A wrong", "crumb 1", "A wrong", "crumb 1",
          "ask A", "A wrong", "crumb 1", "A wrong", "crumb 1"},
         CRUMB,
         false,
         ""},
        {"the same wrong set asked of another peer",
         {"ask A", "A wrong", "crumb 0", "crumb 1", "crumb 1", "ask B", "B wrong", "crumb 1"},
         CRUMB,
         false,
         ""},
        {"a right set from another peer once the part showed the first one wrong",
         {"ask A", "A wrong", "crumb 0", "crumb 1", "crumb 1", "rest", "ask B", "B right"},
         CRUMB,
         true,
         ""},
        {"a wrong set whose crumb fails though the part passes",
         {"ask A", "A wrong", "rest", "crumb 1", "ask A", "A wrong"},
         0,
         false,
         ""},
        {"the same spoilt bytes twice from one sender leave a right set held",
         {"ask A", "A right", "A bad 1", "A bad 1", "rest"},
         2 * CRUMB,
         true,
         ""},
        {"every crumb passing while the part fails shows the set wrong, and its sender",
         {"ask A", "A lying", "A bad 1", "rest"},
         CRUMB,
         false,
         ""},
        {"a crumb of two senders costs the half of the one that failed before",
         {"ask A", "A right", "A bad 0", "A bad 1.a", "B crumb 1.b"},
         CRUMB + CRUMB / 2,
         true,
         ""},
        {"bytes that stayed through a failed check go when it fails again",
         {"ask A", "A right", "A crumb 0", "crumb 1.a", "A bad 1.b", "B crumb 1.a"},
         CRUMB,
         true,
         ""},
        {"a sender whose data keeps failing is asked for nothing more",
         {"ask A", "A right", "A bad 0", "A bad 2", "A bad 3", "A bad 1", "B crumb 1"},
         3 * CRUMB,
         true,
         "A"},
        {"a good sender that fills a part with a bad one, failure after failure, shares its fate",
         sharedPart, 3 * 4 * CRUMB, false, ""},
        {"and the bad one is refused once parts fail with its bytes alone", thenAlone,
         6 * 4 * CRUMB, false, "B"},
        {"a sender whose bytes fail beside those of a better record is refused",
         {"ask A", "A right", "A crumb 0", "B bad 1.a", "A crumb 1.b", "B bad 2.a", "A crumb 2.b",
          "B bad 3.a", "A crumb 3.b"},
         3 * CRUMB / 2,
         true,
         "B"},
        {"bytes that stayed go first, but not for fresh ones of a sender whose data keeps failing",
         {"ask A", "A right", "A crumb 0", "B bad 2", "A crumb 1.a", "B bad 1.b", "B junk 1.b"},
         2 * CRUMB,
         true,
         "B"},
        {"a crumb whose bad bytes lie on both sides of good ones has both thrown away and asked",
         {"ask A", "A right", "A crumb 0", "B bad 1.1", "A crumb 1.2", "B bad 1.3", "B bad 1.4"},
         3 * CRUMB / 4,
         true,
         ""},
        {"a refused sender is still refused 59 s on",
         {"ask A", "A right", "A bad 0", "A bad 2", "A bad 3", "wait 59000", "A crumb 1"},
         3 * CRUMB,
         true,
         "A"},
        {"61 s on it is a source again, and its good bytes count",
         {"ask A", "A right", "A bad 0", "A bad 2", "A bad 3", "wait 61000", "A crumb 0",
          "A crumb 1", "A crumb 2", "A crumb 3"},
         3 * CRUMB,
         true,
         ""},
        {"bytes it sent before its refusal answer for themselves, not for its new ones",
         {"ask A", "A right", "A bad 1.a", "A bad 0", "A bad 2", "A bad 3", "wait 61000",
          "A crumb 1.b", "A crumb 1.a", "A crumb 0"},
         3 * CRUMB + CRUMB / 2,
         true,
         ""},
        {"refused again, a sender is refused twice as long: still 119 s on",
         {"ask A", "A right", "A bad 0", "A bad 2", "A bad 3", "wait 61000", "A junk 0", "A junk 2",
          "A junk 3", "wait 119000"},
         6 * CRUMB,
         true,
         "A"},
        {"and a source again 121 s on",
         {"ask A", "A right", "A bad 0", "A bad 2", "A bad 3", "wait 61000", "A junk 0", "A junk 2",
          "A junk 3", "wait 121000", "A crumb 0"},
         6 * CRUMB,
         true,
         ""},
    };
    std::vector<uint8_t> content = randomBytes(4 * CRUMB, 22);
    std::vector<uint8_t> spoilt = content, junk = content;
    for (uint32_t at = 100; at < 4 * CRUMB; at += CRUMB / 4) {  // each quarter
        spoilt[at] ^= 0x40;
        junk[at + 1] ^= 0x21;
    }
    bool savedStyle = theCoreOptions.partstyle;
    for (bool oneFile : {false, true})
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (oneFile ? ", one file" : ", a file per part"));
            theCoreOptions.partstyle = oneFile;
            CapturedUI ui;
            std::unique_ptr<FileMeta> full(recordOf(content, "sets.bin", dirs.root.path));
            FileMeta bare = bareOf(*full);
            TestPeer* a = peer(0x31);
            TestPeer* b = peer(0x32);
            Download* d = start(bare, {a, b});
            for (const std::string& step : r.steps) {
                SCOPED_TRACE(step);
                std::vector<std::string> w = wordsOf(step);
                TestPeer* who = w[0] == "A" ? a : w[0] == "B" ? b : nullptr;
                if (who) w.erase(w.begin());
                const std::string& verb = w[0];
                if (verb == "wait") {
                    d->tick(std::stoi(w[1]));
                } else if (verb == "ask") {
                    ASSERT_TRUE(sourceOf(d, w[1] == "A" ? a : b)->requestHashes());
                } else if (verb == "rest") {
                    d->writeData(content.data(), 0, CRUMB);
                    d->writeData(content.data() + 2 * CRUMB, 2 * CRUMB, 4 * CRUMB);
                } else if (verb == "crumb" || verb == "bad" || verb == "junk") {
                    const std::vector<uint8_t>& bytes = verb == "bad"    ? spoilt
                                                        : verb == "junk" ? junk
                                                                         : content;
                    size_t dot = w[1].find('.');
                    uint32_t start = (uint32_t)std::stoi(w[1]) * CRUMB, end = start + CRUMB;
                    std::string piece = dot == std::string::npos ? "" : w[1].substr(dot + 1);
                    if (piece == "a") end = start + CRUMB / 2;
                    if (piece == "b") start += CRUMB / 2;
                    if (piece >= "1" && piece <= "4") {
                        start += (uint32_t)(piece[0] - '1') * (CRUMB / 4);
                        end = start + CRUMB / 4;
                    }
                    if (who)
                        d->storeBlock(bytes.data() + start, start, end, who->getUser());
                    else
                        d->writeData(bytes.data() + start, start, end);
                } else {
                    std::vector<uint8_t> sets = verb == "right" ? hashSets(*full)
                                                : verb == "wrong"
                                                    ? hashSets(*full, 1)
                                                    : hashSets(*full, 1, crumbValueOf(spoilt, 1));
                    i4_ram_file_class in(sets.data(), (int32_t)sets.size(), 0);
                    d->gotCrumbHashes(in, who);
                }
                EXPECT_EQ("", unlistedGaps(d)) << "missing, and nobody will be asked for it";
            }
            PartialFile* file = d->getPartialFile();
            // Only a refused peer's source is cancelled (a file made whole cancels every source);
            // it leaves at the next tick and is not made again while the refusal lasts.
            for (TestPeer* c : {a, b}) {
                if (file->isEmpty()) break;
                FileSourceInterface* s = sourceOf(d, c);
                EXPECT_EQ(r.refused.find(c == a ? 'A' : 'B') != std::string::npos,
                          !s || s->getStatus() == FileSourceState::BAD_SOURCE);
            }
            d->tick(1);
            d->addSource(a->getUser(), a);
            d->addSource(b->getUser(), b);
            std::string refused;
            for (TestPeer* c : {a, b})
                if (!sourceOf(d, c)) refused += c == a ? "A" : "B";
            EXPECT_EQ(r.refused, refused);

            for (int round = 0; round < 3 && !file->isEmpty(); round++) {
                std::vector<Gap> gaps;
                file->gapsIn(0, 4 * CRUMB, gaps);
                for (const Gap& g : gaps) d->writeData(content.data() + g.start, g.start, g.end);
            }
            EXPECT_TRUE(file->isEmpty());
            EXPECT_TRUE(file->isPartDone(0)) << "the whole part passed its hash";
            EXPECT_EQ(r.discarded, discardedBytes(ui.text(), "sets.bin")) << ui.text();
            EXPECT_EQ(r.setHeld, file->hasCrumbHashes());
            d->cancel();
            d->release();
            dirs.posted.drain();
        }
    theCoreOptions.partstyle = savedStyle;
}

// Per crumb the crumb map counts the sources that hold it, also while the crumb is verified:
// a crumb whose check fails, or which its part later shows wrong, is held by exactly the
// sources holding it then, whoever came or went meanwhile, and no weight falls below none.
TEST_F(CrumbHashes, WeightsStayTheSumOfTheirSourcesThroughChecksThatPassAndFail) {
    struct Row {
        const char* what;
        std::vector<std::string> steps;
    };
    // Steps: "X has N..." (peer X's file status: it holds crumbs N...), "X gets N" (peer X
    // announces crumb N), "X goes" (its source is dropped), "ask A", "A right" or "A lying" (a
    // set vouching for crumb 1 spoilt), "A crumb N" / "A bad N", "rest" (crumbs 0, 2 and 3,
    // good, from nobody known); "crumb N verified" / "crumb N missing" check where the crumb
    // stands. After every step the weights are checked.
    std::vector<Row> rows = {
        {"a crumb that fails its check",
         {"A has 0 1 2 3", "B has 1 2", "ask A", "A right", "A bad 1", "crumb 1 missing", "B goes",
          "A bad 1"}},
        {"a verified crumb that its part shows wrong",
         {"A has 0 1 2 3", "B has 1", "ask A", "A lying", "A bad 1", "crumb 1 verified",
          "B has 1 2", "C gets 1", "rest", "crumb 1 missing"}},
        {"sources that come and go while a crumb is verified",
         {"A has 0 1 2 3", "B has 1", "C has 1 3", "ask A", "A lying", "A bad 1",
          "crumb 1 verified", "B goes", "C has 3", "B has 1", "rest", "crumb 1 missing", "A goes"}},
    };
    std::vector<uint8_t> content = randomBytes(4 * CRUMB, 25);
    std::vector<uint8_t> spoilt = content;
    spoilt[CRUMB + 100] ^= 0x40;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CapturedUI ui;
        ui.gateway.setVerbose(true);
        std::unique_ptr<FileMeta> full(recordOf(content, "weights.bin", dirs.root.path));
        FileMeta bare = bareOf(*full);
        std::map<std::string, TestPeer*> peers = {
            {"A", peer(0x41)}, {"B", peer(0x42)}, {"C", peer(0x43)}};
        Download* d = start(bare, {peers["A"], peers["B"], peers["C"]});
        for (const std::string& step : r.steps) {
            SCOPED_TRACE(step);
            std::vector<std::string> w = wordsOf(step);
            TestPeer* who = peers.count(w[0]) ? peers[w[0]] : nullptr;
            if (w[0] == "rest") {
                for (uint32_t c : {0u, 2u, 3u})
                    d->writeData(content.data() + c * CRUMB, c * CRUMB, (c + 1) * CRUMB);
            } else if (w[0] == "crumb") {
                int c = std::stoi(w[1]);
                bool verified = w[2] == "verified";
                ASSERT_EQ(verified, d->getPartialFile()->isCrumbDone(c));
                ASSERT_EQ(!verified, d->getPartialFile()->overlaps(c * CRUMB, (c + 1) * CRUMB));
                ASSERT_EQ(verified, d->getProgress().getWeight(c) == -1);
            } else if (w[1] == "has") {
                BoolArray held(4);
                held.fill(0);
                for (size_t i = 2; i < w.size(); i++) held.set((uint32_t)std::stoi(w[i]), 1);
                d->gotFileStatus(who, &held);
            } else if (w[1] == "gets") {
                d->gotCrumbAvailable(who, (uint32_t)std::stoi(w[2]));
            } else if (w[1] == "goes") {
                sourceOf(d, who)->cancel();
                d->tick(1);
                ASSERT_EQ(nullptr, sourceOf(d, who));
            } else if (w[0] == "ask") {
                ASSERT_TRUE(sourceOf(d, peers[w[1]])->requestHashes());
            } else if (w[1] == "crumb" || w[1] == "bad") {
                uint32_t start = (uint32_t)std::stoi(w[2]) * CRUMB;
                const std::vector<uint8_t>& bytes = w[1] == "bad" ? spoilt : content;
                d->storeBlock(bytes.data() + start, start, start + CRUMB, who->getUser());
            } else {
                std::vector<uint8_t> sets =
                    w[1] == "right" ? hashSets(*full) : hashSets(*full, 1, crumbValueOf(spoilt, 1));
                i4_ram_file_class in(sets.data(), (int32_t)sets.size(), 0);
                d->gotCrumbHashes(in, who);
            }
            EXPECT_EQ("", weightsOff(d));
        }
        EXPECT_FALSE(d->getPartialFile()->isPartDone(0)) << "the steps end with crumbs to fetch";
        for (auto& p : peers)
            if (FileSourceInterface* s = sourceOf(d, p.second)) s->cancel();
        d->tick(1);
        for (int c = 0; c < 4; c++)
            EXPECT_LE(d->getProgress().getWeight(c), 0) << "crumb " << c << " held by nobody";
        EXPECT_EQ(std::string::npos, ui.text().find("DLProgress::")) << ui.text();
        d->cancel();
        d->release();
        dirs.posted.drain();
    }
}

// The whole-file check of a download that never learned a part hash fails on one spoilt
// byte: every byte stays, unchecked, until the hash sets come, and then only what fails its
// check is fetched again (the spoilt crumb with crumb hashes, its part with part hashes only).
TEST(CrumbCheck, AFailedWholeFileCheckKeepsTheDataForTheHashSets) {
    struct Row {
        const char* what;
        bool crumbs;
        uint32_t gapStart, gapEnd;
    };
    const uint32_t size = PART + 3 * CRUMB;
    const uint32_t spoilt = PART + CRUMB + 5;  // in crumb 21, part 1
    for (bool perPart : {true, false})
        for (Row r : {Row{"crumb hashes", true, PART + CRUMB, PART + 2 * CRUMB},
                      Row{"part hashes only", false, PART, size}}) {
            SCOPED_TRACE(std::string(r.what) + (perPart ? ", a file per part" : ", one file"));
            CapturedUI ui;
            TransferDirs dirs;
            std::vector<uint8_t> content = randomBytes(size, 23);
            std::unique_ptr<FileMeta> full(recordOf(content, "late.bin", dirs.root.path));
            FileMeta bare = bareOf(*full);
            Partial p(perPart, &bare);
            std::vector<uint8_t> sent = content;
            sent[spoilt] ^= 0x10;
            EXPECT_FALSE(p.deliver(sent, 0, size));
            p.file->setState(PartialFile::COMPLETING);
            EXPECT_FALSE(p.file->complete());
            EXPECT_NE(std::string::npos, ui.text().find("Corrupted Download: late.bin"))
                << ui.text();
            EXPECT_EQ(PartialFile::ACTIVE, p.file->getState());
            EXPECT_TRUE(p.file->waitsForHashes());
            EXPECT_EQ(0ull, p.file->bytesIn(0, size));
            EXPECT_EQ((int64_t)size, p.file->getTransferred());

            if (r.crumbs) {
                std::vector<uint8_t> sets = hashSets(*full);
                i4_ram_file_class in(sets.data(), (int32_t)sets.size(), 0);
                EXPECT_TRUE(p.file->setCrumbHashes(in, nullptr));
            } else {
                i4_ram_file_class in(nullptr, 0, 1024);
                in.write_16((uint16_t)full->partCount());
                for (int i = 0; i < full->partCount(); i++) in.write(full->getPartHash(i), 16);
                in.seek(0);
                EXPECT_TRUE(p.file->setPartHashes(in));
                i4_free(in.get_buffer());
            }
            EXPECT_FALSE(p.file->waitsForHashes());
            EXPECT_TRUE(p.file->isPartDone(0));
            EXPECT_EQ((uint64_t)(r.gapEnd - r.gapStart), p.file->bytesIn(0, size));
            EXPECT_EQ((uint64_t)(r.gapEnd - r.gapStart), p.file->bytesIn(r.gapStart, r.gapEnd));
            EXPECT_FALSE(p.deliver(content, r.gapStart, r.gapEnd));
            p.file->setState(PartialFile::COMPLETING);
            ASSERT_TRUE(p.file->complete()) << ui.text();
            EXPECT_BYTES_EQ(content, readText(dirs.incoming + "/late.bin"));
        }
}

// The hashing worker checks a loaded download while the core thread, under the download's
// lock, moves crumb weights as a peer's file status (80) does: both sort the crumb map, so
// they must never run at once. Run under TSan.
struct WorkerCheck : TransferFixture {};

TEST_F(WorkerCheck, NeverRunsBesideAChangeOfCrumbs) {
    TransferDirs dirs;
    const uint32_t crumbs = 40;
    std::vector<uint8_t> content = randomBytes((uint64_t)crumbs * CRUMB, 24);
    std::unique_ptr<FileMeta> full(recordOf(content, "loaded.bin", dirs.root.path));
    std::string met;
    {
        // One data file: nothing of it is trusted after the restart without its check.
        Partial p(false, full.get());
        p.deliver(content, 0, (uint32_t)content.size() - 1);
        ASSERT_TRUE(p.file->saveInfo(1, false));
        met = p.file->metPath().c_str();
    }
    FileMeta record;
    ASSERT_EQ(PartialFile::VERSION_SINGLE, PartMetFile::read(met.c_str(), record));
    HeldWork held;
    Download* d = new Download;
    d->addRef();
    d->load(&record, 0);
    ASSERT_EQ(8, d->getStatus());

    FileList known;
    ShareList shares;
    RecordingQueue posted;
    HashThread worker(known, shares, posted.queue);
    std::vector<uint8_t> none(crumbs, 0), all(crumbs, 1);
    worker.queueCompleted(d);
    // The core thread's side: a peer's crumbs come and go, under the lock, until the check
    // is over.
    int rounds = 0;
    for (; rounds < 2000000 && d->getStatus() != 1; rounds++) {
        d->lock();
        d->changeCrumbs(rounds % 2 ? all.data() : none.data(),
                        rounds % 2 ? none.data() : all.data(), 1);
        d->unlock();
    }
    EXPECT_EQ(1, d->getStatus()) << "the check never ended";
    worker.stop();
    // Every crumb but the last (one byte short) passed and left the crumb choice.
    for (uint32_t c = 0; c + 1 < crumbs; c++)
        EXPECT_EQ(-1, d->getProgress().getWeight((int)c)) << c;
    EXPECT_GE(d->getProgress().getWeight((int)crumbs - 1), 0);
    d->cancel();
    d->release();
}

}  // namespace
