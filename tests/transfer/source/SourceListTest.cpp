#include <gtest/gtest.h>

#include "../PeerTestSupport.h"
#include "i4min/threads/linux/i4_test_clock.h"
#include "transfer/source/SourceList.h"
#include "transfer/source/SourceListEntry.h"

using namespace peertest;

namespace {

// The list on a clock the test moves.
struct SourceListTest : ::testing::Test {
    // A peer without a socket whose frames stay queued, to be counted.
    Peer* peer(uint32_t ip, uint16_t port, uint8_t hashSeed) {
        Peer* p = new Peer(ip, port, true);
        std::string h = hashOf(hashSeed);
        memcpy(p->getUser()->hash, h.data(), 16);
        peers.emplace_back(p);
        return p;
    }
    i4_test_clock clock;
    SourceList list;
    std::vector<std::unique_ptr<Peer>> peers;
};

}  // namespace

TEST_F(SourceListTest, AnEntryLastsJustUnderTwentyMinutes) {
    Peer* p = peer(0x0201A8C0, 4662, 1);
    list.askForUpload(p, raw(hashOf(0xA0)));
    EXPECT_EQ(1, p->queuedPackets());
    clock.step_ms(1199999);
    EXPECT_NE(nullptr, list.find(p->getUser()));
    clock.step_ms(1);
    EXPECT_EQ(nullptr, list.find(p->getUser()));
    EXPECT_EQ(0, list.count());
    // Gone, so the peer is asked again.
    list.askForUpload(p, raw(hashOf(0xA0)));
    EXPECT_EQ(2, p->queuedPackets());
}

// The peer keeps a place per file: each file is asked for once in the twenty minutes, and an
// ask for one file is no ask for another.
TEST_F(SourceListTest, EachFileOfAPeerIsAskedOnce) {
    Peer* p = peer(0x0201A8C0, 4662, 1);
    const std::string a = hashOf(0xA0), b = hashOf(0xB0);
    list.askForUpload(p, raw(a));
    clock.step_ms(600000);
    list.askForUpload(p, raw(b));
    list.askForUpload(p, raw(a));
    list.askForUpload(p, raw(b));
    list.askForUpload(nullptr, raw(b));
    EXPECT_EQ(2, p->queuedPackets());
    EXPECT_EQ(2, list.count());
    EXPECT_NE(nullptr, list.find(p->getUser(), raw(b)));
    // Each entry keeps its own first time: the first file's runs out, the second's stays.
    clock.step_ms(600000);
    EXPECT_EQ(nullptr, list.find(p->getUser(), raw(a)));
    EXPECT_NE(nullptr, list.find(p->getUser(), raw(b)));
    EXPECT_NE(nullptr, list.find(p->getUser()));
    list.askForUpload(p, raw(a));
    EXPECT_EQ(3, p->queuedPackets());
}

// A rank names no file: every file the user was asked for takes it.
TEST_F(SourceListTest, QueueRankOnlyForAnAskedUser) {
    Peer* asked = peer(0x0201A8C0, 4662, 1);
    Peer* other = peer(0x0301A8C0, 4662, 2);
    list.askForUpload(asked, raw(hashOf(0xA0)));
    list.askForUpload(asked, raw(hashOf(0xB0)));
    list.setValue(other->getUser(), 7);
    list.setValue(asked->getUser(), 3);
    EXPECT_EQ(nullptr, list.find(other->getUser()));
    for (int file : {0xA0, 0xB0}) {
        ASSERT_NE(nullptr, list.find(asked->getUser(), raw(hashOf((uint8_t)file))));
        EXPECT_EQ(3, list.find(asked->getUser(), raw(hashOf((uint8_t)file)))->value);
    }
    EXPECT_EQ(2, list.count());
}

// A removal takes the entries of its user: of the one file named, else of every file.
TEST_F(SourceListTest, RemovalsTakeTheirEntryOnly) {
    const std::string a = hashOf(0xA0), b = hashOf(0xB0);
    struct Case {
        const char* what;
        std::function<void(SourceList&, Peer*)> remove;
        bool otherFileStays;
    };
    const Case cases[] = {
        {"by connection (user hash)", [](SourceList& l, Peer* p) { l.removeConnection(p); }, false},
        {"by connection and file", [&](SourceList& l, Peer* p) { l.removeConnection(p, raw(a)); },
         true},
        {"by user", [](SourceList& l, Peer* p) { l.remove(p->getUser()); }, false},
        {"by user and file", [&](SourceList& l, Peer* p) { l.remove(p->getUser(), raw(a)); }, true},
        {"by address and port",
         [](SourceList& l, Peer* p) { l.removeIpPort(p->getUser()->ip, p->getUser()->port); },
         false},
        {"by server and id",
         [](SourceList& l, Peer* p) { l.removeIpServer(p->getUser()->serverIp, p->getUser()->ip); },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        list.clear();
        Peer* keep = peer(0x0201A8C0, 4662, 1);
        Peer* gone = peer(0x0301A8C0, 4663, 2);
        gone->getUser()->serverIp = 0x0909090A;
        for (Peer* p : {keep, gone})
            for (const std::string& file : {a, b}) list.askForUpload(p, raw(file));
        k.remove(list, gone);
        EXPECT_EQ(k.otherFileStays ? 3 : 2, list.count());
        EXPECT_NE(nullptr, list.find(keep->getUser(), raw(a)));
        EXPECT_NE(nullptr, list.find(keep->getUser(), raw(b)));
        EXPECT_EQ(nullptr, list.find(gone->getUser(), raw(a)));
        EXPECT_EQ(k.otherFileStays, list.find(gone->getUser(), raw(b)) != nullptr);
    }
    list.removeConnection(nullptr);
    list.remove(nullptr);
    EXPECT_EQ(2, list.count());
}

// Two downloads with the same peer as a source: on the wire the peer sees one request for
// each file, and no more.
TEST(SourceListWire, TwoFilesFromOnePeerMakeOneUploadRequestEach) {
    Harness h;
    Sides sides;
    SidesScope scope(sides);
    Client& c = h.connect();
    Peer* p = h.greet(c, "alice", 0x10);
    ASSERT_NE(nullptr, p);
    theSourceList.clear();
    theSourceList.askForUpload(p, raw(hashOf(0xA0)));
    theSourceList.askForUpload(p, raw(hashOf(0xB0)));
    theSourceList.askForUpload(p, raw(hashOf(0xA0)));
    theSourceList.askForUpload(p, raw(hashOf(0xB0)));
    p->sendPing();
    for (int file : {0xA0, 0xB0}) {
        std::string body;
        EXPECT_EQ(Peer::OP_UPLOAD_REQUEST, h.nextOpcode(c, &body));
        EXPECT_EQ(hashOf((uint8_t)file), body);
    }
    EXPECT_EQ(Peer::OP_PING, h.nextOpcode(c));
    theSourceList.clear();
}
