/*
 * Drives Download through its states and checks the status text and the queued messages after each
 * event. StateFixture builds a download in a named state; for the hashing and error states it
 * saves the download, shuts it down and loads it again from its record. The later tests cover
 * restarts after a crash, where a record is left next to data or a finished file, and writes that
 * the disk refuses, with FullDisk standing in through the open hooks. Each test makes its own
 * CapturedUI and fixture, so no state carries over between rows.
 */
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "../DownloadTestSupport.h"
#include "core/CoreOptions.h"
#include "core/MessageQ.h"
#include "core/XMLStringTable.h"
#include "i4min/file/i4_file.h"
#include "i4min/file/i4_file_system.h"
#include "meta/FileParts.h"
#include "meta/SpecialTagInfo.h"
#include "support/CapturedUI.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/download/DownloadState.h"
#include "transfer/download/PartMetFile.h"
#include "transfer/download/PartialFile.h"
#include "util/BoolArray.h"

namespace {

// Looks up the status id in the string table; a missing entry becomes "".
std::string statusText(Download* d) {
    const char* t = theXMLStringTable.get(d->getStatus());
    return t ? t : "";
}

// A download brought into one of its states, in a directory of its own.
class StateFixture {
public:
    // The gate open, as a new pool has it.
    StateFixture() { theDLPool.run(500); }
    // Runs before the members are destroyed, so the download is released while its directories and
    // queues still exist.
    ~StateFixture() {
        if (d) d->release();
    }
    Download* make(const std::string& state) {
        FileMeta record;
        record.setName("state.bin");
        record.setFileSize(1000000);
        uint8_t hash[16] = {1, 2, 3};
        record.setFileHash(hash);
        // Only "errorloading" uses the one-file layout; the option is set back right after
        // startNew so later downloads default to a file per part.
        bool oneFile = state == "errorloading";
        theCoreOptions.partstyle = oneFile;
        d = new Download();
        d->addRef();
        EXPECT_TRUE(d->startNew(&record));
        theCoreOptions.partstyle = false;
        if (state == "downloading") d->tick(10);
        if (state == "highest") d->setHighest();
        if (state == "paused") d->pause();
        if (state == "diskfull") d->diskFull();
        if (state == "done") d->cancel();
        // These states come only from loading a record, so the download is saved, dropped and
        // loaded again from its met file.
        if (state == "hashing" || state == "pausedhashing" || state == "errorloading") {
            if (state == "pausedhashing") d->pause();
            std::string path = d->getPartialFile()->metPath().c_str();
            bool perPart = !oneFile;
            d->shutdown();
            d->release();
            // With its single data file removed, loading the record gives "Error loading.".
            if (oneFile) remove((dirs.temp + "/1.part").c_str());
            FileMeta stored;
            EXPECT_NE(0, PartMetFile::read(path.c_str(), stored));
            d = new Download();
            d->addRef();
            // The second argument to load is 1 for the per-part layout and 0 for one file.
            d->load(&stored, perPart ? 1 : 0);
        }
        // Drops the messages posted while the state was built, so a row sees only what its event
        // posted.
        log.drain();
        return d;
    }
    // A new download of the content under the name, downloading.
    Download* fetch(const std::vector<uint8_t>& content, const char* name) {
        // The record is freed when the function returns; startNew is called while it is still
        // alive.
        std::unique_ptr<FileMeta> record(recordOf(content, name, dirs.root.path));
        d = new Download();
        d->addRef();
        EXPECT_TRUE(d->startNew(record.get()));
        d->tick(10);
        return d;
    }
    TransferDirs dirs;
    QueueLog log;
    HeldWork work;
    Download* d = nullptr;
};

// Each row: a download in a state, one event, the status text and the
// messages it posted, in order.
TEST(DownloadState, TransitionTable) {
    struct Row {
        const char* from;
        const char* event;
        const char* text;
        std::vector<int> messages;
    } rows[] = {
        {"queued", "tick", "Looking...", {}},
        {"queued", "pause", "Paused", {}},
        {"queued", "resume", "Queued", {}},
        {"queued", "diskFull", "Insufficient Disk Space.", {}},
        {"queued", "cancel", "Done", {11}},
        {"queued", "setHighest", "Looking...", {}},
        {"downloading", "tick", "Looking...", {}},
        {"downloading", "pause", "Paused", {23}},
        {"downloading", "diskFull", "Insufficient Disk Space.", {}},
        {"downloading", "cancel", "Done", {11}},
        {"highest", "pause", "Paused", {34, 23}},
        {"highest", "diskFull", "Insufficient Disk Space.", {34}},
        {"highest", "cancel", "Done", {11, 34}},
        {"paused", "resume", "Queued", {23}},
        {"paused", "tick", "Paused", {}},
        {"paused", "diskFull", "Paused", {}},
        {"paused", "setHighest", "Paused", {}},
        {"paused", "cancel", "Done", {11}},
        {"diskfull", "spaceAvailable", "Queued", {}},
        {"diskfull", "pause", "Paused", {}},
        {"diskfull", "tick", "Insufficient Disk Space.", {}},
        {"diskfull", "setHighest", "Insufficient Disk Space.", {}},
        {"hashing", "cancel", "Hashing...", {}},
        {"hashing", "hashDone", "Queued", {23}},
        {"hashing", "setHighest", "Hashing...", {}},
        {"pausedhashing", "hashDone", "Paused", {}},
        {"pausedhashing", "cancel", "Hashing...", {}},
        {"errorloading", "tick", "Error loading.", {}},
        {"errorloading", "setHighest", "Error loading.", {}},
        {"errorloading", "cancel", "Done", {11}},
        {"done", "cancel", "Done", {}},
        {"done", "setHighest", "Done", {}},
    };
    // Each row has a fresh console, pool and directories, and SCOPED_TRACE names the row in any
    // failure.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " + " + r.event);
        CapturedUI ui;
        StateFixture f;
        Download* d = f.make(r.from);
        std::string event = r.event;
        if (event == "tick") d->tick(100);
        if (event == "pause") d->pause();
        if (event == "resume") d->resume();
        if (event == "diskFull") d->diskFull();
        if (event == "spaceAvailable") d->spaceAvailable();
        if (event == "cancel") d->cancel();
        if (event == "setHighest") d->setHighest();
        // The hash check finishes only when the held checks run.
        if (event == "hashDone") f.work.runChecks();
        EXPECT_EQ(r.text, statusText(d));
        EXPECT_EQ(r.messages, f.log.drain());
        // Only a cancel during hashing prints the refusal on the console.
        if (std::string(r.from).find("hashing") != std::string::npos && event == "cancel") {
            EXPECT_EQ("Can't cancel while hashing.\n", ui.text());
        }
    }
}

