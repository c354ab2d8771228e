/*
 * Drives the two partial-file layouts, one data file or one file per part, through the calls a
 * download makes: Fetch holds a file with its progress map, delivers byte ranges through
 * writeBlock, saves and reloads the record, and completes into the incoming directory. Each test
 * builds random content and its record, feeds some or all of it, and then checks gaps, crumb and
 * part state, the files left in the temp and incoming directories, and the messages CapturedUI
 * caught. saveCor, resHD and the open hooks are changed inside a test and put back before it ends.
 * RecordBytes rebuilds a saved record byte by byte so its layout can be compared exactly.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <tuple>
#include <utime.h>
#include <vector>

#include "../DownloadTestSupport.h"
#include "i4min/file/i4_dir_listing.h"
#include "i4min/file/i4_file_system.h"
#include "i4min/file/i4_ram_file_class.h"
#include "i4min/memory/i4_memory.h"
#include "meta/FileParts.h"
#include "meta/MD4.h"
#include "meta/MetaTag.h"
#include "meta/MetaTestUtil.h"
#include "meta/SpecialTagInfo.h"
#include "support/ByteCompare.h"
#include "support/CapturedUI.h"
#include "transfer/download/CompPartialFile.h"
#include "transfer/download/DLProgress.h"
#include "transfer/download/PartMetFile.h"
#include "transfer/download/PartialFile.h"

namespace {

// A part is twenty crumbs: 9728000 / 486400 = 20, so a file of PART + 1 bytes has 2 parts and 21
// crumbs, as BlockAcrossAPartBoundaryFillsBothParts checks.
const uint32_t PART = 9728000;
const uint32_t CRUMB = 486400;
// Delivery size; it divides neither CRUMB nor PART (486400 / 184320 is about 2.64), so shuffled
// blocks fill crumbs piecemeal and straddle their edges.
const uint32_t BLOCK = 184320;

// SINGLE makes a PartialFile and PER_PART a CompPartialFile, as Fetch::make shows.
enum Layout { SINGLE, PER_PART };
const char* layoutName(Layout l) {
    return l == SINGLE ? "one file" : "file per part";
}

std::string bytesOf(const std::string& path) {
    return readText(path);
}

// True only for an existing regular file; a directory or a missing path both give false, which the
// tests use to see that a record or a finished file is gone.
bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Sets the access and the modification time alike; a failing utime is not reported.
void setTime(const std::string& path, time_t t) {
    struct utimbuf u = {t, t};
    utime(path.c_str(), &u);
}

// A partial file with its crumb map, as a download holds them.
class Fetch {
public:
    // A failed create is marked with EXPECT, so the test fails but the Fetch still holds the file
    // for its destructor to release.
    Fetch(Layout layout, FileMeta* record) : layout(layout) {
        file = make();
        EXPECT_TRUE(file->create(record));
    }
    // The check for null matters where a test releases the file itself and sets it to nullptr, as
    // UnchangedPartFilesAreTrustedAfterARestart does.
    ~Fetch() {
        if (file) file->release();
    }
    // Every file made here gets one reference and points at this Fetch's map; the map is a member,
    // so it is destroyed only after the destructor body has released the file.
    PartialFile* make() {
        PartialFile* f = layout == SINGLE ? new PartialFile() : new CompPartialFile();
        f->addRef();
        f->setProgress(&map);
        return f;
    }
    // Returns gapsRemain: true while any byte of the file is still missing, so a loop's last
    // result tells whether the download is whole.
    bool deliver(const std::vector<uint8_t>& content, uint32_t start, uint32_t end) {
        return file->writeBlock(content.data() + start, end - start, start, end).gapsRemain;
    }
    // Saves, drops the file and loads it again from its record, as a restart does.
    void reload() {
        ASSERT_TRUE(file->saveInfo(1, false));
        restart();
    }
    // Drops the file and loads it from the record on disk, as a client killed
    // and started again does.
    void restart() {
        // Path and number are read before the release, since the file object may not outlive it.
        std::string path = file->metPath().c_str();
        int number = file->getNumber();
        file->release();
        file = make();
        FileMeta record;
        // read returns the version of the record it found, 0 when none could be read, so this
        // assert also checks that the layout was stored as it was created.
        int version = PartMetFile::read(path.c_str(), record);
        ASSERT_EQ(layout == SINGLE ? PartialFile::VERSION_SINGLE : PartialFile::VERSION_PARTS,
                  version);
        record.removeSpecialTag(SpecialTagInfo::DOWNLOAD_PRIORITY);
        record.removeSpecialTag(SpecialTagInfo::STATE);
        // The single layout loads with 0 and the per-part layout with the file's own number, the
        // one its part files are named after.
        ASSERT_TRUE(file->load(&record, layout == SINGLE ? 0 : number));
        // verify hashes what load did not take as checked;
        // UnchangedPartFilesAreTrustedAfterARestart shows a touched part becoming done only after
        // this call.
        file->verify();
    }
    // The state goes to COMPLETING before complete runs; the tests never call complete in another
    // state.
    bool finish() {
        file->setState(PartialFile::COMPLETING);
        return file->complete();
    }
    Layout layout;
    DLProgress map;
    PartialFile* file;
};

// A file whose every read fails, as a failing disk's would.
class UnreadableFile : public i4_file {
public:
    // Reads and writes fail with -1 while seek answers as if it moved and size claims a whole
    // part, so only the data transfer itself fails.
    int32_t read(void*, int32_t) override { return -1; }
    int32_t write(const void*, int32_t) override { return -1; }
    int64_t seek(int64_t pos) override { return pos; }
    int64_t size() override { return PART; }
    int64_t tell() override { return 0; }
};

// Each BLOCK offset below size once, shuffled by a seeded generator so a seed gives the same order
// every run. Size 1 gives the single start 0; size 9728000 gives 53 starts, the last block 9728000
// - 52 * 184320 = 143360 bytes.
std::vector<uint32_t> blockStarts(uint32_t size, uint32_t seed) {
    std::vector<uint32_t> starts;
    for (uint64_t s = 0; s < size; s += BLOCK) starts.push_back((uint32_t)s);
    std::shuffle(starts.begin(), starts.end(), std::mt19937(seed));
    return starts;
}

// Hashes the file from disk, one hashStep at a time until it returns false, and returns the
// 16-byte file hash as a string to compare with the record's.
std::string fileHashOf(const std::string& path) {
    FileHashState state;
    FileMeta m(path.c_str(), state);
    while (m.hashStep(state)) {
    }
    return std::string((const char*)m.getFileHash(), 16);
}

// Random-order blocks of a real file into both layouts, with a restart from
// the record halfway: the finished file in incoming is the same bytes. A test
// per layout and size, each well within a test's time limit under TSan.
class RandomBlocksWithARestart : public testing::TestWithParam<std::tuple<Layout, uint32_t>> {};

TEST_P(RandomBlocksWithARestart, GiveTheSameFile) {
    const Layout layout = std::get<0>(GetParam());
    const uint32_t size = std::get<1>(GetParam());
    CapturedUI ui;
    TransferDirs dirs;
    // Content is seeded by its size, so each instance has its own bytes and the same ones every
    // run.
    std::vector<uint8_t> content = randomBytes(size, size);
    std::unique_ptr<FileMeta> record(recordOf(content, "movie.bin", dirs.root.path));
    Fetch fetch(layout, record.get());
    std::vector<uint32_t> starts = blockStarts(size, 7);
    bool more = true;
    for (size_t k = 0; k < starts.size(); k++) {
        // The reload comes at the middle of the block list; for size 1 the list has one entry, so
        // the restart happens from a record with nothing yet delivered.
        if (k == starts.size() / 2) fetch.reload();
        uint32_t s = starts[k], e = std::min(s + BLOCK, size);
        more = fetch.deliver(content, s, e);
    }
    // Only the last delivery's answer is checked: after every block is in, no gap may remain.
    ASSERT_FALSE(more);
    EXPECT_EQ((int64_t)size, fetch.file->getTransferred());
    for (int c = 0; c < fetch.file->crumbCount(); c++) EXPECT_TRUE(fetch.file->isCrumbDone(c));
    ASSERT_TRUE(fetch.finish()) << ui.text();
    std::string done = dirs.incoming + "/movie.bin";
    EXPECT_BYTES_EQ(content, bytesOf(done));
    EXPECT_EQ(std::string((const char*)record->getFileHash(), 16), fileHashOf(done));
    EXPECT_EQ(PartialFile::COMPLETE, fetch.file->getState());
    // A completed download leaves no record in temp.
    EXPECT_FALSE(isFile(fetch.file->metPath().c_str())) << "record left behind";
    EXPECT_EQ(std::string::npos, ui.text().find("Corruption")) << ui.text();
}
// Sizes: one byte, one crumb plus one, exactly one part, one part plus one, and 20000000, which is
// two whole parts plus 544000 bytes; each in both layouts, ten tests.
INSTANTIATE_TEST_SUITE_P(PartialFile, RandomBlocksWithARestart,
                         testing::Combine(testing::Values(SINGLE, PER_PART),
                                          testing::Values(1u, 486401u, 9728000u, 9728001u,
                                                          20000000u)),
                         [](const testing::TestParamInfo<std::tuple<Layout, uint32_t>>& p) {
                             return std::string(std::get<0>(p.param) == SINGLE ? "OneFile"
                                                                               : "FilePerPart") +
                                    "_" + std::to_string(std::get<1>(p.param));
                         });

TEST(PartialFile, CorruptCrumbAndPartAreFoundAndFetchedAgain) {
    for (Layout layout : {SINGLE, PER_PART}) {
        SCOPED_TRACE(layoutName(layout));
        CapturedUI ui;
        TransferDirs dirs;
        const uint32_t size = PART + 3 * CRUMB;
        std::vector<uint8_t> content = randomBytes(size, 3);
        std::unique_ptr<FileMeta> record(recordOf(content, "song.mp3", dirs.root.path));
        Fetch fetch(layout, record.get());
        std::vector<uint8_t> bad = content;
        // Flipping one bit spoils crumb 1, bytes 486400 to 972800, and leaves crumb 0 intact.
        bad[CRUMB + 5] ^= 1;  // in crumb 1
        fetch.deliver(content, 0, CRUMB);
        fetch.deliver(bad, CRUMB, 2 * CRUMB);
        std::string found = "Corruption found in song.mp3 at 486400-972800";
        EXPECT_NE(std::string::npos, ui.text().find(found)) << ui.text();
        EXPECT_TRUE(fetch.file->overlaps(CRUMB, 2 * CRUMB));
        EXPECT_FALSE(fetch.file->isCrumbDone(1));
        EXPECT_TRUE(fetch.file->isCrumbDone(0));
        // Only crumb 0 counts as transferred; crumb 1's bytes were taken out again.
        EXPECT_EQ((int64_t)CRUMB, fetch.file->getTransferred());
        // The failed crumb comes back as one gap covering the whole crumb.
        EXPECT_EQ(1, (int)fetch.map.crumbGaps(1).size());
        fetch.deliver(content, CRUMB, 2 * CRUMB);
        EXPECT_TRUE(fetch.file->isCrumbDone(1));

        // Without crumb hashes only the part's own check can tell.
        ui.out.clear();
        // A copy of the record without crumb hashes, under its own name so its files do not meet
        // the first download's.
        FileMeta bare(*record);
        bare.setCrumbHashes(nullptr, 0);
        bare.setName("bare.bin");
        Fetch plain(layout, &bare);
        // The whole first part is delivered from the spoiled bytes, so the part's hash is the
        // first check that can run.
        plain.deliver(bad, 0, PART);
        EXPECT_NE(std::string::npos, ui.text().find("Corruption found in bare.bin at 0-9728000"));
        EXPECT_TRUE(plain.file->overlaps(0, PART));
        // The failed part is dropped whole, so nothing counts as transferred.
        EXPECT_EQ(0, plain.file->getTransferred());
        // The whole file is offered again; part 0 is refilled and part 1, three crumbs long, is
        // filled for the first time.
        plain.deliver(content, 0, size);
        EXPECT_TRUE(plain.file->isPartDone(0));
        EXPECT_TRUE(plain.file->isPartDone(1));
        EXPECT_TRUE(plain.finish());
    }
}

TEST(PartialFile, WritesFillOnlyGapsAndNeverAVerifiedCrumb) {
    TransferDirs dirs;
    std::vector<uint8_t> content = randomBytes(2 * CRUMB + 10, 4);
    std::unique_ptr<FileMeta> record(recordOf(content, "a.bin", dirs.root.path));
    Fetch fetch(SINGLE, record.get());
    fetch.deliver(content, 0, CRUMB);
    ASSERT_TRUE(fetch.file->isCrumbDone(0));
    // Junk over the verified crumb and 100 bytes beyond it; only the 100 bytes past crumb 0 may be
    // taken.
    std::vector<uint8_t> junk(content.size(), 0xEE);
    fetch.deliver(junk, 0, CRUMB + 100);
    // Only the 100 missing bytes were taken, and counted.
    EXPECT_EQ((int64_t)CRUMB + 100, fetch.file->getTransferred());
    std::vector<uint8_t> back(CRUMB);
    ASSERT_EQ(PartialFile::READ_OK, fetch.file->read(back.data(), 0, CRUMB));
    EXPECT_BYTES_EQ(std::vector<uint8_t>(content.begin(), content.begin() + CRUMB), back);
    // CRUMB to CRUMB + 200 holds 100 bytes that were never written, and the read is refused.
    EXPECT_EQ(PartialFile::READ_REFUSED, fetch.file->read(back.data(), CRUMB, CRUMB + 200));
}

TEST(PartialFile, RefusedWritesChangeNothing) {
    TransferDirs dirs;
    std::vector<uint8_t> content = randomBytes(1000, 5);
    std::unique_ptr<FileMeta> record(recordOf(content, "a.bin", dirs.root.path));
    Fetch fetch(SINGLE, record.get());
    // Rows: an empty range, a reversed one, one ending past the 1000-byte file, one starting at
    // its end, and one with 99 bytes available for a 100-byte range.
    struct Row {
        uint32_t start, end, available;
    } rows[] = {{10, 10, 100}, {20, 10, 100}, {900, 1001, 200}, {1000, 1100, 200}, {0, 100, 99}};
    for (const Row& r : rows) {
        EXPECT_TRUE(fetch.file->writeBlock(content.data(), r.available, r.start, r.end).gapsRemain);
        // Each refused row leaves the count at 0 and all 1000 bytes missing.
        EXPECT_EQ(0, fetch.file->getTransferred()) << r.start << "-" << r.end;
        EXPECT_EQ(1000u, fetch.file->bytesIn(0, 1000));
    }
    // A packet shorter than its range is refused and keeps its position.
    i4_ram_file_class packet(content.data(), 50, 0);
    // The packet holds 50 bytes for a 100-byte range.
    EXPECT_TRUE(fetch.file->write(packet, 0, 100).gapsRemain);
    EXPECT_EQ(0, packet.tell());
    i4_ram_file_class whole(content.data(), 1000, 0);
    // A packet holding the whole range is consumed to its end and leaves no gap.
    EXPECT_FALSE(fetch.file->write(whole, 0, 1000).gapsRemain);
    EXPECT_EQ(1000, whole.tell());
}

TEST(PartialFile, BlockAcrossAPartBoundaryFillsBothParts) {
    for (Layout layout : {SINGLE, PER_PART}) {
        SCOPED_TRACE(layoutName(layout));
        TransferDirs dirs;
        FileMeta record;
        record.setName("two.bin");
        record.setFileSize(PART + 1);
        Fetch fetch(layout, &record);
        EXPECT_EQ(2, fetch.file->partCount());
        EXPECT_EQ(21, fetch.file->crumbCount());
        std::vector<uint8_t> data(PART + 1, 0x5A);
        // The block runs from PART - 10 to PART + 1: 10 bytes land in part 1 and 1 byte in part 2,
        // 11 in all.
        fetch.deliver(data, PART - 10, PART + 1);
        EXPECT_EQ(11, fetch.file->getTransferred());
        EXPECT_FALSE(fetch.file->overlaps(PART - 10, PART + 1));
        // The byte just before the block is still missing.
        EXPECT_TRUE(fetch.file->overlaps(PART - 11, PART - 10));
        if (layout == PER_PART) {
            std::string dir = fetch.file->tempDir().c_str();
            EXPECT_EQ(dirs.temp + "/two.bin/", dir);
            // Part 2's own file holds only the one byte that belongs to it.
            EXPECT_EQ(std::string(1, 0x5A), bytesOf(dir + "1.2.part"));
        } else {
            // In the single layout part 2's byte sits at offset PART of the one data file.
            EXPECT_EQ(std::string(1, 0x5A), bytesOf(dirs.temp + "/1.part").substr(PART));
        }
    }
}

TEST(PartialFile, NewNamesSkipEveryLeftOverFileOfANumber) {
    TransferDirs dirs;
    i4_string name;
    // With no files left over the first number is 1, named 1.part.
    EXPECT_EQ(1u, theTempFiles.newName(name));
    EXPECT_STREQ("1.part", name.c_str());
    // reset forgets the numbers handed out so far, so the next call looks at the directory again.
    theTempFiles.reset();
    writeText(dirs.temp + "/1.part", "");
    writeText(dirs.temp + "/2.part.met", "");
    writeText(dirs.temp + "/3.part.met.bak", "");
    // Numbers 1 to 3 each have a leftover file of some suffix, so the first free one is 4.
    EXPECT_EQ(4u, theTempFiles.newName(name));
    // Numbers are not used twice in a run, even once their files are gone.
    EXPECT_EQ(5u, theTempFiles.newName(name));
}

TEST(PartialFile, StoredGapsAreReadInOrderAndCutToTheFile) {
    TransferDirs dirs;
    FileMeta record;
    record.setName("7.part");
    record.setFileSize(1000);
    // A gap tag's name is the id byte followed by the decimal index, so gapTag(9, 2, v) names it
    // byte 9 then "2".
    auto gapTag = [&](uint8_t id, int k, int32_t v) {
        char n[16];
        snprintf(n, sizeof n, "%c%d", id, k);
        record.setTag(n, &v, MetaTag::INT);
    };
    // Starts for 0..4, ends for 0..2: three gaps; one reaches past the size.
    gapTag(9, 0, 0);
    gapTag(9, 1, 100);
    gapTag(9, 2, 900);
    gapTag(9, 3, 5);
    gapTag(9, 4, 6);
    gapTag(10, 0, 10);
    gapTag(10, 1, 200);
    gapTag(10, 2, 5000);
    PartialFile file;
    // Only indices 0 to 2 have both a start and an end, so three gaps are read.
    EXPECT_EQ(3, file.readGaps(&record, true));
    std::vector<Gap> gaps = file.snapshot();
    ASSERT_EQ(3u, gaps.size());
    EXPECT_EQ(900u, gaps[2].start);
    // The third gap's end of 5000 is cut to the file size of 1000.
    EXPECT_EQ(1000u, gaps[2].end);
    // The pairs are taken out of the record; the unpaired starts stay.
    char n3[3] = {9, '3', 0}, e0[3] = {10, '0', 0};
    EXPECT_NE(nullptr, record.findTag(n3));
    EXPECT_EQ(nullptr, record.findTag(e0));

    // Overlapping stored gaps are merged so no byte is missing twice.
    FileMeta overlapping;
    overlapping.setFileSize(1000);
    int32_t a0 = 0, b0 = 500, a1 = 400, b1 = 600;
    overlapping.setTag(
        "\x09"
        "0",
        &a0, MetaTag::INT);
    overlapping.setTag(
        "\x0A"
        "0",
        &b0, MetaTag::INT);
    overlapping.setTag(
        "\x09"
        "1",
        &a1, MetaTag::INT);
    overlapping.setTag(
        "\x0A"
        "1",
        &b1, MetaTag::INT);
    PartialFile merged;
    merged.readGaps(&overlapping, true);
    // 0-500 and 400-600 merge into 0-600: 600 bytes missing, not 700.
    EXPECT_EQ(600u, merged.bytesIn(0, 1000));

    // Without tag 18 the name is the data file's, and its number leads it.
    writeText(dirs.temp + "/7.part", std::string(1000, 'x'));
    PartialFile loaded;
    loaded.addRef();
    ASSERT_TRUE(loaded.load(&record, 0));
    EXPECT_STREQ("7.part", loaded.getTempName().c_str());
    EXPECT_EQ(7, loaded.getNumber());
    loaded.close();
}

TEST(PartialFile, LoadFailsWhenTheDataFileIsMissing) {
    CapturedUI ui;
    TransferDirs dirs;
    FileMeta record;
    record.setName("x");
    record.setFileSize(10);
    record.setSpecialTag(SpecialTagInfo::TEMP_FILE_NAME, "9.part");
    PartialFile file;
    // The named data file is missing, so load fails and reports its full path.
    EXPECT_FALSE(file.load(&record, 0));
    EXPECT_EQ(dirs.temp + "/9.part not found.\n", ui.text());
}

// A record whose data-file name tag holds a number, not a text: the record's
// own name is used, and nothing reads past the number.
TEST(PartialFile, ADataFileNameThatIsNoTextIsNotRead) {
    CapturedUI ui;
    TransferDirs dirs;
    FileMeta record;
    record.setName("x");
    record.setFileSize(10);
    int32_t number = 0x2e2e2e2e;
    record.addTag(MetaTag::makeTag(
        MetaTag::INT, SpecialTagInfo::get(SpecialTagInfo::TEMP_FILE_NAME)->tagName, &number));
    PartialFile file;
    // The INT tag is not taken as a name; load falls back to the record's name x and reports that
    // missing.
    EXPECT_FALSE(file.load(&record, 0));
    EXPECT_EQ(dirs.temp + "/x not found.\n", ui.text());
}

// The same bytes failing their crumb check twice tell nothing about the set: their sender
// may well have sent them twice. They are kept, and the part's own check decides: here it
// passes, which shows the crumb hash wrong, and only then is the set dropped.
TEST(PartialFile, ACrumbSetIsDroppedOnlyWhenThePartShowsItWrong) {
    CapturedUI ui;
    TransferDirs dirs;
    std::vector<uint8_t> content = randomBytes(3 * CRUMB, 6);
    std::unique_ptr<FileMeta> record(recordOf(content, "c.bin", dirs.root.path));
    std::vector<uint8_t> crumbs(3 * 8);
    // Crumb 1's stored hash is made wrong by one bit; each hash is laid out in 8 bytes, low byte
    // first.
    for (int c = 0; c < 3; c++) {
        uint64_t v = record->getCrumbHash(c) ^ (c == 1 ? 1 : 0);
        for (int b = 0; b < 8; b++) crumbs[(size_t)c * 8 + b] = (uint8_t)(v >> (8 * b));
    }
    record->setCrumbHashes(crumbs.data(), 3);
    Fetch fetch(SINGLE, record.get());
    // Crumbs 0 and 1 arrive; crumb 1 fails its altered hash.
    fetch.deliver(content, 0, 2 * CRUMB);
    EXPECT_TRUE(fetch.file->overlaps(CRUMB, 2 * CRUMB)) << "first failure counts as corruption";
    // The same good bytes fail the same hash a second time.
    fetch.deliver(content, CRUMB, 2 * CRUMB);
    EXPECT_TRUE(fetch.file->hasCrumbHashes()) << "dropped before the part was whole";
    EXPECT_FALSE(fetch.file->overlaps(CRUMB, 2 * CRUMB)) << "the same bytes thrown away twice";
    EXPECT_FALSE(fetch.file->isCrumbDone(1));
    // The file is 3 crumbs, one part, so crumb 2 completes the part; its hash passes, which sets
    // the part done and drops the crumb set.
    EXPECT_FALSE(fetch.deliver(content, 2 * CRUMB, 3 * CRUMB));
    EXPECT_FALSE(fetch.file->hasCrumbHashes());
    EXPECT_TRUE(fetch.file->isPartDone(0));
    EXPECT_TRUE(fetch.finish());
}

TEST(PartialFile, CrumbHashesCountOnlyBesideAgreeingPartHashes) {
    TransferDirs dirs;
    std::vector<uint8_t> content = randomBytes(PART + CRUMB, 8);
    std::unique_ptr<FileMeta> full(recordOf(content, "p.bin", dirs.root.path));
    FileMeta bare;
    bare.setName("p.bin");
    // This record has the file hash alone, so the download starts without part or crumb hashes.
    bare.setFileSize(PART + CRUMB);
    bare.setFileHash(full->getFileHash());
    Fetch fetch(SINGLE, &bare);
    ASSERT_FALSE(fetch.file->hasPartHashes());
    auto packet = [&](bool goodParts) {
        // A RAM file with a 1024-byte buffer that grows as writeHashSets writes; its buffer is
        // freed with i4_free once copied out.
        i4_ram_file_class f(nullptr, 0, 1024);
        FileMeta sets(*full);
        if (!goodParts) {
            uint8_t wrong[32] = {1};
            // Two made-up part hashes replace the true ones; the crumb hashes stay correct.
            sets.setPartHashes(wrong, 2);
        }
        sets.writeHashSets(f);
        std::vector<uint8_t> b((uint8_t*)f.get_buffer(), (uint8_t*)f.get_buffer() + f.size());
        i4_free(f.get_buffer());
        return b;
    };
    std::vector<uint8_t> bad = packet(false);
    i4_ram_file_class badIn(bad.data(), (int32_t)bad.size(), 0);
    // With wrong part hashes the packet is refused and neither set is taken.
    EXPECT_FALSE(fetch.file->setCrumbHashes(badIn, nullptr));
    EXPECT_FALSE(fetch.file->hasCrumbHashes());
    EXPECT_FALSE(fetch.file->hasPartHashes());
    std::vector<uint8_t> good = packet(true);
    i4_ram_file_class goodIn(good.data(), (int32_t)good.size(), 0);
    // The same packet with true part hashes is taken, and both sets with it.
    EXPECT_TRUE(fetch.file->setCrumbHashes(goodIn, nullptr));
    EXPECT_TRUE(fetch.file->hasCrumbHashes());
    EXPECT_TRUE(fetch.file->hasPartHashes());
}

// A size of exactly one part: the record rule hashes the part alone, the
// completion rule the part and an empty piece. Either completes.
TEST(PartialFile, ExactPartSizeCompletesUnderEitherRule) {
    for (Layout layout : {SINGLE, PER_PART}) {
        for (bool completionRule : {false, true}) {
            SCOPED_TRACE(std::string(layoutName(layout)) +
                         (completionRule ? " completion" : " record"));
            CapturedUI ui;
            TransferDirs dirs;
            std::vector<uint8_t> content = randomBytes(PART, 9);
            std::unique_ptr<FileMeta> record(recordOf(content, "exact.bin", dirs.root.path));
            if (completionRule) {
                // The completion rule's hash: MD4 over the part's MD4 followed by the MD4 of no
                // bytes, 32 bytes hashed in all.
                uint8_t pieces[32], h[16];
                MD4::digest(content.data(), content.size(), pieces);
                MD4::digest("", 0, pieces + 16);
                MD4::digest(pieces, 32, h);
                record->setFileHash(h);
            }
            Fetch fetch(layout, record.get());
            for (uint32_t s = 0; s < PART; s += BLOCK)
                fetch.deliver(content, s, std::min(s + BLOCK, PART));
            EXPECT_TRUE(fetch.file->isPartDone(0)) << ui.text();
            ASSERT_TRUE(fetch.finish()) << ui.text();
            EXPECT_TRUE(isFile(dirs.incoming + "/exact.bin"));
        }
    }
}

TEST(PartialFile, WholeFileMismatchKeepsOrDropsTheDataAsSaveCorSays) {
    for (int keep : {1, 0}) {
        CapturedUI ui;
        TransferDirs dirs;
        // saveCor is global; it is set back to 1 after the loop.
        theTransferOptions.saveCor = keep;
        const uint32_t size = PART + 10;
        std::vector<uint8_t> content = randomBytes(size, 10);
        std::unique_ptr<FileMeta> record(recordOf(content, "bad.bin", dirs.root.path));
        // Every part passes its own hash, and the file's hash is another's.
        uint8_t wrong[16] = {7};
        // Each part's hash still matches, so the mismatch only shows when the whole file is
        // checked.
        record->setFileHash(wrong);
        Fetch fetch(SINGLE, record.get());
        fetch.deliver(content, 0, size);
        EXPECT_FALSE(fetch.finish());
        EXPECT_EQ(PartialFile::CORRUPT, fetch.file->getState());
        EXPECT_EQ("Corrupted Download: bad.bin\n", ui.text());
        // With saveCor 1 the data is kept in temp under the download's name; with 0 it is gone. In
        // both cases the part file and the record are removed.
        EXPECT_EQ(keep == 1, isFile(dirs.temp + "/bad.bin"));
        EXPECT_FALSE(isFile(dirs.temp + "/1.part"));
        EXPECT_FALSE(isFile(dirs.temp + "/1.part.met"));
        std::vector<uint8_t> buf(10);
        // Once the download is corrupt, reads of it answer READ_CORRUPT.
        EXPECT_EQ(PartialFile::READ_CORRUPT, fetch.file->read(buf.data(), 0, 10));
    }
    theTransferOptions.saveCor = 1;
}

// Two downloads of one name both finish, the second beside the first; an
// incoming file of that name is never replaced.
TEST(PartialFile, FinishedFilesNeverReplaceOneAnother) {
    CapturedUI ui;
    TransferDirs dirs;
    writeText(dirs.incoming + "/song.mp3", "mine");
    writeText(dirs.incoming + "/2_song.mp3", "mine too");
    // song.mp3 and 2_song.mp3 are taken, so the first download becomes 3_song.mp3 and the second
    // 4_song.mp3.
    std::vector<std::string> expected = {dirs.incoming + "/3_song.mp3",
                                         dirs.incoming + "/4_song.mp3"};
    for (int k = 0; k < 2; k++) {
        std::vector<uint8_t> content = randomBytes(5000 + k, 11 + k);
        std::unique_ptr<FileMeta> record(recordOf(content, "song.mp3", dirs.root.path));
        // The first download uses the single layout, the second the per-part one.
        Fetch fetch(k ? PER_PART : SINGLE, record.get());
        fetch.deliver(content, 0, (uint32_t)content.size());
        ASSERT_TRUE(fetch.finish());
        EXPECT_BYTES_EQ(content, bytesOf(expected[(size_t)k]));
    }
    EXPECT_EQ("mine", bytesOf(dirs.incoming + "/song.mp3"));
    EXPECT_EQ("mine too", bytesOf(dirs.incoming + "/2_song.mp3"));
}

// Names from the network stay one component inside the two directories.
TEST(PartialFile, HostileNamesStayInsideTheirDirectories) {
    std::string longName(400, 'n');
    longName += ".mp3";
    struct Row {
        const char* name;
        std::string expected;
    } rows[] = {
        {"../../x", "x"},
        {"a/b", "b"},
        {"..", "__"},
        {"c\\..\\d", "d"},
        {"tab\there\x1b[2J", "tab_here_[2J"},
        {"dir/", "_"},
        // Names are kept to 128 bytes in records.
        {longName.c_str(), std::string(128, 'n')},
    };
    for (Layout layout : {SINGLE, PER_PART}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(layoutName(layout)) + " " + r.name);
            CapturedUI ui;
            TransferDirs dirs;
            std::vector<uint8_t> content = randomBytes(300, 12);
            std::unique_ptr<FileMeta> record(recordOf(content, r.name, dirs.root.path));
            Fetch fetch(layout, record.get());
            // Only the per-part layout has a directory named after the download.
            if (layout == PER_PART) {
                EXPECT_EQ(dirs.temp + "/" + r.expected + "/", fetch.file->tempDir().c_str());
            }
            fetch.deliver(content, 0, 300);
            ASSERT_TRUE(fetch.finish()) << ui.text();
            EXPECT_TRUE(isFile(dirs.incoming + "/" + r.expected));
            // No file named x appears directly in the root directory.
            EXPECT_FALSE(isFile(dirs.root.path + "/x"));
        }
    }
}

TEST(PartialFile, SameNameGetsItsOwnDirectoryAndUnmakeableOnesFail) {
    CapturedUI ui;
    TransferDirs dirs;
    FileMeta record;
    record.setName("same.bin");
    record.setFileSize(100);
    Fetch first(PER_PART, &record);
    Fetch second(PER_PART, &record);
    EXPECT_EQ(dirs.temp + "/same.bin/", first.file->tempDir().c_str());
    // A second download of the same name gets its own directory with ".1" added.
    EXPECT_EQ(dirs.temp + "/same.bin.1/", second.file->tempDir().c_str());
    // A temporary "directory" that is a file: no name can be made, and no
    // attempt goes on without end.
    std::string plain = dirs.root / "plain";
    // The temp setting is pointed at a directory that is then replaced by a plain file of the same
    // name.
    mkdir(plain.c_str(), 0777);
    theTransferOptions.setTemp(plain.c_str());
    rmdir(plain.c_str());
    writeText(plain, "");
    CompPartialFile third;
    // Both layouts give up and return false when no file can be made there.
    EXPECT_FALSE(third.create(&record));
    PartialFile fourth;
    EXPECT_FALSE(fourth.create(&record));
}

// The first part of a finished download is joined with the others; a part
// that fails the whole-file check is fetched again, the others stay.
TEST(PartialFile, PartsFailingAtCompletionAreFetchedAgain) {
    CapturedUI ui;
    TransferDirs dirs;
    const uint32_t size = 20000000;
    std::vector<uint8_t> content = randomBytes(size, 13);
    std::unique_ptr<FileMeta> record(recordOf(content, "three.bin", dirs.root.path));
    Fetch fetch(PER_PART, record.get());
    fetch.deliver(content, 0, size);
    std::string dir = fetch.file->tempDir().c_str();
    // The third part's file holds 20000000 - 2 * 9728000 = 544000 bytes.
    EXPECT_EQ((size_t)PART, bytesOf(dir + "1.1.part").size());
    EXPECT_EQ((size_t)PART, bytesOf(dir + "1.2.part").size());
    EXPECT_EQ((size_t)(size - 2 * PART), bytesOf(dir + "1.3.part").size());
    // The disk turns a byte of the second part after it passed its check.
    std::string second = bytesOf(dir + "1.2.part");
    // One bit of part 2 is flipped on disk after the part passed its own check.
    second[100] ^= 0x40;
    writeText(dir + "1.2.part", second);
    EXPECT_FALSE(fetch.finish());
    EXPECT_EQ(PartialFile::ACTIVE, fetch.file->getState());
    // needsSpace stays false: this failure is bad data, not a lack of room.
    EXPECT_FALSE(fetch.file->needsSpace());
    EXPECT_NE(std::string::npos, ui.text().find("Corrupted Download: three.bin"));
    // After the failed whole-file check, parts 1 and 3 are back in their own files with their
    // bytes.
    EXPECT_BYTES_EQ(std::string(content.begin(), content.begin() + PART),
                    bytesOf(dir + "1.1.part"));
    EXPECT_BYTES_EQ(std::string(content.begin() + 2 * PART, content.end()),
                    bytesOf(dir + "1.3.part"));
    EXPECT_FALSE(fetch.file->overlaps(0, PART));
    EXPECT_TRUE(fetch.file->overlaps(PART, 2 * PART));
    EXPECT_FALSE(fetch.file->overlaps(2 * PART, size));
    // Only part 2 is missing again: 20000000 - 9728000 bytes stay counted.
    EXPECT_EQ((int64_t)(size - PART), fetch.file->getTransferred());
    fetch.deliver(content, PART, 2 * PART);
    ASSERT_TRUE(fetch.finish());
    EXPECT_BYTES_EQ(content, bytesOf(dirs.incoming + "/three.bin"));
    // After the second finish succeeds the record is gone from the part directory.
    EXPECT_FALSE(isFile(dir + "1.part.met"));
}

TEST(PartialFile, TwoWholePartsSplitBackIntoTwoFiles) {
    CapturedUI ui;
    TransferDirs dirs;
    std::vector<uint8_t> content = randomBytes(2 * PART, 14);
    FileMeta record;
    record.setName("two.bin");
    record.setFileSize(2 * PART);
    uint8_t wrong[16] = {3};
    // A made-up file hash guarantees the whole-file check fails.
    record.setFileHash(wrong);
    Fetch fetch(PER_PART, &record);
    fetch.deliver(content, 0, 2 * PART);
    EXPECT_FALSE(fetch.finish());
    std::string dir = fetch.file->tempDir().c_str();
    EXPECT_EQ((size_t)PART, bytesOf(dir + "1.1.part").size());
    EXPECT_EQ((size_t)PART, bytesOf(dir + "1.2.part").size());
    // No part hash is known to tell the bad part: the data waits for them, none of it missing.
    EXPECT_EQ(0ull, fetch.file->bytesIn(0, 2 * PART));
    EXPECT_TRUE(fetch.file->waitsForHashes());
    EXPECT_EQ(PartialFile::ACTIVE, fetch.file->getState());
}

// Joining stops where it cannot go on; what was joined is taken apart again,
// and the download waits for room instead of calling the data corrupt.
TEST(PartialFile, AFailedJoinPutsThePartsBack) {
    CapturedUI ui;
    TransferDirs dirs;
    const uint32_t size = 3 * PART;
    std::vector<uint8_t> content = randomBytes(size, 15);
    std::unique_ptr<FileMeta> record(recordOf(content, "join.bin", dirs.root.path));
    Fetch fetch(PER_PART, record.get());
    fetch.deliver(content, 0, size);
    std::string dir = fetch.file->tempDir().c_str();
    // Static, so the hook lambda below can read it without capturing.
    static std::string refused;
    refused = dir + "1.3.part";
    i4_set_open_hooks(
        [](const char* name, int flags) -> i4_file* {
            // Part 3 cannot be read: the join fails at it.
            if (refused == name && !(flags & I4_WRITE)) return new UnreadableFile();
            return nullptr;
        },
        nullptr);
    bool done = fetch.finish();
    // The hooks are cleared before the checks, so a failing assertion cannot leave them in place
    // for other tests.
    i4_set_open_hooks(nullptr, nullptr);
    EXPECT_FALSE(done);
    // needsSpace is true and the state stays ACTIVE: the failed join is not taken as corrupt data.
    EXPECT_TRUE(fetch.file->needsSpace());
    EXPECT_EQ(PartialFile::ACTIVE, fetch.file->getState());
    EXPECT_NE(std::string::npos, ui.text().find("Error assembling complete file"));
    for (int i = 0; i < 3; i++)
        EXPECT_BYTES_EQ(std::string(content.begin() + i * PART, content.begin() + (i + 1) * PART),
                        bytesOf(dir + "1." + std::to_string(i + 1) + ".part"))
            << "part " << i + 1;
    // No byte has to be fetched again.
    EXPECT_TRUE(fetch.file->isEmpty());
    // Without the hook the same parts join and the file completes.
    ASSERT_TRUE(fetch.finish());
    EXPECT_BYTES_EQ(content, bytesOf(dirs.incoming + "/join.bin"));
}

// A client killed while it joins the parts: whatever the join had reached,
// the restart puts every part back in its own file, checks them and joins
// them again, and no byte is fetched twice. Each moment is a test of its own:
// all of them in one hash some 200 MB, more than a test's time limit allows
// under TSan on a loaded machine.
const uint32_t CUT_SIZE = 2 * PART + 777777;
// 777777 bytes, the third part's size.
const uint32_t CUT_THIRD = CUT_SIZE - 2 * PART;
struct JoinMoment {
    const char* name;
    uint32_t firstHolds;  // bytes of the file in the first part's file
    int64_t second;       // bytes of part 2 in its own file, -1 none
    int64_t third;        // of part 3
};
// gtest prints a parameter through this, so a failure shows the moment's name.
void PrintTo(const JoinMoment& m, std::ostream* os) {
    *os << m.name;
}
// Each row is the state of the part files at one moment of a join; -1 means that part's file is
// absent. Part2HalfAppended: 1.1.part holds PART + 4864000 bytes, parts 2 and 3 are whole in their
// own files.
const JoinMoment joinMoments[] = {
    {"NothingJoined", PART, PART, CUT_THIRD},
    {"Part2HalfAppended", PART + PART / 2, PART, CUT_THIRD},
    {"Part2AppendedItsFileStillThere", 2 * PART, PART, CUT_THIRD},
    {"Part2sFileRemoved", 2 * PART, -1, CUT_THIRD},
    {"Part3HalfAppended", 2 * PART + CUT_THIRD / 2, -1, CUT_THIRD},
    {"Part3AppendedItsFileStillThere", CUT_SIZE, -1, CUT_THIRD},
    {"AllJoined", CUT_SIZE, -1, -1},
    {"Part3HalfCopiedBack", CUT_SIZE, -1, CUT_THIRD / 2},
    {"Part2HalfCopiedBack", 2 * PART, PART / 3, CUT_THIRD},
};
class AJoinCutShort : public testing::TestWithParam<JoinMoment> {};

TEST_P(AJoinCutShort, IsTakenApartOnLoad) {
    const JoinMoment& d = GetParam();
    std::vector<uint8_t> content = randomBytes(CUT_SIZE, 21);
    const std::string whole(content.begin(), content.end());
    auto piece = [&](uint32_t from, uint32_t to) { return whole.substr(from, to - from); };
    CapturedUI ui;
    TransferDirs dirs;
    std::unique_ptr<FileMeta> record(recordOf(content, "cut.bin", dirs.root.path));
    Fetch fetch(PER_PART, record.get());
    fetch.deliver(content, 0, CUT_SIZE);
    // The record is saved while every part is in its own file, before the files are set to the
    // moment's state.
    ASSERT_TRUE(fetch.file->saveInfo(1, false));
    std::string dir = fetch.file->tempDir().c_str();
    // 1.1.part is rewritten with as much of the file's start as the moment says the join had
    // reached.
    writeText(dir + "1.1.part", piece(0, d.firstHolds));
    unlink((dir + "1.2.part").c_str());
    unlink((dir + "1.3.part").c_str());
    if (d.second >= 0) writeText(dir + "1.2.part", piece(PART, PART + (uint32_t)d.second));
    if (d.third >= 0) writeText(dir + "1.3.part", piece(2 * PART, 2 * PART + (uint32_t)d.third));
    // Loads from the record as a restarted client would, with the part files as the moment left
    // them.
    fetch.restart();
    EXPECT_TRUE(fetch.file->isEmpty()) << "nothing to fetch again";
    for (int i = 0; i < 3; i++) EXPECT_TRUE(fetch.file->isPartDone(i)) << "part " << i + 1;
    // Part 1's file is cut back to one part.
    EXPECT_EQ((size_t)PART, bytesOf(dir + "1.1.part").size());
    ASSERT_TRUE(fetch.finish()) << ui.text();
    EXPECT_BYTES_EQ(whole, bytesOf(dirs.incoming + "/cut.bin"));
    EXPECT_EQ(std::string::npos, ui.text().find("Corrupt")) << ui.text();
}
INSTANTIATE_TEST_SUITE_P(PartialFile, AJoinCutShort, testing::ValuesIn(joinMoments),
                         [](const testing::TestParamInfo<JoinMoment>& m) {
                             return std::string(m.param.name);
                         });

// A part whose file is gone is missing, not done: it is fetched again, and the
// join never runs over it.
TEST(PartialFile, APartWithoutItsFileIsAGapAfterALoad) {
    CapturedUI ui;
    TransferDirs dirs;
    const uint32_t size = 2 * PART + 5000;
    std::vector<uint8_t> content = randomBytes(size, 22);
    std::unique_ptr<FileMeta> record(recordOf(content, "lost.bin", dirs.root.path));
    Fetch fetch(PER_PART, record.get());
    fetch.deliver(content, 0, size);
    ASSERT_TRUE(fetch.file->saveInfo(1, false));
    std::string dir = fetch.file->tempDir().c_str();
    // Part 2's file is removed and part 3's is cut to 1000 of its 5000 bytes.
    unlink((dir + "1.2.part").c_str());
    // The last part's file lost its tail.
    truncate((dir + "1.3.part").c_str(), 1000);
    fetch.restart();
    EXPECT_FALSE(fetch.file->overlaps(0, PART));
    EXPECT_EQ((uint64_t)PART, fetch.file->bytesIn(PART, 2 * PART));
    // The last 4000 bytes of part 3 are gaps again.
    EXPECT_EQ((uint64_t)4000, fetch.file->bytesIn(2 * PART, size));
    EXPECT_TRUE(fetch.file->isPartDone(0));
    EXPECT_FALSE(fetch.file->isPartDone(1));
    // Part 2 fills, but part 3's tail is still missing.
    EXPECT_TRUE(fetch.deliver(content, PART, 2 * PART));
    EXPECT_FALSE(fetch.deliver(content, 2 * PART, size));
    ASSERT_TRUE(fetch.finish()) << ui.text();
    EXPECT_BYTES_EQ(content, bytesOf(dirs.incoming + "/lost.bin"));
}

// The disk refuses part 2's bytes: what reached part 1 counts, the rest of
// the block stays missing and is not counted, and the answer says so.
TEST(PartialFile, AWriteTheDiskRefusesStaysAGap) {
    CapturedUI ui;
    TransferDirs dirs;
    const uint32_t size = PART + 3000;
    std::vector<uint8_t> content = randomBytes(size, 23);
    std::unique_ptr<FileMeta> record(recordOf(content, "full.bin", dirs.root.path));
    Fetch fetch(PER_PART, record.get());
    static std::string refused;
    // The hook refuses part 2's file on any open.
    refused = std::string(fetch.file->tempDir().c_str()) + "1.2.part";
    i4_set_open_hooks(
        [](const char* name, int) -> i4_file* {
            return refused == name ? new UnreadableFile() : nullptr;
        },
        nullptr);
    PartialFile::WriteResult r =
        fetch.file->writeBlock(content.data() + PART - 1000, 2000, PART - 1000, PART + 1000);
    i4_set_open_hooks(nullptr, nullptr);
    EXPECT_TRUE(r.diskFailed);
    EXPECT_TRUE(r.gapsRemain);
    EXPECT_EQ(1000u, r.written);
    EXPECT_EQ(1000, fetch.file->getTransferred());
    EXPECT_FALSE(fetch.file->overlaps(PART - 1000, PART));
    // All 3000 bytes of part 2 are still missing; the refused half was not counted.
    EXPECT_EQ(3000u, fetch.file->bytesIn(PART, size));
    fetch.file->close();
    // After close, the same range written again without the hook is taken whole.
    r = fetch.file->writeBlock(content.data() + PART, 3000, PART, size);
    EXPECT_FALSE(r.diskFailed);
    EXPECT_EQ(3000u, r.written);
    EXPECT_FALSE(fetch.file->overlaps(PART, size));
}

TEST(PartialFile, NoJoinWithoutRoomForIt) {
    CapturedUI ui;
    TransferDirs dirs;
    std::vector<uint8_t> content = randomBytes(2 * CRUMB, 16);
    std::unique_ptr<FileMeta> record(recordOf(content, "room.bin", dirs.root.path));
    Fetch fetch(PER_PART, record.get());
    fetch.deliver(content, 0, 2 * CRUMB);
    ASSERT_TRUE(fetch.file->saveInfo(1, false));
    // A reserve of 2^62 bytes is more than any disk has free, so the join finds no room.
    theTransferOptions.resHD = 1ull << 62;
    bool done = fetch.finish();
    // The reserve is set back before the checks, so a failed assertion cannot leave it for other
    // tests.
    theTransferOptions.resHD = TransferOptions::DEFAULT_RESERVE;
    EXPECT_FALSE(done);
    EXPECT_TRUE(fetch.file->needsSpace());
    // The record stays while the download waits for room.
    EXPECT_TRUE(isFile(fetch.file->metPath().c_str()));
    EXPECT_TRUE(fetch.finish());
}

// The record goes only once the finished file is in incoming: while it cannot
// move there, the data and the record stay, and a later try finishes.
TEST(PartialFile, AFinishedFileThatCannotMoveKeepsItsDataAndRecord) {
    for (Layout layout : {SINGLE, PER_PART}) {
        SCOPED_TRACE(layoutName(layout));
        CapturedUI ui;
        TransferDirs dirs;
        const uint32_t size = PART + 1000;
        std::vector<uint8_t> content = randomBytes(size, 18);
        std::unique_ptr<FileMeta> record(recordOf(content, "kept.bin", dirs.root.path));
        Fetch fetch(layout, record.get());
        fetch.deliver(content, 0, size);
        ASSERT_TRUE(fetch.file->saveInfo(1, false));
        std::string met = fetch.file->metPath().c_str();
        // Nothing can be put into an "incoming" that is a plain file.
        rmdir(dirs.incoming.c_str());
        writeText(dirs.incoming, "");
        EXPECT_FALSE(fetch.finish());
        EXPECT_EQ(PartialFile::ACTIVE, fetch.file->getState());
        EXPECT_TRUE(fetch.file->needsSpace());
        EXPECT_TRUE(isFile(met));
        const std::string whole(content.begin(), content.end());
        if (layout == SINGLE) {
            EXPECT_BYTES_EQ(whole, bytesOf(dirs.temp + "/" +
                                           std::to_string(fetch.file->getNumber()) + ".part"));
        } else {
            std::string dir = fetch.file->tempDir().c_str();
            std::string n = std::to_string(fetch.file->getNumber());
            EXPECT_BYTES_EQ(whole.substr(0, PART), bytesOf(dir + n + ".1.part"));
            EXPECT_BYTES_EQ(whole.substr(PART), bytesOf(dir + n + ".2.part"));
        }
        // incoming is made a directory again, and the next finish moves the file there.
        unlink(dirs.incoming.c_str());
        mkdir(dirs.incoming.c_str(), 0777);
        ASSERT_TRUE(fetch.finish()) << ui.text();
        EXPECT_BYTES_EQ(whole, bytesOf(dirs.incoming + "/kept.bin"));
        EXPECT_FALSE(isFile(met));
    }
}

// A move to another file system copies; the source directory is on /dev/shm.
TEST(PartialFile, FinishedFileMovesAcrossFileSystems) {
    for (Layout layout : {SINGLE, PER_PART}) {
        CapturedUI ui;
        // Temp and record live under /dev/shm and incoming under a TempDir, so the final move has
        // to copy.
        TransferDirs dirs("/dev/shm");
        TempDir work;
        theTransferOptions.setIncoming(work.path.c_str());
        std::vector<uint8_t> content = randomBytes(CRUMB + 17, 17);
        std::unique_ptr<FileMeta> record(recordOf(content, "far.bin", dirs.root.path));
        Fetch fetch(layout, record.get());
        fetch.deliver(content, 0, (uint32_t)content.size());
        ASSERT_TRUE(fetch.finish()) << ui.text();
        EXPECT_BYTES_EQ(content, bytesOf(work / "far.bin"));
    }
}

// After a restart a part file that kept the time its record stored, and has
// no gap, counts as checked without being read; a touched one is hashed.
TEST(PartialFile, UnchangedPartFilesAreTrustedAfterARestart) {
    CapturedUI ui;
    TransferDirs dirs;
    const uint32_t size = 2 * PART + 1000;
    std::vector<uint8_t> content = randomBytes(size, 18);
    std::unique_ptr<FileMeta> record(recordOf(content, "keep.bin", dirs.root.path));
    Fetch fetch(PER_PART, record.get());
    fetch.deliver(content, 0, 2 * PART);
    std::string dir = fetch.file->tempDir().c_str();
    // The part files' times are set 100 seconds back before the save, so the record stores those
    // times.
    time_t old = time(nullptr) - 100;
    setTime(dir + "1.1.part", old);
    setTime(dir + "1.2.part", old);
    ASSERT_TRUE(fetch.file->saveInfo(1, false));
    std::string path = fetch.file->metPath().c_str();
    fetch.file->release();
    // Cleared so the Fetch destructor does not release the file a second time.
    fetch.file = nullptr;
    // Part 1 changes on disk but keeps its time; part 2's time changes.
    std::string first = bytesOf(dir + "1.1.part");
    first[0] ^= 1;
    writeText(dir + "1.1.part", first);
    // Part 1's bytes changed but its stored time is put back, so load cannot tell.
    setTime(dir + "1.1.part", old);
    // Part 2's time is 5 seconds off the record's, so it must be hashed.
    setTime(dir + "1.2.part", old + 5);
    FileMeta stored;
    ASSERT_EQ(PartialFile::VERSION_PARTS, PartMetFile::read(path.c_str(), stored));
    fetch.file = fetch.make();
    ASSERT_TRUE(fetch.file->load(&stored, 1));
    // Part 1 is taken as done without a read, even though one bit of it changed.
    EXPECT_TRUE(fetch.file->isPartDone(0)) << "trusted without reading";
    EXPECT_FALSE(fetch.file->isPartDone(1));
    fetch.file->verify();
    EXPECT_TRUE(fetch.file->isPartDone(1));
}

TEST(PartialFile, CancelRemovesEveryFile) {
    for (Layout layout : {SINGLE, PER_PART}) {
        TransferDirs dirs;
        std::vector<uint8_t> content = randomBytes(PART + 10, 19);
        std::unique_ptr<FileMeta> record(recordOf(content, "gone.bin", dirs.root.path));
        Fetch fetch(layout, record.get());
        // A block in part 1 and one in part 2, so the per-part layout has two part files to
        // remove.
        fetch.deliver(content, 0, 1000);
        fetch.deliver(content, PART, PART + 10);
        ASSERT_TRUE(fetch.file->saveInfo(1, false));
        fetch.file->deleteFiles();
        i4_dir_listing listing;
        ASSERT_TRUE(i4_list_directory(dirs.temp.c_str(), listing, false));
        // The message indexes file_names[0], and gtest evaluates it only when the check fails,
        // that is when the list is not empty.
        EXPECT_TRUE(listing.file_names.empty())
            << layoutName(layout) << ": " << listing.file_names[0].c_str();
        EXPECT_EQ(2u, listing.dir_names.size()) << layoutName(layout);
    }
}

// The record's bytes, written out field by field from the layout.
class RecordBytes {
public:
    RecordBytes& u8(uint8_t v) {
        b.push_back((char)v);
        return *this;
    }
    // Little-endian, low byte first; u32 builds on u16 the same way.
    RecordBytes& u16(uint16_t v) { return u8((uint8_t)v).u8((uint8_t)(v >> 8)); }
    RecordBytes& u32(uint32_t v) { return u16((uint16_t)v).u16((uint16_t)(v >> 16)); }
    RecordBytes& raw(const std::string& s) {
        b += s;
        return *this;
    }
    RecordBytes& intTag(const std::string& name, int32_t v) {
        // An INT tag: type byte 3, the name's length in 2 bytes, the name, then the value in 4
        // bytes. intTag("\x02", 10) gives 03 01 00 02 0A 00 00 00.
        return u8(3).u16((uint16_t)name.size()).raw(name).u32((uint32_t)v);
    }
    RecordBytes& stringTag(const std::string& name, const std::string& v) {
        // A string tag: type byte 2, name length, name, then the value's length in 2 bytes and the
        // value.
        return u8(2).u16((uint16_t)name.size()).raw(name).u16((uint16_t)v.size()).raw(v);
    }
    std::string b;
};

std::string pattern(size_t n, uint8_t from) {
    std::string s(n, 0);
    // Byte i is from + 7 * i, wrapping at 256, so the made-up hashes are the same every run.
    for (size_t i = 0; i < n; i++) s[i] = (char)(uint8_t)(from + i * 7);
    return s;
}

// The ".part.met" of both layouts, byte for byte, against the files kept in
// tests/data/transfer, and read back whole.
TEST(PartialFile, RecordBytesOfBothLayouts) {
    const uint32_t size = PART + 100;  // two parts, 21 crumbs
    const uint32_t fileTime = 1000000000, dirTime = 1100000000;
    const uint32_t part1Time = 1200000000, part2Time = 1300000000;
    std::string partHashes = pattern(32, 0x40), crumbHashes = pattern(21 * 8, 0x80);
    uint8_t fileHash[16];
    // The file hash is MD4 over the two part hashes laid end to end.
    MD4::digest(partHashes.data(), partHashes.size(), fileHash);
    for (Layout layout : {SINGLE, PER_PART}) {
        SCOPED_TRACE(layoutName(layout));
        TransferDirs dirs;
        FileMeta record;
        record.setName("golden.bin");
        record.setFileSize(size);
        record.setFileHash(fileHash);
        record.setPartHashes((const uint8_t*)partHashes.data(), 2);
        record.setCrumbHashes((const uint8_t*)crumbHashes.data(), 21);
        Fetch fetch(layout, &record);
        std::vector<uint8_t> data(size, 0x33);
        fetch.deliver(data, 0, 1000);  // no crumb becomes whole: nothing is checked
        // 50 bytes at the start of part 2; the gaps left are 1000 to PART and PART + 50 to the
        // end, as the gap tags below expect.
        fetch.deliver(data, PART, PART + 50);
        std::string dir = fetch.file->tempDir().c_str();
        if (layout == SINGLE) {
            // The times are fixed so the saved record's bytes do not depend on when the test ran.
            setTime(dirs.temp + "/1.part", fileTime);
        } else {
            setTime(dirs.temp, dirTime);
            setTime(dir + "1.1.part", part1Time);
            setTime(dir + "1.2.part", part2Time);
        }
        ASSERT_TRUE(fetch.file->saveInfo(2, true));
        std::string path = fetch.file->metPath().c_str();
        EXPECT_EQ(layout == SINGLE ? dirs.temp + "/1.part.met" : dir + "1.part.met", path);

        RecordBytes want;
        // The first byte is the layout's version, 0xE0 or 0xE1; the time is the data file's for
        // the single layout and the temp directory's for the per-part one.
        want.u8(layout == SINGLE ? 0xE0 : 0xE1).u8(2).u32(layout == SINGLE ? fileTime : dirTime);
        want.raw(std::string((const char*)fileHash, 16));
        // Six tags before the gaps plus four gap tags make 10; the per-part layout adds a stored
        // time for each of its two part files, making 12.
        want.u32(layout == SINGLE ? 10 : 12);
        want.stringTag("\x01", "golden.bin").intTag("\x02", (int32_t)size);
        // 1050 is the 1000 + 50 bytes delivered; the single layout stores its data file's name,
        // the per-part layout an empty text.
        want.intTag("\x08", 1050).stringTag("\x12", layout == SINGLE ? "1.part" : "");
        want.intTag("\x18", 2).intTag("\x14", 1);
        if (layout == PER_PART)
            want.intTag("0mod", (int32_t)part1Time).intTag("1mod", (int32_t)part2Time);
        want.intTag(
                "\x09"
                "0",
                1000)
            .intTag(
                "\x0a"
                "0",
                (int32_t)PART);
        want.intTag(
                "\x09"
                "1",
                (int32_t)PART + 50)
            .intTag(
                "\x0a"
                "1",
                (int32_t)size);
        // A flag byte of 1 before each hash set, then the part hashes and the crumb hashes as
        // given.
        want.u8(1).raw(partHashes).u8(1).raw(crumbHashes);
        std::string saved = bytesOf(path);
        EXPECT_EQ(want.b, saved);
        // TORNAVEL_TEST_DATA is a path the build defines; the saved record must match the kept
        // file exactly.
        std::string golden = bytesOf(std::string(TORNAVEL_TEST_DATA "/transfer/") +
                                     (layout == SINGLE ? "single.part.met" : "per-part.part.met"));
        EXPECT_EQ(golden, saved);

        FileMeta back;
        ASSERT_EQ(layout == SINGLE ? 0xE0 : 0xE1, PartMetFile::read(path.c_str(), back));
        EXPECT_STREQ("golden.bin", back.getName());
        EXPECT_TRUE(back.hasPartHashes());
        EXPECT_TRUE(back.hasCrumbHashes());
        EXPECT_EQ(1, back.getSpecialInt(SpecialTagInfo::STATE));
    }
}

// A record that is missing or damaged gives way to a whole ".bak" beside it.
TEST(PartialFile, ABackupStandsInForAMissingOrDamagedRecord) {
    // Captures the error text the damaged reads print, checked at the end.
    CapturedOutput damage;
    CapturedUI ui;
    TransferDirs dirs;
    FileMeta record;
    record.setName("b.bin");
    record.setFileSize(1000);
    Fetch fetch(SINGLE, &record);
    ASSERT_TRUE(fetch.file->saveInfo(1, false));
    std::string path = fetch.file->metPath().c_str();
    std::string good = bytesOf(path);
    for (const std::string& damaged :
         {std::string(), good.substr(0, good.size() - 3), std::string("\xE0\x02")}) {
        // A whole backup is written before each case, so every read finds it.
        writeText(path + ".bak", good);
        if (damaged.empty())
            remove(path.c_str());
        else
            writeText(path, damaged);
        FileMeta back;
        EXPECT_EQ(0xE0, PartMetFile::read(path.c_str(), back)) << damaged.size();
        EXPECT_STREQ("b.bin", back.getName());
        // Read from the backup, the record still reports the main record's path.
        EXPECT_EQ(path, back.getPath());
    }
    remove((path + ".bak").c_str());
    // With no backup, a damaged record gives 0 and an error line.
    writeText(path, "\xE0\x01");
    FileMeta none;
    EXPECT_EQ(0, PartMetFile::read(path.c_str(), none));
    EXPECT_NE(std::string::npos, damage.all().find("ERROR: Meta::fromDisk()"));
}

}  // namespace
