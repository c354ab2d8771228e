#include <gtest/gtest.h>

#include "../PeerTestSupport.h"
#include "i4min/net_test_support.h"
#include "net/WaitingLine.h"

using namespace peertest;

TEST(PeerDoor, AcceptLimitIsTheSmallerOfMaxConPlusTenAndTwiceMaxCon) {
    struct Case {
        int maxCon, limit;
    };
    const Case cases[] = {{45, 55}, {5, 10}, {10, 20}, {11, 21}, {0, 0}, {-5, -10}};
    for (const Case& k : cases) EXPECT_EQ(k.limit, PeerDoor::acceptLimit(k.maxCon)) << k.maxCon;
}

TEST(PeerDoor, IsThePeerDoorWhileItLives) {
    PeerDoor* door = new PeerDoor(0);
    EXPECT_EQ(door, thePeerDoor);
    delete door;
    EXPECT_EQ(nullptr, thePeerDoor);
}

// "maxCon" 5: the door and nine peers that said hello make ten connections; the door takes no
// more, since none of them waits for its hello.
TEST(PeerDoor, StopsAcceptingAtExactlyTenConnectionsForMaxConFive) {
    Harness h;
    Sides sides;
    SidesScope scope(sides);
    theCoreOptions.maxCon = 5;
    std::vector<Client*> kept;
    for (int i = 0; i < 9; i++) {
        kept.push_back(&h.connect());
        // Every accepted one speaks the protocol.
        ASSERT_NE(nullptr, h.greet(*kept.back(), "kept", (uint8_t)(0x90 + i))) << i;
    }
    EXPECT_EQ(10, h.pool.connectionCount());
    for (int i = 0; i < 3; i++) {
        Client& refused = h.connect(false);
        EXPECT_TRUE(h.closes(refused)) << "client " << 10 + i;
    }
    EXPECT_EQ(10, h.pool.connectionCount());
    for (Client* c : kept) {
        c->drain();
        EXPECT_FALSE(c->eof);
    }
}

namespace {

// Still open, after whatever the passes so far brought.
bool stillOpen(Client& c) {
    c.drain();
    return !c.eof;
}

}  // namespace

// A full door: each newcomer closes the connection that has waited longest for its hello, and
// a peer that said hello is never closed for one; with none waiting, the newcomer goes.
TEST(PeerDoor, AtTheLimitANewcomerClosesTheLongestWaitingForItsHello) {
    Harness h;
    Sides sides;
    SidesScope scope(sides);
    theCoreOptions.maxCon = 5;
    std::vector<Client*> greeted, silent;
    for (int i = 0; i < 6; i++) {
        greeted.push_back(&h.connect());
        ASSERT_NE(nullptr, h.greet(*greeted.back(), "greeted", (uint8_t)(0x40 + i))) << i;
    }
    for (int i = 0; i < 3; i++) silent.push_back(&h.connect());
    EXPECT_EQ(10, h.pool.connectionCount());
    for (int i = 0; i < 3; i++) {
        Client& newcomer = h.connect(false);
        ASSERT_TRUE(h.closes(*silent[i])) << "silent " << i;
        for (int later = i + 1; later < 3; later++) EXPECT_TRUE(stillOpen(*silent[later])) << later;
        ASSERT_NE(nullptr, h.greet(newcomer, "newcomer", (uint8_t)(0x50 + i))) << i;
        greeted.push_back(&newcomer);
    }
    Client& refused = h.connect(false);
    EXPECT_TRUE(h.closes(refused));
    EXPECT_EQ(10, h.pool.connectionCount());
    for (size_t i = 0; i < greeted.size(); i++) EXPECT_TRUE(stillOpen(*greeted[i])) << i;
}

// Below the limit, only the newest few may wait for their hello: a newcomer beyond them closes
// the longest-waiting. Neither a peer that said hello nor the client's own outgoing peer that
// waits for its hello answer is ever one of them.
TEST(PeerDoor, ANewcomerBeyondTheWaitingFewClosesTheLongestWaiting) {
    Harness h;
    Sides sides;
    SidesScope scope(sides);
    theCoreOptions.maxCon = 45;
    const int few = ClientPool::MAX_WAITING_HELLOS;
    WaitingLine& waiting = theClientPool.waitingForHello();

    int farPort = 0;
    int listener = nettest::listen_loopback(1, &farPort);
    ASSERT_GE(listener, 0);
    Peer* outgoing = new Peer(LOOPBACK_IP, farPort, true);
    ASSERT_TRUE(outgoing->connect(&h.pool, 2000));
    Client far;
    far.fd = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(far.fd, 0);

    std::vector<Client*> silent;
    for (int i = 0; i < few; i++) silent.push_back(&h.connect());
    EXPECT_EQ(few, waiting.count());
    Client& newcomer = h.connect(false);
    ASSERT_TRUE(h.closes(*silent[0]));
    for (int i = 1; i < few; i++) EXPECT_TRUE(stillOpen(*silent[i])) << i;
    ASSERT_NE(nullptr, h.greet(newcomer, "newcomer", 0x30));
    EXPECT_EQ(few - 1, waiting.count());

    // A flood passes the peer that said hello by: the silent ones go, oldest first.
    h.connect();
    for (int i = 1; i < few; i++) {
        h.connect(false);
        ASSERT_TRUE(h.closes(*silent[i])) << i;
        if (i + 1 < few) {
            EXPECT_TRUE(stillOpen(*silent[i + 1])) << i + 1;
        }
    }
    EXPECT_EQ(few, waiting.count());
    newcomer.sendFrame(Peer::OP_PING);
    EXPECT_EQ(Peer::OP_PING_ANSWER, h.nextOpcode(newcomer));
    // The outgoing peer said its hello and still waits for the answer, open.
    uint8_t op = 0;
    std::string body;
    ASSERT_TRUE(h.next(far, &op, &body));
    EXPECT_EQ(Peer::OP_HELLO, op);
    EXPECT_TRUE(stillOpen(far));
    close(far.fd);
}
