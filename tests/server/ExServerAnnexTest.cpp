/*
 * Tests ExServerAnnex against a UdpServer on loopback that is listed in the pool as an ExServer.
 * The fixture's received pumps the pool until the fake server gets a datagram. introduce sends a
 * status request so the fake server has an address to answer to. settle sends a status answer with
 * a users count used nowhere else and waits until it lands, so everything sent before it has been
 * handled. Tests check the ping bookkeeping on the ExServer, what reaches the link and UI
 * recorders, and the exact bytes each sender writes.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "core/Core.h"
#include "meta/SN_Compound.h"
#include "meta/SN_FindStr.h"
#include "meta/Search.h"
#include "server/ExServer.h"
#include "server/ExServerAnnex.h"

using namespace servertest;

namespace {

class ExServerAnnexTest : public ServerFixture {
protected:
    ExServerAnnexTest() {
        // The ExServer is listed at the UDP server's TCP port; the first test's message notes the
        // annex sends to that port + 4.
        server = new ExServer(LOOPBACK, udp.tcpPort());
        pool().servers().add(server);
    }
    // Pending messages are handled and the connector and sockets released before the filters a
    // test added are cleared, so nothing carries into the next test.
    ~ExServerAnnexTest() override {
        drainMessages();
        connector.reset();
        sockets.reset();
        theCore.filters.clear();
    }

    ExServerAnnex& annex() { return *pool().annex(); }

    // Runs the pool until the server has the datagram the annex sent.
    std::string received() {
        std::string got;
        // Keeps the first non-empty datagram; it stays empty if none came before pump gives up.
        pump([&] { return !(got = udp.receive(20)).empty(); });
        return got;
    }
    // The annex has sent a first datagram, so the server knows where to answer.
    void introduce() {
        annex().sendStatusRequest(LOOPBACK, udp.tcpPort());
        ASSERT_FALSE(received().empty());
    }
    // Lets the annex take in what the server sent: a status answer marks the end.
    void settle() {
        // 424242 appears in no other datagram, so seeing it as the users count means the annex has
        // handled this answer and the datagrams sent ahead of it.
        udp.send(ExServerAnnex::OP_STATUS, le32((uint32_t)now) + le32(424242) + le32(0));
        pump([&] { return server->getTagInt("users") == 424242; });
    }

    RecordingLink link;
    RecordingServerUI ui;
    CaptureUI console;
    UdpServer udp;
    ExServer* server = nullptr;
};

// The ping goes out once age reaches PING_EVERY_MS and carries the current time, 1000. The status
// answer echoes that time back, giving a round trip of 1250 - 1000 = 250.
TEST_F(ExServerAnnexTest, StatusAnswersGiveTheRoundTripAndClearTheUnansweredCount) {
    server->history = 3;
    server->age = ExServer::PING_EVERY_MS;
    now = 1000;
    pool().run(1);
    EXPECT_EQ(received(), std::string("\xe3\x96") + le32(1000)) << "to the TCP port + 4";
    EXPECT_EQ(server->history, 3) << "counted only when the next ping is due";
    EXPECT_TRUE(server->awaitingAnswer());
    EXPECT_EQ(server->age, 0);

    now = 1250;
    udp.send(ExServerAnnex::OP_STATUS, le32(1000) + le32(5) + le32(6));
    // Waits for ping to change, which only the answer handling does.
    ASSERT_TRUE(pump([&] { return server->ping != 0; }));
    EXPECT_EQ(server->ping, 250);
    EXPECT_EQ(server->history, 0);
    EXPECT_FALSE(server->awaitingAnswer());
    EXPECT_EQ(server->getTagInt("users"), 5);
    EXPECT_EQ(server->getTagInt("files"), 6);
    // The formula gives 2000000 - 250 + 100000 = 2099750 for the 250 ms ping.
    EXPECT_EQ(server->priority, 2000000 - 250 + 100000);

    // A second answer replaces the first; one within the same millisecond still counts.
    server->history = 2;
    udp.send(ExServerAnnex::OP_STATUS, le32(1250) + le32(7) + le32(8));
    ASSERT_TRUE(pump([&] { return server->getTagInt("users") == 7; }));
    EXPECT_EQ(server->ping, 2);
    EXPECT_EQ(server->history, 0);
    EXPECT_GT(server->priority, 0) << "a fast server is not one that never answered";
}

// Sources and callback failures are taken from a listed server over UDP, each naming that server
// as "via".
TEST_F(ExServerAnnexTest, ResultsSourcesAndCallbackFailuresFromAnyServer) {
    theCore.filters.addWord("spam");
    link.downloads.push_back(hash16('k'));
    introduce();
    // The answering server appears as hex address and TCP port, e.g. "0100007f:" and the port.
    const std::string via = " via 0100007f:" + std::to_string(udp.tcpPort());
    // The first result passes, the second is dropped by the "spam" filter whatever its case, and
    // the third is no well-formed record and gives no result.
    udp.send(ExServerAnnex::OP_SEARCH_RESULT,
             fileWire(hash16('a'), {tagString(special(1), "wanted")}));
    udp.send(ExServerAnnex::OP_SEARCH_RESULT,
             fileWire(hash16('b'), {tagString(special(1), "SPAM here")}));
    udp.send(ExServerAnnex::OP_SEARCH_RESULT, hash16('c') + le32(0) + le16(0) + le32(5));
    // 'u' is not among link.downloads, so its source leads to no call.
    udp.send(ExServerAnnex::OP_SOURCES, hash16('u') + "\x01" + le32(0x0200000A) + le16(4662));
    // Two sources for the download 'k'; the second one's address 7 shows as 00000007.
    udp.send(ExServerAnnex::OP_SOURCES,
             hash16('k') + "\x02" + le32(0x0200000A) + le16(4662) + le32(7) + le16(4663));
    // Announces 9 sources but carries only one, and no source call comes of it.
    udp.send(ExServerAnnex::OP_SOURCES, hash16('k') + "\x09" + le32(0x0300000A) + le16(1));
    // One failure goes to the download, friend and upload sides, each naming the server's address
    // and the 99.
    udp.send(ExServerAnnex::OP_CALLBACK_FAILED, le32(99));
    settle();
    EXPECT_EQ(ui.results, std::vector<std::string>{"wanted"});
    EXPECT_EQ(link.calls,
              (std::vector<std::string>{
                  "source d1 0200000a:4662" + via, "source d1 00000007:4663" + via,
                  "download callback failed 0100007f 99", "friend callback failed 0100007f 99",
                  "upload callback failed 0100007f 99"}));
    // Each of the two datagrams for 'k' releases the download found once, including the one that
    // was cut short.
    EXPECT_EQ(link.released, 2);
}

// Each malformed datagram is dropped on its own, and the settle answer after them is still
// handled.
TEST_F(ExServerAnnexTest, ShortAndUnknownDatagramsAreDroppedAlone) {
    introduce();
    // 5 bytes where the status answer in settle carries 12.
    udp.send(ExServerAnnex::OP_STATUS, "\x01\x02\x03\x04\x05");
    udp.send(ExServerAnnex::OP_CALLBACK_FAILED, "\x01");
    udp.send(99, "what");
    // Its first byte is not the marker, so the annex drops it before any opcode is read.
    udp.sendToAnnex("\xc5\x97" + le32(0) + le32(1) + le32(2));
    settle();
    EXPECT_EQ(server->getTagInt("users"), 424242) << "the datagram after them is handled";
    EXPECT_TRUE(link.calls.empty());
    EXPECT_NE(console.debugText.find("ExServer Unknown Msg: 99"), std::string::npos);
}

// Each sender queues one datagram; received takes it off the fake server, so each check sees only
// the datagram of the call before it.
TEST_F(ExServerAnnexTest, SendersWriteOneDatagramEach) {
    theCoreOptions.setClientId(0x0100007F);
    theCoreOptions.setDoorPort(4662);
    Search* s = new Search();
    s->addRef();
    s->addNode(new SN_FindStr("ab"), 0);
    s->addNode(new SN_FindStr("c"), SN_Compound::AND);
    uint8_t h[16];
    memset(h, 0x42, sizeof h);
    // The same expression bytes follow both search opcodes; only the second byte of each frame
    // differs.
    const std::string expression =
        std::string("\x00\x00", 2) + "\x01" + text("ab") + "\x01" + text("c");

    annex().sendSearch(s, LOOPBACK, udp.tcpPort());
    EXPECT_EQ(received(), "\xe3\x98" + expression);
    annex().sendSearchKind1(s, LOOPBACK, udp.tcpPort());
    EXPECT_EQ(received(), "\xe3\x9d" + expression);
    annex().sendGetSources(h, LOOPBACK, udp.tcpPort());
    EXPECT_EQ(received(), "\xe3\x9a" + std::string(16, '\x42'));
    annex().sendCallbackRequest(0x00001234, LOOPBACK, udp.tcpPort());
    // The callback request carries the own client id and door port set above, then the id asked
    // for.
    EXPECT_EQ(received(), "\xe3\x9c" + le32(0x0100007F) + le16(4662) + le32(0x00001234));

    // 65533 + 4 is past 65535, so nothing is queued.
    annex().sendStatusRequest(LOOPBACK, 65533);
    EXPECT_EQ(annex().queuedPackets(), 0) << "no UDP port past 65535";
    s->release();
}

}  // namespace
