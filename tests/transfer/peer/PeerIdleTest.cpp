#include <cstring>
#include <gtest/gtest.h>

#include "../PeerTestSupport.h"
#include "net/TCPPacket.h"
#include "transfer/peer/PeerFrame.h"

using namespace peertest;

namespace {

// The pool's passes hand the peers the milliseconds the test says: the idle clock runs on
// them alone.
struct PeerIdleTest : ::testing::Test {
    // True when the connection is still open after passes that add no time.
    bool open(Client& c) {
        h.pump(2, 0);
        c.drain();
        return !c.eof;
    }
    // Open after exactly ms of silence, closed one millisecond later.
    bool closesAfter(Client& c, int64_t ms) {
        h.pump(1, (int)ms);
        if (!open(c)) return false;
        h.pump(1, 1);
        // Passes that add no time: the close must be that millisecond's.
        return passUntil(
            [&] {
                c.drain();
                return c.eof;
            },
            [&] { h.pump(1, 0); });
    }
    Harness h;
    Sides sides;
    SidesScope scope{sides};
};

}  // namespace

TEST_F(PeerIdleTest, ASilentSocketClosesOnceMoreThan60SecondsPassed) {
    Client& c = h.connect();
    EXPECT_TRUE(closesAfter(c, 60000));
}

TEST_F(PeerIdleTest, AfterTheHelloMoreThan120SecondsOfSilenceClose) {
    Client& c = h.connect();
    Peer* p = h.greet(c, "alice", 0x10);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(closesAfter(c, Peer::IDLE_LIMIT_MS - p->getIdleMs()));
    EXPECT_EQ(nullptr, h.listed(0x10));
}

TEST_F(PeerIdleTest, EveryReceivedPacketRestartsTheClock) {
    Client& c = h.connect();
    Peer* p = h.greet(c, "alice", 0x10);
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 3; i++) {
        h.pump(1, 100000);
        c.sendFrame(Peer::OP_PING);
        EXPECT_EQ(Peer::OP_PING_ANSWER, h.nextOpcode(c));
        EXPECT_LT(p->getIdleMs(), 1000);
    }
    EXPECT_TRUE(open(c));
}

TEST_F(PeerIdleTest, KeepHoldsASilentConnection) {
    Client& c = h.connect();
    Peer* p = h.greet(c, "alice", 0x10);
    ASSERT_NE(nullptr, p);
    p->setKeep(true);
    EXPECT_EQ(0, p->getIdleMs());
    h.pump(3, 10000000);
    EXPECT_TRUE(open(c));
    EXPECT_EQ(0, p->getIdleMs());
    p->setKeep(false);
    EXPECT_TRUE(closesAfter(c, Peer::IDLE_LIMIT_MS));
}

TEST_F(PeerIdleTest, SendingAPingOrAChatRestartsTheOwnClock) {
    Client& c = h.connect();
    Peer* p = h.greet(c, "alice", 0x10);
    ASSERT_NE(nullptr, p);
    h.pump(1, 100000);
    p->sendPing();
    EXPECT_EQ(1, p->getIdleMs());
    h.pump(1, 100000);
    p->sendChat("still there?");
    EXPECT_EQ(1, p->getIdleMs());
    h.pump(1, 100000);
    EXPECT_TRUE(open(c));
}

namespace {

// A data frame of n bytes, as an upload queues it.
TCPPacket* dataFrame(uint32_t n) {
    static const uint8_t hash[16] = {7};
    TCPPacket* f = new TCPPacket(PeerFrame::DATA_HEAD + (int32_t)n, PeerFrame::MARKER);
    uint8_t* data = PeerFrame::writeData(*f, hash, 0, n);
    if (data) memset(data, 0x5A, n);
    return f;
}

}  // namespace

// At a tiny upload limit a block may wait minutes for the budget: a peer that has taken all
// written to it is not silent then, whatever the clock says.
TEST_F(PeerIdleTest, AFrameHeldByTheUploadLimitKeepsAPeerThatTookAllWritten) {
    Client& c = h.connect();
    Peer* p = h.greet(c, "alice", 0x10);
    ASSERT_NE(nullptr, p);
    c.drain();
    // A byte every 1000 s: the frame cannot go out within these passes.
    h.pool.bandwidth()->setUploadLimit(0.000001);
    p->send(dataFrame(1000));
    for (int i = 0; i < 4; i++) h.pump(1, 100000);
    EXPECT_TRUE(open(c)) << "closed as idle while its frame waited on our own limit";
    // Once the frame is out and taken, silence closes the connection as before.
    h.pool.bandwidth()->setUploadLimit(0);
    std::string body;
    uint8_t opcode = 0;
    ASSERT_TRUE(h.next(c, &opcode, &body));
    EXPECT_EQ(Peer::OP_DATA, opcode);
    EXPECT_TRUE(closesAfter(c, Peer::IDLE_LIMIT_MS - p->getIdleMs()));
}

// A peer whose window stays shut takes nothing: what waits for it does not keep it open.
TEST_F(PeerIdleTest, APeerThatTakesNothingOfWhatWaitsForItIsClosedWhenSilent) {
    Client& c = h.connect(true, 4096);
    Peer* p = h.greet(c, "alice", 0x10);
    ASSERT_NE(nullptr, p);
    c.drain();
    for (int i = 0; i < 64; i++) p->send(dataFrame(100000));
    // Written until its buffers are full: the rest waits, unacknowledged bytes ahead of it.
    EXPECT_TRUE(
        passUntil([&] { return p->bytesTaken() < p->bytesWritten(); }, [&] { h.pump(1, 0); }));
    ASSERT_GT(p->queuedPackets(), 0);
    h.pump(1, (int)(Peer::IDLE_LIMIT_MS + 1));
    EXPECT_TRUE(passUntil(
        [&] {
            c.drain();
            return c.eof;
        },
        [&] { h.pump(1, 0); }))
        << "a peer that took nothing stayed open past the idle limit";
}
