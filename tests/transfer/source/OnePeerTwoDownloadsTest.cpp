// Two downloads of the client with the same peer as a source, on one connection. The peer
// serves the client one file at a time, the one asked for last on the connection, and its
// grant (85) and out of parts (87) name no file: a source of one download that takes the
// slot takes it from the other download's, which gives its ranges back and waits in the
// peer's queue, asked for its file again, until the slot comes back to it.
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../SourceTestSupport.h"
#include "i4min/threads/linux/i4_lock.h"
#include "transfer/download/DLS_Downloading.h"
#include "transfer/source/FSS_AskingPartner.h"
#include "transfer/source/FSS_NoNeededParts.h"
#include "transfer/source/FSS_OnQueue.h"
#include "transfer/source/FSS_Partner.h"
#include "transfer/source/FSS_TestPartner.h"
#include "transfer/source/FSS_Transfering.h"
#include "transfer/source/FSS_TransferingAskingPartner.h"
#include "transfer/source/FSS_Unasked.h"
#include "transfer/source/FSS_WaitForChunks.h"
#include "transfer/source/FSS_WaitForChunksBQ.h"

using namespace sourcetest;

namespace {

enum { Q = FileSourceState::ON_QUEUE, T = FileSourceState::TRANSFERRING };
const int CRUMBS = 5;
typedef std::vector<std::pair<int, std::string>> Frames;

std::string hashOf(Download* d) {
    return std::string((const char*)d->getFileId(), 16);
}

int count(const Frames& frames, int op, const std::string& file) {
    int n = 0;
    for (const auto& f : frames) n += f.first == op && f.second == file;
    return n;
}

bool holdsRanges(FileSource* s) {
    return s->requestEnd(0) || s->requestEnd(1) || s->requestEnd(2);
}

// A pool of its own with the downloads of a.bin and b.bin (b.bin listed first, so that what
// is offered in list order reaches it first), each with a source for the same peer.
struct OnePeerTwoDownloads : ::testing::Test {
    OnePeerTwoDownloads() : savedMaker(theDLPool.services().sourceMaker) {
        thePartnerManager.clear();
        theSourceList.clear();
        theDLPool.services().sourceMaker = &thePeerSourceMaker;
        pool.setFreeSpace([](const char*) { return (int64_t)1 << 40; });
        b = start("b.bin", 0xB1);
        a = start("a.bin", 0xA1);
        sa = sourceOf(a);
        sb = sourceOf(b);
        c->sent();
        dirs.posted.drain();
    }
    ~OnePeerTwoDownloads() override {
        pool.removeAll();
        dirs.posted.drain();
        thePartnerManager.clear();
        theSourceList.clear();
        theDLPool.services().sourceMaker = savedMaker;
    }
    Download* start(const char* name, uint8_t hashByte) {
        FileMeta record;
        record.setName(name);
        record.setFileSize(CRUMBS * CRUMB);
        uint8_t hash[16] = {hashByte, 0x5E};
        record.setFileHash(hash);
        pool.startDownload(&record);
        Download* d = pool.findByHash(hash);
        EXPECT_NE(nullptr, d);
        d->release();
        {
            i4_lock hold(d);
            d->setState(new DLS_Downloading(d));
        }
        d->addSource(c->getUser(), c.get());
        return d;
    }
    FileSource* sourceOf(Download* d) {
        FileSource* s = (FileSource*)d->getSources()->first();
        BoolArray all = bits({0, 1, 2, 3, 4}, CRUMBS);
        s->gotFileStatus(c.get(), &all);
        return s;
    }
    // The source takes the slot the way a grant gives it to one that waits in the queue.
    void granted(FileSource* s) {
        s->setState(new FSS_OnQueue(s));
        EXPECT_TRUE(s->openSlot(c.get()));
        EXPECT_EQ(T, s->getStatus());
    }
    // Every range of the download that its source does not hold is handed out to others.
    static void othersTakeTheRest(Download* d) {
        BoolArray all = bits({0, 1, 2, 3, 4}, CRUMBS);
        uint32_t start, end;
        for (int i = 0; i < 100 && d->getProgress().nextRange(&all, start, end, 0); i++) {
        }
    }
    // Both sources back in the queue, every range free, nothing left to read: the next case
    // starts clean.
    void reset() {
        sa->setState(new FSS_OnQueue(sa));
        sb->setState(new FSS_OnQueue(sb));
        for (Download* d : {a, b}) d->getProgress().refreshGaps(0, CRUMBS * CRUMB);
        c->sent();
        freedSlots();
    }
    int freedSlots() {
        int n = 0;
        for (int id : dirs.posted.drain()) n += id == MSG_FREED_CONNECTION;
        return n;
    }