TEST(DownloadState, HighestHoldsPriorityThreeAndGivesItBack) {
    CapturedUI ui;
    StateFixture f;
    Download* d = f.make("queued");
    EXPECT_EQ(Download::PRIORITY_NORMAL, d->getPriority());
    EXPECT_TRUE(d->setHighest());
    EXPECT_EQ(Download::PRIORITY_HIGHEST, d->getPriority());
    // Giving up the highest priority leaves HIGH, not NORMAL, and keeps the download looking.
    d->giveUpHighest();
    EXPECT_EQ(Download::PRIORITY_HIGH, d->getPriority());
    EXPECT_EQ("Looking...", statusText(d));
    EXPECT_EQ((std::vector<int>{34}), f.log.drain());
    // A paused download keeps its state when another one becomes the highest.
    d->pause();
    // The priority is set directly, so the paused state stays untouched while it changes.
    d->setPriority(Download::PRIORITY_HIGHEST);
    d->giveUpHighest();
    EXPECT_EQ("Paused", statusText(d));
    EXPECT_EQ(Download::PRIORITY_HIGH, d->getPriority());
}

TEST(DownloadState, CancelledFilesAreGone) {
    CapturedUI ui;
    StateFixture f;
    Download* d = f.make("queued");
    // tempDir ends with a separator, so file names are appended to it directly.
    std::string dir = d->getPartialFile()->tempDir().c_str();
    EXPECT_TRUE(fileExists(dir + "1.part.met"));
    d->cancel();
    EXPECT_FALSE(fileExists(dir + "1.part.met"));
    struct stat st;
    // stat failing shows that the temp directory itself was removed.
    EXPECT_NE(0, stat(dir.c_str(), &st));
}

