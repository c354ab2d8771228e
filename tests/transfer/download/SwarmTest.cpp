// Good and bad peers fill one download together: what a check throws away is asked for again
// in a shape the peer that sent it serves.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "../SourceTestSupport.h"
#include "i4min/file/i4_ram_file_class.h"
#include "i4min/memory/i4_memory.h"
#include "support/CapturedUI.h"

using namespace sourcetest;

namespace {

struct Swarm : SourceFixture {};

// A peer that sends a range whose bytes then fail their crumb is asked for them again: not as
// the same pair, which a peer that has just answered it may take for a repeat that crossed its
// data and drop, but in two halves. From that peer alone the file completes.
TEST_F(Swarm, ARangeThrownAwayAsItArrivesIsAskedOfItsPeerInAnotherShape) {
    CapturedUI ui;
    const uint32_t half = CRUMB / 2;
    std::vector<uint8_t> content = randomBytes(2 * CRUMB, 26);
    std::vector<uint8_t> spoilt = content;
    spoilt[CRUMB + 10] ^= 1;
    std::unique_ptr<FileMeta> full(recordOf(content, "again.bin", dirs.root.path));
    FileMeta bare;
    bare.setName("again.bin");
    bare.setFileSize(2 * CRUMB);
    bare.setFileHash(full->getFileHash());
    theDLPool.run(500);
    Download* d = new Download;
    d->addRef();
    ASSERT_TRUE(d->startNew(&bare));
    d->tick(10);
    TestPeer* p = peer(0x61);
    d->addSource(p->getUser(), p);
    FileSourceInterface* source = sourceOf(d, p);
    ASSERT_TRUE(source->requestHashes());
    i4_ram_file_class sets(nullptr, 0, 4096);
    full->writeHashSets(sets);
    i4_ram_file_class in(sets.get_buffer(), (int32_t)sets.size(), 0);
    d->gotCrumbHashes(in, p);
    i4_free(sets.get_buffer());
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

}  // namespace
