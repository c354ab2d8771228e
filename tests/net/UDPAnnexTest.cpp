/*
 * Exercises UDPAnnex through a Recorder subclass that logs each datagram it handles, with a
 * UdpPeer socket on loopback on the other side and a SocketPool that runs the annex. The fixture
 * adds the annex to the pool and processes the pending addition before each test starts. Tests in
 * which the annex must receive call introduce first, because the peer only learns the annex's port
 * from a datagram the annex sent. Tests then drive the pool with run passes, or call doTask
 * directly under a BudgetScope. They check what Seen recorded, what the peer received and the
 * annex's counters.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "NetTestSupport.h"
#include "core/ProtocolHolder.h"
#include "i4min/net/i4_tcpip_address.h"
#include "i4min/string/i4_err.h"
#include "net/IpPort.h"
#include "net/SocketPool.h"
#include "net/UDPAnnex.h"
#include "net/UDPPacket.h"
#include "support/Waiting.h"

namespace {

// Destination address for every packet built here; the frame test expects addressToIP of a
// packet's destination to give this value back unchanged.
const uint32_t LOOPBACK = 0x0100007Fu;

// Lives in the fixture and is held by reference in Recorder, so the tests can read what the annex
// handled after each pass.
struct Seen {
    std::vector<std::string> datagrams;  // opcode, ':', the rest
    // One entry per handleDatagram call, taken before any read, so a datagram whose body fails to
    // read still shows its sender; -1 when no sender address was given.
    std::vector<int> senderPorts;
    // Counts only the failed four-byte read of opcode 0xEE; the exception is still rethrown to the
    // annex.
    int failures = 0;
};

// Records every datagram; opcode 0xEE reads four bytes more than a short datagram holds.
struct Recorder : UDPAnnex {
    // 0xE3 is the marker the annex puts on every frame it sends (the peer sees it first in
    // introduce), and every datagram meant to be handled starts with it.
    explicit Recorder(Seen& s) : UDPAnnex(0xE3), seen(s) {}
    void handleDatagram(i4_file& f, const i4_address* from) override {
        seen.senderPorts.push_back(from ? from->get_port() : -1);
        uint8_t op = f.read_8();
        if (op == 0xEE) {
            // Rethrown so the annex itself meets the failure; the short-datagram test then checks
            // that the annex goes on with the next datagram.
            try {
                f.read_32();
            } catch (i4_err&) {
                seen.failures++;
                throw;
            }
        }
        // Sized from the unread remainder, so if the file were left at the size of an earlier,
        // longer datagram, its stale bytes would show up here.
        std::string rest((size_t)(f.size() - f.tell()), '\0');
        // &rest[0] is only valid for a non-empty string, so a datagram holding just the opcode
        // skips the read and records "op:".
        if (!rest.empty()) f.read(&rest[0], (int32_t)rest.size());
        // For example, opcode 7 with body "ok" is recorded as "7:ok".
        seen.datagrams.push_back(std::to_string(op) + ":" + rest);
    }
    Seen& seen;
};

// Builds a heap packet for queuePacket sized for the opcode plus the body, e.g. 6 for opcode 1 and
// "hello"; the marker comes on top of that size, as the frame test shows.
UDPPacket* datagram(uint8_t op, const std::string& body, int port) {
    UDPPacket* p = new UDPPacket((int32_t)body.size() + 1, LOOPBACK, port);
    p->file().write_8(op);
    p->file().write(body.data(), (int32_t)body.size());
    return p;
}

struct UDPAnnexTest : ::testing::Test {
    UDPAnnexTest() : pool(testProtocol()) {
        // Each test runs with no proxy in theProtocolHolder, whatever an earlier test left there.
        theProtocolHolder.setProxy(nullptr);
        annex = new Recorder(seen);
        pool.add(annex);
        // Makes the added annex active before the first run; later checks expect activeCount to be
        // 1.
        pool.processPending();
    }
    // Makes the annex send once, so that its port is known to the peer.
    void introduce() {
        annex->queuePacket(datagram(1, "hello", peer.port));
        // One 10 ms pass sends the queued packet; the peer then holds marker, opcode and body.
        pool.run(10);
        ASSERT_EQ(std::string("\xE3\x01hello"), peer.receive());
    }
    // Runs passes until the annex has handled n datagrams.
    void runUntilHandled(size_t n) {
        // Counts handled datagrams, not received ones, so datagrams the annex drops never end the
        // wait.
        passUntil([&] { return seen.datagrams.size() >= n; }, [&] { pool.run(10); });
    }
    // Polls the annex socket with no events asked for; POLLERR is reported anyway, so this is true
    // only when a socket error is pending within ms milliseconds.
    bool descriptorFailed(int ms) {
        i4_tcpip_sock* s = dynamic_cast<i4_tcpip_sock*>(annex->getSocket());
        pollfd p{s->descriptor(), 0, 0};
        return poll(&p, 1, ms) == 1 && (p.revents & POLLERR);
    }
    CaptureUI ui;
    SocketPool pool;
    Seen seen;
    Recorder* annex;
    UdpPeer peer;
};

}  // namespace

// The size counts the marker plus the 5 announced bytes: 1 + 1 + 4 = 6. The last write falls past
// it and is cut, and write_32 lays 0x01020304 out as 04 03 02 01.
TEST_F(UDPAnnexTest, PacketFrameIsMarkerThenPayload) {
    UDPPacket p(5, LOOPBACK, 4665);
    p.file().write_8(0x96);
    p.file().write_32(0x01020304);
    p.file().write_8(0x77);  // past the announced length: cut
    EXPECT_EQ(6, p.getSize());
    EXPECT_EQ(std::string("\xE3\x96\x04\x03\x02\x01", 6), std::string((const char*)p.bytes(), 6));
    ASSERT_NE(nullptr, p.destination());
    EXPECT_EQ(4665, p.destination()->get_port());
    EXPECT_EQ(LOOPBACK, addressToIP(p.destination()));
}

// A packet without a destination must fail writeTo and set n to 0, overwriting the 99 placed
// there.
TEST_F(UDPAnnexTest, PacketWithoutDestinationSendsNothing) {
    UDPPacket p(1, (const i4_address*)nullptr);
    p.file().write_8(1);
    int32_t n = 99;
    EXPECT_EQ(PACKET_ERROR, p.writeTo(annex->getSocket(), &n));
    EXPECT_EQ(0, n);
}

// The first datagram lacks the marker, so it never reaches handleDatagram; periodReceived still
// counts its 3 bytes plus the 4 of the second, and only one sender port is recorded.
TEST_F(UDPAnnexTest, DatagramWithoutMarkerIsCountedAndDropped) {
    introduce();
    peer.sendToAnnex(std::string("\x00\x01\x02", 3));
    peer.sendToAnnex("\xE3\x07ok");
    runUntilHandled(1);
    EXPECT_EQ((std::vector<std::string>{"7:ok"}), seen.datagrams);
    EXPECT_EQ(3 + 4, annex->periodReceived());
    EXPECT_EQ((std::vector<int>{peer.port}), seen.senderPorts);
}

// Each pass sends exactly one queued packet, in queue order. Each frame is 3 bytes (marker,
// opcode, "x"), so periodSent ends at 10 × 3 = 30.
TEST_F(UDPAnnexTest, TenQueuedDatagramsTakeTenPasses) {
    for (int i = 0; i < 10; i++) annex->queuePacket(datagram((uint8_t)i, "x", peer.port));
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(10 - i, annex->queuedPackets());
        EXPECT_TRUE(pool.run(10));
        EXPECT_EQ(std::string("\xE3") + (char)i + "x", peer.receive()) << i;
        EXPECT_EQ("", peer.receive(0)) << "more than one datagram in pass " << i;
    }
    EXPECT_EQ(0, annex->queuedPackets());
    EXPECT_EQ(30, annex->periodSent());
}

// The 102-byte datagram is handled first so that anything it left in a reused buffer would show in
// the 3-byte one that follows.
TEST_F(UDPAnnexTest, ShortDatagramAfterLongOneShowsNoStaleBytes) {
    introduce();
    peer.sendToAnnex("\xE3\x05" + std::string(100, 'x'));
    runUntilHandled(1);
    peer.sendToAnnex("\xE3\x06y");
    runUntilHandled(2);
    ASSERT_EQ(2u, seen.datagrams.size());
    EXPECT_EQ("6:y", seen.datagrams[1]);

    // Reading past the end of a short datagram fails; the annex goes on.
    peer.sendToAnnex("\xE3\xEE\x01");
    peer.sendToAnnex("\xE3\x08z");
    runUntilHandled(3);
    // The 0xEE datagram throws inside handleDatagram, the next one is still handled, and the annex
    // stays the pool's one active connection.
    EXPECT_EQ(1, seen.failures);
    ASSERT_EQ(3u, seen.datagrams.size());
    EXPECT_EQ("8:z", seen.datagrams[2]);
    EXPECT_EQ(1, pool.activeCount());
}

// A UdpPeer that goes out of scope leaves a port nobody listens on; a send there makes the annex
// socket report an error.
TEST_F(UDPAnnexTest, SendToClosedPortReportsTheErrorOnceThenWorks) {
    introduce();
    int closedPort;
    {
        UdpPeer gone;
        closedPort = gone.port;
    }
    annex->queuePacket(datagram(1, "lost", closedPort));
    EXPECT_TRUE(pool.run(10));
    // Waits up to 2 s for that error to be pending on the socket before the next pass meets it.
    ASSERT_TRUE(descriptorFailed(2000)) << "no ICMP error came back";

    annex->queuePacket(datagram(2, "next", peer.port));
    peer.sendToAnnex("\xE3\x09in");
    // The pass that meets the pending error returns false and neither sends nor receives: the
    // queued packet stays and nothing is handled, yet the annex stays active.
    EXPECT_FALSE(pool.run(10));
    EXPECT_EQ(1, annex->queuedPackets());
    EXPECT_TRUE(seen.datagrams.empty());
    EXPECT_EQ(1, pool.activeCount());

    // The following pass works normally: the queued send and the waiting receive both happen.
    EXPECT_TRUE(pool.run(10));
    EXPECT_EQ(std::string("\xE3\x02next"), peer.receive());
    EXPECT_EQ((std::vector<std::string>{"9:in"}), seen.datagrams);
}

// Calls doTask by hand instead of a pool pass, so it runs under a receive budget that allows
// exactly one datagram.
TEST_F(UDPAnnexTest, ReceivingStopsWhenTheBudgetIsUsed) {
    introduce();
    peer.sendToAnnex(
        "\xE3\x01"
        "a");
    peer.sendToAnnex(
        "\xE3\x02"
        "b");
    // Both waits make sure data is readable and the pool's socket set has seen it before doTask
    // runs.
    pollfd p{dynamic_cast<i4_tcpip_sock*>(annex->getSocket())->descriptor(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, EVENT_WAIT_MS));
    ASSERT_GT(pool.socketSet()->wait(EVENT_WAIT_MS), 0);
    // With a budget of 1, doTask handles only the first datagram and leaves receiveBudget at 0;
    // the second stays unread.
    BudgetScope budget(1, Connection::UNLIMITED_BUDGET);
    EXPECT_TRUE(annex->doTask());
    EXPECT_EQ((std::vector<std::string>{"1:a"}), seen.datagrams);
    EXPECT_EQ(0, Connection::receiveBudget);
}

// A new annex has moved no traffic, so both averages shown read 0.00.
TEST_F(UDPAnnexTest, DescribeShowsTheAverages) {
    i4_string text;
    EXPECT_STREQ("UDPAnnex (0.00,0.00)", annex->describe(text));
}