// A loaded download whose data is complete finishes after its check, and the
// completion's verdict becomes its state.
TEST(DownloadState, CompleteDataFinishesAfterTheCheck) {
    CapturedUI ui;
    StateFixture f;
    std::vector<uint8_t> content = randomBytes(600000, 31);
    std::unique_ptr<FileMeta> record(recordOf(content, "whole.bin", f.dirs.root.path));
    Download* d = new Download();
    d->addRef();
    ASSERT_TRUE(d->startNew(record.get()));
    // Only the first 100 bytes are written through the download, so the saved record still lists
    // the rest as missing.
    d->getPartialFile()->writeBlock(content.data(), 100, 0, 100);
    std::string path = d->getPartialFile()->metPath().c_str();
    std::string dir = d->getPartialFile()->tempDir().c_str();
    d->shutdown();
    d->release();
    // The rest arrived before the crash that lost its record's update.
    FILE* part = fopen((dir + "1.1.part").c_str(), "r+b");
    ASSERT_NE(nullptr, part);
    fwrite(content.data(), 1, content.size(), part);
    fclose(part);
    FileMeta stored;
    ASSERT_EQ(PartialFile::VERSION_PARTS, PartMetFile::read(path.c_str(), stored));
    f.d = new Download();
    f.d->addRef();
    f.d->load(&stored, 1);
    EXPECT_EQ("Hashing...", statusText(f.d));
    // The rest is written through the partial file so that the check sees the whole file.
    f.d->getPartialFile()->writeBlock(content.data() + 100, (uint32_t)content.size() - 100, 100,
                                      (uint32_t)content.size());
    f.work.runChecks();
    EXPECT_EQ("Completing", statusText(f.d));
    f.work.runCompletions();
    EXPECT_EQ("Complete", statusText(f.d));
    // Shared as a partial file once checked, then as the finished file (18,
    // and 17 for the servers to publish each), then ended (11).
    EXPECT_EQ((std::vector<int>{18, 17, 18, 17, 11}), f.log.drain());
    EXPECT_TRUE(fileExists(f.dirs.incoming + "/whole.bin"));
}

// The record says the file is whole before the join starts: a crash in the
// join must not make the restart fetch the last blocks again.
TEST(DownloadState, TheRecordListsNoGapOnceTheLastBlockArrived) {
    CapturedUI ui;
    StateFixture f;
    std::vector<uint8_t> content = randomBytes(700000, 32);
    f.fetch(content, "last.bin");
    std::string path = f.d->getPartialFile()->metPath().c_str();
    // The whole file arrives in one call, which moves the download to completing at once.
    f.d->gotData(0, (uint32_t)content.size(), content.data(), nullptr);
    EXPECT_EQ("Completing", statusText(f.d));
    FileMeta stored;
    ASSERT_EQ(PartialFile::VERSION_PARTS, PartMetFile::read(path.c_str(), stored));
    PartialFile reader;
    // readGaps returns 0, so the saved record already lists no gap before any completion has run.
    EXPECT_EQ(0, reader.readGaps(&stored, false));
    f.work.runCompletions();
    EXPECT_EQ("Complete", statusText(f.d));
}