    i4_test_clock clock;
    TransferDirs dirs;
    peertest::RecordedConnects connects;
    SourceMaker* savedMaker;
    // Outlives the pool, whose sources hold it.
    std::unique_ptr<TestPeer> c{new TestPeer(0x31, 1, 1)};
    DLPool pool;
    Download* a = nullptr;
    Download* b = nullptr;
    FileSource* sa = nullptr;
    FileSource* sb = nullptr;
};

// A takes the slot, then B takes it in each way there is: A sends nothing more of its own
// file, its ranges go back to its download's crumb map at its next event (a block still on
// its way, or its file status), and it waits in the peer's queue with one request for its
// file; B keeps the slot and its ranges.
TEST_F(OnePeerTwoDownloads, ASourceThatTakesThePeersSlotTakesItFromTheOtherDownload) {
    struct Taker {
        const char* what;
        std::function<void(FileSource*, Peer*)> take;
    };
    const Taker takers[] = {
        {"a grant or a hand-over while it waits in the queue",
         [](FileSource* s, Peer* c) {
             s->setState(new FSS_OnQueue(s));
             s->openSlot(c);
         }},
        {"the peer's partner request while it waits",
         [](FileSource* s, Peer* c) {
             s->setState(new FSS_OnQueue(s));
             s->gotPartnerRequest(c);
         }},
        {"its partner request accepted",
         [](FileSource* s, Peer* c) {
             s->setState(new FSS_AskingPartner(s));
             s->partnerAccepted(c);
         }},
        {"a grant while it asks for partnership",
         [](FileSource* s, Peer* c) {
             s->setState(new FSS_AskingPartner(s));
             s->openSlot(c);
         }},
    };
    struct Holder {
        const char* what;
        std::function<FileSourceState*(FileSource*)> state;
        // What comes to it next from the peer.
        std::function<void(FileSource*, Peer*)> next;
        bool holdsRanges = true;
    };
    auto blockAndTick = [](FileSource* s, Peer* c) {
        s->blockDone(c);
        s->tick(1);
    };
    const Holder holders[] = {
        {"transferring", [](FileSource* s) { return new FSS_Transfering(s); }, blockAndTick},
        {"transferring, asking for partnership",
         [](FileSource* s) { return new FSS_TransferingAskingPartner(s, 0); }, blockAndTick},
        {"a partner", [](FileSource* s) { return new FSS_Partner(s); }, blockAndTick},
        {"a partner on trial", [](FileSource* s) { return new FSS_TestPartner(s); }, blockAndTick},
        {"waiting for its status, which shows needed crumbs",
         [](FileSource* s) { return new FSS_WaitForChunks(s); },
         [](FileSource* s, Peer* c) {
             BoolArray all = bits({0, 1, 2, 3, 4}, CRUMBS);
             s->gotFileStatus(c, &all);
         },
         false},
    };
    for (const Taker& taker : takers) {
        for (const Holder& holder : holders) {
            SCOPED_TRACE(std::string(taker.what) + "; A " + holder.what);
            thePartnerManager.clear();
            theSourceList.clear();
            granted(sa);
            sa->setState(holder.state(sa));
            othersTakeTheRest(a);
            c->sent();
            taker.take(sb, c.get());
            Frames took = c->sentAbout();
            EXPECT_EQ(1, count(took, Peer::OP_REQUEST_RANGES, hashOf(b))) << "B asked no ranges";
            ASSERT_NE(nullptr, c->servedFile());
            EXPECT_EQ(hashOf(b), std::string((const char*)c->servedFile(), 16));

            holder.next(sa, c.get());
            Frames after = c->sentAbout();
            EXPECT_EQ(Q, sa->getStatus());
            EXPECT_FALSE(holdsRanges(sa));
            EXPECT_EQ(0, count(after, Peer::OP_REQUEST_RANGES, hashOf(a)))
                << "A asked the peer that serves B";
            EXPECT_EQ(1, count(after, Peer::OP_UPLOAD_REQUEST, hashOf(a)))
                << "A waits without a place";
            EXPECT_EQ(0, count(after, Peer::OP_REQUEST_RANGES, hashOf(b)));
            EXPECT_TRUE(holdsRanges(sb));
            EXPECT_TRUE(sb->getStatus() == T || sb->getStatus() == FileSourceState::PARTNER);
            BoolArray all = bits({0, 1, 2, 3, 4}, CRUMBS);
            if (holder.holdsRanges) {
                EXPECT_TRUE(a->getProgress().hasRangeFor(&all))
                    << "A's ranges were not handed back";
            }
            reset();
        }
    }
}

// A grant and an out of parts name no file: they concern the download the slot serves, listed
// first or not; a grant goes to the first that waits while no download is served, or while the
// served one has nothing left to ask.
TEST_F(OnePeerTwoDownloads, GrantsAndOutOfPartsGoToTheServedDownload) {
    struct Case {
        const char* what;
        // Sets the sources up; B is listed first.
        std::function<void(OnePeerTwoDownloads&)> before;
        std::function<bool(DLPool&, Peer*)> event;
        int a, b;                  // the states afterwards
        int rangesOfA, rangesOfB;  // 71s for each file
    };
    auto aServedBWaits = [](OnePeerTwoDownloads& f) {
        f.granted(f.sa);
        f.sb->setState(new FSS_OnQueue(f.sb));
    };
    const Case cases[] = {
        {"a grant while A is served and B waits", aServedBWaits,
         [](DLPool& p, Peer* c) { return p.openSlot(c); }, T, Q, 1, 0},
        {"out of parts while A is served and B waits for its status",
         [](OnePeerTwoDownloads& f) {
             f.granted(f.sa);
             f.sb->setState(new FSS_WaitForChunks(f.sb));
         },
         [](DLPool& p, Peer* c) { return p.queued(c); }, Q, FileSourceState::WAIT_CHUNKS, 0, 0},
        {"a grant while A, a partner, is served with nothing left to ask and B waits",
         [](OnePeerTwoDownloads& f) {
             f.granted(f.sa);
             f.sa->setState(new FSS_Partner(f.sa));
             f.sa->releaseRequests();
             othersTakeTheRest(f.a);
             f.sb->setState(new FSS_OnQueue(f.sb));
         },
         [](DLPool& p, Peer* c) { return p.openSlot(c); }, FileSourceState::PARTNER, T, 0, 1},
        {"a grant after A was told out of parts, both waiting",
         [](OnePeerTwoDownloads& f) {
             f.granted(f.sa);
             f.sa->queued(f.c.get());
             f.sb->setState(new FSS_OnQueue(f.sb));
         },
         [](DLPool& p, Peer* c) { return p.openSlot(c); }, Q, T, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.before(*this);
        c->sent();
        EXPECT_TRUE(k.event(pool, c.get()));
        Frames got = c->sentAbout();
        EXPECT_EQ(k.a, sa->getStatus());
        EXPECT_EQ(k.b, sb->getStatus());
        EXPECT_EQ(k.rangesOfA, count(got, Peer::OP_REQUEST_RANGES, hashOf(a)));
        EXPECT_EQ(k.rangesOfB, count(got, Peer::OP_REQUEST_RANGES, hashOf(b)));
        reset();
    }
}

// The download that took the slot is done with it (cancelled here): the slot is handed over
// (message 24) to the one it was taken from, which asks for its ranges again at once.
TEST_F(OnePeerTwoDownloads, TheSlotGoesBackWhenTheOtherDownloadIsDoneWithIt) {
    granted(sa);
    sb->setState(new FSS_OnQueue(sb));
    sb->gotPartnerRequest(c.get());
    sa->tick(1);
    ASSERT_EQ(Q, sa->getStatus());
    c->sent();
    freedSlots();
    b->cancel();
    EXPECT_EQ(1, freedSlots());
    EXPECT_EQ(nullptr, c->servedFile());
    EXPECT_TRUE(pool.openSlot(c.get()));
    EXPECT_EQ(T, sa->getStatus());
    EXPECT_TRUE(holdsRanges(sa));
    Frames got = c->sentAbout();
    EXPECT_EQ(1, count(got, Peer::OP_REQUEST_RANGES, hashOf(a)));
    ASSERT_NE(nullptr, c->servedFile());
    EXPECT_EQ(hashOf(a), std::string((const char*)c->servedFile(), 16));
}

// The peer sends the ranges the source holds now, one block each.
void answerHeld(FileSource* s, Peer* c) {
    uint32_t starts[3], ends[3];
    s->getRequests(starts, ends);
    Download* d = s->getDownload();
    for (int i = 0; i < 3 && ends[i]; i++) {
        std::vector<uint8_t> data(ends[i] - starts[i]);
        {
            i4_lock hold(d);
            d->storeBlock(data.data(), starts[i], ends[i]);
        }
        s->blockDone(c);
    }
}

// A queued source's state is made anew on the same connection (the peer announced again, a
// place asked again): its download still waits for the slot, so the served one's turn ends.
TEST_F(OnePeerTwoDownloads, AQueuedDownloadStillWaitsWhenItsStateIsMadeAgain) {
    granted(sa);
    sb->setState(new FSS_OnQueue(sb));
    ASSERT_TRUE(c->othersWait((const uint8_t*)hashOf(a).data()));
    sb->setState(new FSS_OnQueue(sb));
    EXPECT_TRUE(c->othersWait((const uint8_t*)hashOf(a).data()));
    sb->newPeer(c.get());
    EXPECT_EQ(Q, sb->getStatus());
    EXPECT_TRUE(c->othersWait((const uint8_t*)hashOf(a).data()));
    sb->setState(new FSS_Unasked(sb));
    EXPECT_FALSE(c->othersWait((const uint8_t*)hashOf(a).data()));
}

// While another download waits for the slot, the served one keeps three ranges out as any
// transferring source does: with one, each range waited for the peer's delayed
// acknowledgement, and the peer's upload ran out of ranges between two requests and gave the
// slot to the next in its queue. A block that ends the first range brings a third again.
TEST_F(OnePeerTwoDownloads, TheServedDownloadKeepsThreeRangesOutWhileAnotherWaits) {
    const struct {
        const char* what;
        bool otherWaits;
    } cases[] = {{"B waits for the slot", true}, {"nobody else waits", false}};
    auto out = [](FileSource* s) {
        uint32_t starts[3], ends[3];
        s->getRequests(starts, ends);
        int n = 0;
        for (uint32_t e : ends) n += e != 0;
        return n;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        reset();
        if (k.otherWaits)
            sb->setState(new FSS_OnQueue(sb));
        else
            sb->setState(new FSS_Unasked(sb));
        granted(sa);
        EXPECT_EQ(3, out(sa));
        uint32_t starts[3], ends[3];
        sa->getRequests(starts, ends);
        std::vector<uint8_t> data(ends[0] - starts[0]);
        {
            i4_lock hold(a);
            a->storeBlock(data.data(), starts[0], ends[0]);
        }
        c->sent();
        sa->blockDone(c.get());
        EXPECT_EQ(T, sa->getStatus());
        EXPECT_EQ(3, out(sa)) << "the first range came whole";
        EXPECT_EQ(1, count(c->sentAbout(), Peer::OP_REQUEST_RANGES, hashOf(a)));
    }
}

// The served download's turn ends while the other waits in the peer's queue: it hands back
// what it still asked at once and the slot goes to the other (message 24), which asks for its
// own file on the connection; a turn later it comes back. Alone, or before its turn is over,
// the served download keeps asking.
TEST_F(OnePeerTwoDownloads, ServedDownloadsTakeTurnsInThePeersSlot) {
    struct Case {
        const char* what;
        bool bWaits;
        int servedMs;
        bool handsOver;
    };
    const Case cases[] = {
        {"B waits, A's turn is over", true, FSS_Transfering::TURN_MS, true},
        {"B waits, A's turn is not over", true, FSS_Transfering::TURN_MS - 1, false},
        {"A alone uses the peer", false, 10 * FSS_Transfering::TURN_MS, false},
    };
    uint8_t n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Fresh files: the blocks of a case stay written.
        pool.removeAll();
        theSourceList.clear();
        n++;
        b = start(("b" + std::to_string(n) + ".bin").c_str(), (uint8_t)(0xB1 + n));
        a = start(("a" + std::to_string(n) + ".bin").c_str(), (uint8_t)(0xA1 + n));
        sa = sourceOf(a);
        sb = sourceOf(b);
        granted(sa);
        sa->setQueueRank(7);
        if (k.bWaits) {
            sb->setState(new FSS_OnQueue(sb));
            sb->setQueueRank(3);
        } else {
            sb->setState(new FSS_NoNeededParts(sb));
        }
        c->sent();
        freedSlots();
        sa->tick(k.servedMs);
        Frames got;
        if (!k.handsOver) {
            EXPECT_EQ(T, sa->getStatus());
            EXPECT_TRUE(holdsRanges(sa)) << "what was asked is still on its way";
            answerHeld(sa, c.get());
            got = c->sentAbout();
            EXPECT_EQ(T, sa->getStatus());
            EXPECT_TRUE(holdsRanges(sa));
            EXPECT_LE(1, count(got, Peer::OP_REQUEST_RANGES, hashOf(a)));
            EXPECT_EQ(0, freedSlots());
            reset();
            continue;
        }
        // The turn ends at once, what A still had asked handed back: on a slow peer, waiting
        // for it made each turn minutes long.
        got = c->sentAbout();
        EXPECT_EQ(0, count(got, Peer::OP_REQUEST_RANGES, hashOf(a))) << "A asked after its turn";
        // The peer ended A's upload when its ranges were used up: asked again, it holds a
        // place for A.
        EXPECT_EQ(1, count(got, Peer::OP_UPLOAD_REQUEST, hashOf(a))) << "A waits without a place";
        EXPECT_EQ(Q, sa->getStatus());
        EXPECT_FALSE(holdsRanges(sa));
        EXPECT_EQ(7, sa->getQueueRank());
        EXPECT_EQ(1, freedSlots());
        EXPECT_EQ(nullptr, c->servedFile());

        EXPECT_TRUE(pool.openSlot(c.get()));
        got = c->sentAbout();
        EXPECT_EQ(T, sb->getStatus());
        EXPECT_EQ(Q, sa->getStatus()) << "the slot went back to the one that left it";
        EXPECT_EQ(1, count(got, Peer::OP_REQUEST_RANGES, hashOf(b)));
        EXPECT_EQ(0, count(got, Peer::OP_REQUEST_RANGES, hashOf(a)));

        sb->tick(FSS_Transfering::TURN_MS);
        answerHeld(sb, c.get());
        EXPECT_EQ(Q, sb->getStatus());
        EXPECT_EQ(1, freedSlots());
        EXPECT_TRUE(pool.openSlot(c.get()));
        got = c->sentAbout();
        EXPECT_EQ(T, sa->getStatus()) << "A never got the slot back";
        EXPECT_EQ(Q, sb->getStatus());
        EXPECT_EQ(1, count(got, Peer::OP_REQUEST_RANGES, hashOf(a)));
        EXPECT_EQ(1, count(got, Peer::OP_UPLOAD_REQUEST, hashOf(b))) << "B waits without a place";
        EXPECT_EQ(3, sb->getQueueRank());
        reset();
    }
}

}  // namespace