// Killed after the finished file went into incoming and before its record
// went: the restart ends the download as complete, in either layout. Without
// that file (or with a file of another size there) the download is loaded as
// it stands: a file per part fetched again, one data file missing.
TEST(DownloadState, ARecordLeftBehindByAMovedFileEndsTheDownload) {
    enum Incoming { MOVED, NOTHING, OTHER_SIZE };
    struct Row {
        const char* what;
        bool perPart;
        Incoming incoming;
        const char* status;
    };
    const Row rows[] = {
        {"a file per part, moved", true, MOVED, "Complete"},
        {"a file per part, gone", true, NOTHING, "Hashing..."},
        {"a file per part, another file in incoming", true, OTHER_SIZE, "Hashing..."},
        {"one file, moved", false, MOVED, "Complete"},
        {"one file, gone", false, NOTHING, "Error loading."},
        {"one file, another file in incoming", false, OTHER_SIZE, "Error loading."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CapturedUI ui;
        StateFixture f;
        std::vector<uint8_t> content = randomBytes(700000, 34);
        // A one-file download uses the data path in its meta; a per-part download uses its first
        // part file in the temp dir.
        theCoreOptions.partstyle = !r.perPart;
        f.fetch(content, "moved.bin");
        theCoreOptions.partstyle = false;
        PartialFile* file = f.d->getPartialFile();
        std::string path = file->metPath().c_str();
        std::string data = r.perPart ? std::string(file->tempDir().c_str()) + "1.1.part"
                                     : std::string(file->getMeta()->getPath());
        f.d->gotData(0, (uint32_t)content.size(), content.data(), nullptr);
        ASSERT_EQ("Completing", statusText(f.d));
        std::string moved = f.dirs.incoming + "/moved.bin";
        // Simulates a crash during the join: the data is moved to incoming, or removed, while the
        // record stays.
        if (r.incoming == MOVED) {
            ASSERT_EQ(0, rename(data.c_str(), moved.c_str()));
        } else {
            ASSERT_EQ(0, unlink(data.c_str()));
            if (r.incoming == OTHER_SIZE) writeText(moved, std::string(699999, 'x'));
        }
        FileMeta stored;
        ASSERT_EQ(r.perPart ? PartialFile::VERSION_PARTS : PartialFile::VERSION_SINGLE,
                  PartMetFile::read(path.c_str(), stored));
        // Drops earlier messages so that only the ones posted by the load are checked.
        f.log.drain();
        Download* again = new Download();
        again->addRef();
        again->load(&stored, r.perPart ? 1 : 0);
        std::vector<int> posted = f.log.drain();
        bool ended = std::find(posted.begin(), posted.end(), (int)MSG_END_DOWNLOAD) != posted.end();
        EXPECT_EQ(r.status, statusText(again));
        EXPECT_EQ(r.incoming == MOVED, ended);
        // The record is removed only when the download ends as complete.
        EXPECT_EQ(r.incoming != MOVED, fileExists(path));
        if (r.incoming == MOVED) {
            EXPECT_TRUE(f.work.checks.empty());
        } else if (r.perPart) {
            // Every byte is a gap again, so the whole file is fetched anew.
            EXPECT_EQ((uint64_t)content.size(),
                      again->getPartialFile()->bytesIn(0, (uint32_t)content.size()));
        }
        // The file in incoming is left as it was.
        size_t kept = r.incoming == NOTHING ? 0 : r.incoming == MOVED ? 700000 : 699999;
        EXPECT_EQ(kept, fileExists(moved) ? readText(moved).size() : 0);
        again->release();
    }
}

// A disk that takes no more bytes.
class FullDisk : public i4_file {
public:
    // Every read and write fails, while seek reports success, so the failure shows up at the
    // write.
    int32_t read(void*, int32_t) override { return -1; }
    int32_t write(const void*, int32_t) override { return -1; }
    int64_t seek(int64_t pos) override { return pos; }
    int64_t size() override { return 0; }
    int64_t tell() override { return 0; }
};

// True when the range lies inside one gap listed for the crumb that holds its start.
bool gapListed(Download* d, uint32_t start, uint32_t end) {
    int crumb = (int)FileParts::crumbOf(start);
    for (const Gap& g : d->getProgress().crumbGaps(crumb))
        if (g.start <= start && end <= g.end) return true;
    return false;
}

// Peer data and a web source's data take one way to the disk: a block the
// disk refuses is asked for again later, the download waits for room as with
// a full disk, and once there is room it goes on to the end.
TEST(DownloadState, ARefusedWriteWaitsForRoomAndHandsTheRangeOutAgain) {
    for (bool fromPeer : {true, false}) {
        SCOPED_TRACE(fromPeer ? "peer data" : "web source data");
        CapturedUI ui;
        StateFixture f;
        std::vector<uint8_t> content = randomBytes(700000, 33);
        f.fetch(content, "room.bin");
        BoolArray all((uint32_t)f.d->crumbCount());
        all.fill(1);
        uint32_t start = 0, end = 0;
        // Takes up to 100000 bytes from the first crumb; once handed out, the range is no longer
        // listed.
        ASSERT_TRUE(f.d->getProgress().nextRange(&all, start, end, 100000));
        ASSERT_FALSE(gapListed(f.d, start, end));
        // Every file opened while the hook is set is a FullDisk; the hook is cleared right after
        // the one write.
        i4_set_open_hooks([](const char*, int) -> i4_file* { return new FullDisk(); }, nullptr);
        if (fromPeer)
            f.d->gotData(start, end, content.data() + start, nullptr);
        else
            EXPECT_FALSE(f.d->writeData(content.data() + start, start, end));
        i4_set_open_hooks(nullptr, nullptr);
        EXPECT_EQ("Insufficient Disk Space.", statusText(f.d));
        EXPECT_NE(std::string::npos, ui.text().find("room.bin: Insufficient Disk Space."));
        // The refused range is still a gap in the file and nothing is counted as transferred.
        EXPECT_TRUE(f.d->getPartialFile()->overlaps(start, end));
        EXPECT_EQ(0, f.d->getPartialFile()->getTransferred());
        EXPECT_TRUE(gapListed(f.d, start, end)) << "handed out again";
        // Data that still arrives waits too.
        f.d->gotData(start, end, content.data() + start, nullptr);
        EXPECT_TRUE(f.d->getPartialFile()->overlaps(start, end));
        // Closing drops the handle opened through the hook, so the next write opens the real file.
        f.d->getPartialFile()->close();
        f.d->spaceAvailable();
        // Room alone does not restart the download; the tick moves it back to looking.
        f.d->tick(10);
        EXPECT_EQ("Looking...", statusText(f.d));
        // The whole content is sent again, refused range included, which completes the file.
        if (fromPeer)
            f.d->gotData(0, (uint32_t)content.size(), content.data(), nullptr);
        else
            EXPECT_FALSE(f.d->writeData(content.data(), 0, (uint32_t)content.size()));
        EXPECT_EQ("Completing", statusText(f.d));
        f.work.runCompletions();
        EXPECT_EQ("Complete", statusText(f.d));
    }
}

}  // namespace
