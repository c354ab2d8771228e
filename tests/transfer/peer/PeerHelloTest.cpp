#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "../PeerTestSupport.h"
#include "meta/SpecialTagInfo.h"
#include "support/Waiting.h"
#include "transfer/peer/PeerEventHandler.h"
#include "transfer/peer/PeerHello.h"
#include "util/UniqueID.h"

using namespace peertest;

namespace {

std::string fromHex(const char* hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned v = 0;
        sscanf(hex + i, "%2x", &v);
        out += (char)v;
    }
    return out;
}

// Vectors made by the scripted peer of the end-to-end tests, a third writing of the formula.
struct Vector {
    const char* body;
    uint16_t port;
    const char* trailer;
};
const Vector kVectors[] = {
    {"0110000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d", 4662, "19b82b1c"},
    {"4cc8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef", 0,
     "a3006620"},
    {"0110ffffffffffffffffffffffffffffffffffffffffffffffffff", 32767, "4ac59e82"},
    {"011007090b0d0f11131517191b1d1f21232527292b2d2f31333537", 32768, "f4139699"},
    {"01106465666768696a6b6c6d6e6f707172737475767778797a7b", 40000, "a715d57e"},
    {"4c00000000", 65535, "81478507"},
};

}  // namespace

TEST(PeerTrailer, WritesTheVectorsAndAcceptsThem) {
    for (const Vector& v : kVectors) {
        std::string body = fromHex(v.body);
        std::string expected = fromHex(v.trailer);
        EXPECT_EQ(expected, referenceTrailer(body, v.port)) << v.body;

        std::string sent = body + std::string(4, '\0');
        PeerHello::trailer((uint8_t*)&sent[0], (uint32_t)sent.size(),
                           PeerHello::trailerSeed(v.port));
        EXPECT_EQ(expected, sent.substr(body.size())) << "port " << v.port;

        std::string received = body + expected;
        EXPECT_TRUE(PeerHello::trailer((uint8_t*)&received[0], (uint32_t)received.size(),
                                       PeerHello::trailerSeed(v.port)))
            << "port " << v.port;
    }
}

TEST(PeerTrailer, PortsAboveThe16BitSignLimitSeedNegative) {
    EXPECT_EQ(-25536, PeerHello::trailerSeed(40000));
    EXPECT_EQ(-1, PeerHello::trailerSeed(65535));
    EXPECT_EQ(32767, PeerHello::trailerSeed(32767));
    // The sign matters: the same bytes under the unsigned reading give another trailer.
    std::string body = fromHex(kVectors[4].body) + std::string(4, '\0');
    std::string unsignedSeed = body;
    PeerHello::trailer((uint8_t*)&unsignedSeed[0], (uint32_t)body.size(), 40000);
    EXPECT_NE(fromHex(kVectors[4].trailer), unsignedSeed.substr(body.size() - 4));
}

TEST(PeerTrailer, MatchesTheFormulaOnRandomPayloads) {
    srand(7);
    for (int round = 0; round < 300; round++) {
        std::string body((size_t)(1 + rand() % 90), '\0');
        for (char& b : body) b = (char)rand();
        uint16_t port = (uint16_t)rand();
        std::string sent = body + std::string(4, '\0');
        PeerHello::trailer((uint8_t*)&sent[0], (uint32_t)sent.size(), PeerHello::trailerSeed(port));
        ASSERT_EQ(referenceTrailer(body, port), sent.substr(body.size())) << "round " << round;
    }
}

TEST(PeerTrailer, AnyWrongTrailerByteFailsTheCheck) {
    std::string good = fromHex(kVectors[0].body) + fromHex(kVectors[0].trailer);
    for (size_t i = good.size() - 4; i < good.size(); i++) {
        std::string bad = good;
        bad[i] ^= 0x01;
        EXPECT_FALSE(PeerHello::trailer((uint8_t*)&bad[0], (uint32_t)bad.size(), 4662)) << i;
    }
}

// ---- hellos through the door

struct PeerHelloTest : ::testing::Test {
    Harness h;
    Sides sides;
    SidesScope scope{sides};
};

TEST_F(PeerHelloTest, GoodHelloIsAnsweredListedAndTrusted) {
    theCoreOptions.setDoorPort(4662);
    Client& c = h.connect();
    std::string answer = h.hello(c, "alice", 0x10);

    Peer* p = h.listed(0x10);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->getUser()->trailerValid);
    EXPECT_EQ(1, p->getPrLevel());
    EXPECT_STREQ("alice", p->getName());
    EXPECT_EQ(LOOPBACK_IP, p->getUser()->ip);
    EXPECT_STREQ("127.0.0.1", p->getIpText().c_str());
    EXPECT_EQ(10501, p->getUser()->getSpecialInt(SpecialTagInfo::VERSION));

    // The answer is the own record, the server and a trailer seeded with the own door port.
    std::string body = std::string(1, (char)Peer::OP_HELLO_ANSWER) + answer;
    ASSERT_GT(body.size(), 4u);
    std::string head = body.substr(0, body.size() - 4);
    EXPECT_EQ(referenceTrailer(head, 4662), body.substr(body.size() - 4));
    EXPECT_EQ((size_t)theCoreOptions.getUserMetaSize() + 11, body.size());
}

// Each case spoils one thing the trailer covers; the peer is answered and listed all the
// same, only marked.
TEST_F(PeerHelloTest, SpoiledTrailersMarkThePeerWithoutRefusingIt) {
    struct Case {
        const char* what;
        int flip;  // byte counted back from the trailer's first byte; -1 none
        int trailerByte;
        bool otherSeed;
        bool cutTrailer;
    };
    const Case cases[] = {
        {"byte 8 before the trailer", 8, -1, false, false},
        {"byte 7 before the trailer", 7, -1, false, false},
        {"byte 6 before the trailer", 6, -1, false, false},
        {"byte 5 before the trailer", 5, -1, false, false},
        {"byte 4 before the trailer", 4, -1, false, false},
        {"byte 3 before the trailer", 3, -1, false, false},
        {"byte 2 before the trailer", 2, -1, false, false},
        {"byte 1 before the trailer", 1, -1, false, false},
        {"trailer byte 0", -1, 0, false, false},
        {"trailer byte 3", -1, 3, false, false},
        {"seed of another port", -1, -1, true, false},
        {"no trailer at all", -1, -1, false, true},
    };
    uint8_t seed = 0x20;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client& c = h.connect();
        uint16_t port = Harness::localPort(c);
        std::string body = helloBody(userRecord(hashOf(seed), LOOPBACK_IP, port, "mallory"), false);
        std::string t = referenceTrailer(body, k.otherSeed ? (uint16_t)(port + 1) : port);
        if (k.flip > 0) body[body.size() - k.flip] ^= 0x01;
        if (k.trailerByte >= 0) t[k.trailerByte] ^= 0x80;
        if (k.cutTrailer) t.clear();
        c.write(rawFrame(body + t));
        EXPECT_EQ(Peer::OP_HELLO_ANSWER, h.nextOpcode(c));
        Peer* p = h.listed(seed);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0, p->getUser()->trailerValid);
        EXPECT_FALSE(c.eof);
        seed += 0x10;
    }
}

TEST_F(PeerHelloTest, RefusedFirstPacketsCloseWithoutAnswer) {
    struct Case {
        const char* what;
        std::string payload;
    };
    std::string record = userRecord(hashOf(0x30), LOOPBACK_IP, 5000, "x");
    const Case cases[] = {
        {"ping first", std::string(1, (char)Peer::OP_PING)},
        {"hash length 15", std::string("\x01\x0f", 2) + record + std::string(10, '\0')},
        {"record cut short", std::string("\x01\x10", 2) + record.substr(0, 20)},
        {"tag count past the end", std::string("\x01\x10", 2) + record.substr(0, 22) + le32(9999)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client& c = h.connect();
        c.write(rawFrame(k.payload));
        EXPECT_TRUE(h.closes(c));
        uint8_t op;
        std::string body;
        EXPECT_FALSE(c.takeFrame(&op, &body)) << "answered with " << (int)op;
    }
    EXPECT_EQ(0, theClientPool.count());
}

TEST_F(PeerHelloTest, SecondConnectionOfAListedUserIsDropped) {
    Client& first = h.connect();
    h.hello(first, "alice", 0x40);
    Client& second = h.connect();
    // The same hash from another address and port is the same user.
    std::string body = helloBody(userRecord(hashOf(0x40), 0x0200007F, 7777, "alice"), false);
    second.write(rawFrame(body + referenceTrailer(body, 7777)));
    EXPECT_TRUE(h.closes(second));
    first.sendFrame(Peer::OP_PING);
    EXPECT_EQ(Peer::OP_PING_ANSWER, h.nextOpcode(first)) << "the first connection goes on";
    EXPECT_EQ(1, theClientPool.count());
}

// The user's listed connection is already dropped (it reads and sends nothing more) and only
// waits for the end of the pass to go: a new connection of the user is not refused for it.
// The old one is unlisted first, so that the listeners hear of its end before the new one.
TEST_F(PeerHelloTest, ANewConnectionReplacesOneAlreadyDropped) {
    struct Listener : PeerEventHandler {
        void newPeer(Peer* p) override { log.push_back(std::string("new ") + p->getName()); }
        void peerClosed(Peer* p) override { log.push_back(std::string("closed ") + p->getName()); }
        std::vector<std::string> log;
    } listener;
    theClientPool.addListener(&listener);
    // Listed without a socket: no pass of the pool drops it before the test's hello comes.
    Peer* old = new Peer(0x0200007F, 7777, true);
    old->getUser()->setName("old alice");
    memcpy(old->getUser()->hash, raw(hashOf(0x48)), 16);
    theClientPool.addPeer(old);
    old->closeNow();

    Client& c = h.connect();
    h.hello(c, "alice", 0x48);
    EXPECT_EQ(h.listed(0x48), theClientPool.findConnection(old->getUser()));
    EXPECT_STREQ("alice", h.listed(0x48)->getName());
    EXPECT_FALSE(theClientPool.contains(old));
    delete old;
    theClientPool.removeListener(&listener);
    EXPECT_EQ((std::vector<std::string>{"new old alice", "closed old alice", "new alice"}),
              listener.log);
}

// A second hello is no hello: the default answer, and the connection stays. A second hello
// answer is read again (a new name here) but the peer is listed once.
TEST_F(PeerHelloTest, LaterHellosAreNotFirstPackets) {
    struct Case {
        bool answer;
        uint8_t seed;
        const char* name;
        const char* debug;
    };
    const Case cases[] = {
        {false, 0x50, "alice", "Unknown msg from TCPConnection: 1\n"},
        {true, 0x58, "alicia", "Peer already on list\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer ? "hello answer" : "hello");
        Client& c = h.connect();
        h.hello(c, "alice", k.seed);
        uint16_t port = Harness::localPort(c);
        std::string body =
            helloBody(userRecord(hashOf(k.seed), LOOPBACK_IP, port, k.name), k.answer);
        c.write(rawFrame(body + referenceTrailer(body, port)));
        c.sendFrame(Peer::OP_PING);
        // No answer to it: the ping's answer is the next frame.
        EXPECT_EQ(Peer::OP_PING_ANSWER, h.nextOpcode(c));
        Peer* p = h.listed(k.seed);
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(k.name, p->getName());
        EXPECT_NE(std::string::npos, h.ui.debugText.find(k.debug));
    }
    EXPECT_EQ(2, theClientPool.count());
}

TEST_F(PeerHelloTest, IdZeroTakesTheSocketAddressAndAnotherAddressIsReported) {
    Client& zero = h.connect();
    uint16_t port = Harness::localPort(zero);
    std::string body = helloBody(userRecord(hashOf(0x60), 0, port, "zero"), false);
    zero.write(rawFrame(body + referenceTrailer(body, port)));
    std::string rest;
    EXPECT_EQ(Peer::OP_HELLO_ANSWER, h.nextOpcode(zero));
    ASSERT_NE(nullptr, h.listed(0x60));
    EXPECT_EQ(LOOPBACK_IP, h.listed(0x60)->getUser()->ip);

    // An address that is not the socket's: the peer is told (107) right after the answer.
    Client& other = h.connect();
    port = Harness::localPort(other);
    body = helloBody(userRecord(hashOf(0x70), 0x0403020A, port, "elsewhere"), false);
    other.write(rawFrame(body + referenceTrailer(body, port)));
    uint8_t op = 0;
    std::string b;
    ASSERT_TRUE(h.next(other, &op, &b));
    EXPECT_EQ(Peer::OP_HELLO_ANSWER, op);
    ASSERT_TRUE(h.next(other, &op, &b));
    EXPECT_EQ(Peer::OP_ADDRESS_DIFFERS, op);
    EXPECT_STREQ("10.2.3.4", h.listed(0x70)->getIpText().c_str());
}

// Both ends of one loopback connection in the same pool: the outgoing side says hello as
// soon as it is attached, the accepting side answers, and both list each other.
TEST_F(PeerHelloTest, OutgoingPeerSaysHelloAndTakesTheAnswer) {
    theCoreOptions.setDoorPort(40000);
    theCoreOptions.setClientId(LOOPBACK_IP);
    UserMeta target;
    target.ip = LOOPBACK_IP;
    target.port = (uint16_t)h.port;
    Peer* out = nullptr;
    ASSERT_EQ(ClientPool::UNDER_WAY, theClientPool.connect(&target, &out, true));
    EXPECT_EQ(nullptr, out);
    passUntil([&] { return theClientPool.count() >= 2; }, [&] { h.pool.run(1); });
    ASSERT_EQ(2, theClientPool.count());
    LLsafe* peers = theClientPool.getConnections();
    for (int i = 0; i < 2; i++) {
        Peer* p = static_cast<Peer*>(peers->get(i));
        // Both carry the own record, whose trailer was seeded with a port above 32767.
        EXPECT_EQ(1, p->getUser()->trailerValid) << i;
        EXPECT_EQ(40000, p->getUser()->port) << i;
    }
}

TEST_F(PeerHelloTest, DescribeShowsVersionTrailerAndKeep) {
    Client& c = h.connect();
    Peer* p = h.greet(c, "alice", 0x80);
    ASSERT_NE(nullptr, p);
    p->setKeep(true);
    i4_string line;
    p->describe(line);
    std::string expected = "alice [127.0.0.1:" + std::to_string(Harness::localPort(c)) +
                           "] (0) 10501 (0.00,0.00) [1] keep: 1";
    EXPECT_EQ(expected, line.c_str());
}

// ---- two clients that connect to each other at once

namespace {

// Holds the first listed connection of its user and lets it go when it closes, as a source
// or a slot's grant does; a holder left without one takes the user's next.
struct Holder : PeerEventHandler {
    explicit Holder(UserMeta u) : user(u) {}
    void newPeer(Peer* p) override {
        if (held || !p->isSameUser(&user)) return;
        held = p;
        p->addRef("Holder");
    }
    void peerClosed(Peer* p) override {
        if (p == held) held = nullptr;
    }
    UserMeta user;
    Peer* held = nullptr;
};

std::string helloFrom(uint8_t seed, uint16_t door, bool answer, uint32_t ip = LOOPBACK_IP) {
    std::string body = helloBody(userRecord(hashOf(seed), ip, door, "bob"), answer);
    return rawFrame(body + referenceTrailer(body, door));
}

}  // namespace

// The pool connects to bob while bob connects to the door, and each end says hello; with
// the second hello or answer bob also sends a request for a file (84), a source offer (91) or
// a partner request (101) on the other connection, in the same instant. Each case is one
// side's view; bob, on the other side, sees the same two connections with the hashes the
// other way round, so the connection both keep must follow from the hashes alone: the one the
// client with the lower hash opened. The other is held in reserve: it reads nothing, so what
// bob sent on it reaches nobody, and nothing holds it. Then bob either settles as this
// client does, and the reserve closes after its time, or keeps the other connection and
// closes this client's choice: then the reserve takes its place, what bob sent on it is read,
// and whoever held the closed one holds it. Before, the request on the losing connection was
// handed over after the connection had left the list, so that nothing heard of its end.
TEST_F(PeerHelloTest, CrossingConnectionsKeepTheOneTheLowerHashOpenedAndHoldTheOther) {
    struct Case {
        const char* what;
        bool ownHashLower;
        bool helloFirst;  // bob's hello at the door comes before his answer to the pool's
        uint8_t request;  // sent on the losing connection with the frame that decides
        bool bobKeepsOther;
    };
    const Case cases[] = {
        {"own hash lower, hello first, 84, bob settles", true, true, Peer::OP_UPLOAD_REQUEST,
         false},
        {"own hash lower, answer first, 91, bob settles", true, false, Peer::OP_SOURCE_OFFER,
         false},
        {"own hash higher, hello first, 101, bob settles", false, true, Peer::OP_PARTNER_REQUEST,
         false},
        {"own hash higher, answer first, 84, bob settles", false, false, Peer::OP_UPLOAD_REQUEST,
         false},
        {"own hash lower, hello first, 91, bob keeps his", true, true, Peer::OP_SOURCE_OFFER, true},
        {"own hash lower, answer first, 101, bob keeps his", true, false, Peer::OP_PARTNER_REQUEST,
         true},
        {"own hash higher, hello first, 84, bob keeps ours", false, true, Peer::OP_UPLOAD_REQUEST,
         true},
        {"own hash higher, answer first, 91, bob keeps ours", false, false, Peer::OP_SOURCE_OFFER,
         true},
    };
    theCoreOptions.setClientId(LOOPBACK_IP);
    uint8_t ownHash[16];
    memcpy(ownHash, theCoreOptions.getOwnUser()->hash, 16);
    uint8_t seed = 0xA0;
    auto pass = [&] { h.pool.run(1); };
    // Frames before the ping's answer (a hello answer, a partner's answer) are passed over.
    auto answersPing = [&](Client& c) {
        c.sendFrame(Peer::OP_PING);
        for (uint8_t op = h.nextOpcode(c); op; op = h.nextOpcode(c)) {
            if (op == Peer::OP_PING_ANSWER) return true;
        }
        return false;
    };
    auto closes = [&](Client& c) {
        return passUntil(
            [&] {
                c.drain();
                return c.eof;
            },
            [&] { h.pool.run(1000); });
    };
    const std::string file = hashOf(0x33);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        memcpy(theCoreOptions.getOwnUser()->hash, raw(hashOf(k.ownHashLower ? 0x01 : 0xF0)), 16);
        sides.calls.clear();
        sides.share(file, "f.bin", 1000, "/f.bin");
        Callee bobDoor;
        UserMeta bob = user(LOOPBACK_IP, bobDoor.port, seed, "bob");
        Holder holder(bob);
        theClientPool.addListener(&holder);

        Peer* out = nullptr;
        ASSERT_EQ(ClientPool::UNDER_WAY, theClientPool.connect(&bob, &out, false));
        Client* outgoing = bobDoor.take(h, pass);
        ASSERT_NE(nullptr, outgoing);
        Client& incoming = h.connect();
        Client& kept = k.ownHashLower ? *outgoing : incoming;
        Client& lost = k.ownHashLower ? incoming : *outgoing;
        std::string request = frame(k.request, file);
        if (k.helloFirst) {
            incoming.write(helloFrom(seed, bobDoor.port, false));
            EXPECT_EQ(Peer::OP_HELLO_ANSWER, h.nextOpcode(incoming));
            outgoing->write(helloFrom(seed, bobDoor.port, true));
        } else {
            outgoing->write(helloFrom(seed, bobDoor.port, true));
            ASSERT_TRUE(passUntil([&] { return theClientPool.find(&bob) != nullptr; }, pass));
            incoming.write(helloFrom(seed, bobDoor.port, false));
        }
        lost.write(request);
        // The reserve is greeted like any connection: bob may keep it.
        if (&lost == &incoming && !k.helloFirst) {
            EXPECT_EQ(Peer::OP_HELLO_ANSWER, h.nextOpcode(incoming));
        }

        ASSERT_TRUE(passUntil(
            [&] {
                Peer* p = theClientPool.find(&bob);
                return p && p->isOutgoing() == k.ownHashLower && holder.held == p;
            },
            pass))
            << "the wrong connection was kept, or the holder was left without it";
        EXPECT_TRUE(answersPing(kept)) << "the kept connection went";
        EXPECT_EQ(0, sides.unlistedHandOvers) << "a frame on the losing connection was handed over";

        if (!k.bobKeepsOther) {
            // Nothing answers on the reserve, and it closes once its time is up.
            EXPECT_TRUE(closes(lost)) << "the reserve never closed";
            uint8_t op = 0;
            std::string body;
            EXPECT_FALSE(lost.takeFrame(&op, &body)) << "the reserve answered " << (int)op;
            EXPECT_EQ(0, sides.unlistedHandOvers);
            theClientPool.removeListener(&holder);
            if (holder.held) holder.held->release("Holder");
            // bob's side counts on it whoever holds it here.
            EXPECT_TRUE(answersPing(kept)) << "closed once let go";
        } else {
            // bob closes this client's choice: the reserve takes its place, and what bob sent
            // on it meanwhile is read then.
            const char* handed = k.request == Peer::OP_UPLOAD_REQUEST ? "enqueue"
                                 : k.request == Peer::OP_SOURCE_OFFER ? "addSource"
                                                                      : "acceptPartner";
            close(kept.fd);
            kept.fd = -1;
            ASSERT_TRUE(passUntil(
                [&] {
                    Peer* p = theClientPool.find(&bob);
                    return p && p->isOutgoing() != k.ownHashLower && holder.held == p &&
                           sides.has(handed);
                },
                pass))
                << "the reserve did not take the closed one's place";
            // What held it before the crossing heard of its end: its reference went with it.
            EXPECT_EQ(1, holder.held->refCount());
            EXPECT_EQ(0, sides.unlistedHandOvers);
            EXPECT_TRUE(answersPing(lost));
            theClientPool.removeListener(&holder);
            if (holder.held) holder.held->release("Holder");
            EXPECT_TRUE(answersPing(lost)) << "closed once let go";
        }
        seed += 0x10;
    }
    memcpy(theCoreOptions.getOwnUser()->hash, ownHash, 16);
}

// Once the reserve is gone, bob closes the connection this client kept at the crossing. When
// bob never used it after the crossing, he kept another: he is called again, at the address
// and port his hello named. When he used it, its close is an ordinary one, and nobody calls. A
// peer that crosses every call and closes what this client keeps is called so once a minute at
// most, not without end, whatever hash, port or address its hellos name, and whichever of the
// two connections was kept: the address the kept one came from is what counts, and a peer at
// another address is called all the same.
TEST_F(PeerHelloTest, AKeptConnectionClosedUnusedAfterTheReserveWentIsCalledAgain) {
    const uint32_t SECOND_LOOPBACK_IP = 0x0200007Fu;  // 127.0.0.2
    const uint32_t THIRD_LOOPBACK_IP = 0x0300007Fu;   // 127.0.0.3
    struct Case {
        const char* what;
        // The door called, and the one bob's hellos name, which a call again goes to.
        char called;
        char named;
        uint8_t seed;
        // The own hash is the higher: the connection bob opened is kept, this client's held.
        bool keepsBobs;
        bool usedFirst;
        // bob resets the reserve rather than waiting for it to close.
        bool resetsReserve;
        bool callsAgain;
    };
    // Doors 'a' to 'd' and 'g' are at 127.0.0.1, 'e' at 127.0.0.2, 'f' at 127.0.0.3. Those
    // within the minute come first, well within it.
    const Case cases[] = {
        {"closed unused", 'a', 'a', 0x90, false, false, false, true},
        {"closed unused a second time within the minute", 'a', 'a', 0x90, false, false, true,
         false},
        {"closed unused within the minute under a new hash", 'a', 'a', 0xB0, false, false, true,
         false},
        {"used, then closed", 'b', 'b', 0xA0, false, true, false, false},
        {"closed unused within the minute at a new port", 'c', 'c', 0x90, false, false, true,
         false},
        {"closed unused within the minute under a new hash at a new port", 'd', 'd', 0xC0, false,
         false, true, false},
        {"closed unused within the minute naming another address and port", 'a', 'f', 0x90, false,
         false, true, false},
        {"bob's own kept, closed unused within the minute at a new port", 'g', 'g', 0x90, true,
         false, true, false},
        {"closed unused at another address under the first hash", 'e', 'e', 0x90, false, false,
         true, true},
    };
    theCoreOptions.setClientId(LOOPBACK_IP);
    // An earlier test, or an earlier run of this one, may have called a peer at 127.0.0.1
    // again within the minute.
    theClientPool.forgetCallsAgain();
    uint8_t ownHash[16];
    memcpy(ownHash, theCoreOptions.getOwnUser()->hash, 16);
    auto pass = [&] { h.pool.run(1); };
    std::map<char, std::unique_ptr<Callee>> doors;
    auto door = [&](char name) -> Callee& {
        std::unique_ptr<Callee>& d = doors[name];
        uint32_t at = name == 'e'   ? SECOND_LOOPBACK_IP
                      : name == 'f' ? THIRD_LOOPBACK_IP
                                    : LOOPBACK_IP;
        if (!d) d.reset(new Callee(at));
        return *d;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        memcpy(theCoreOptions.getOwnUser()->hash, raw(hashOf(k.keepsBobs ? 0xF0 : 0x01)), 16);
        Callee& calledDoor = door(k.called);
        Callee& namedDoor = door(k.named);
        UserMeta bob = user(calledDoor.ip, calledDoor.port, k.seed, "bob");
        Peer* out = nullptr;
        ASSERT_EQ(ClientPool::UNDER_WAY, theClientPool.connect(&bob, &out, false));
        Client* outgoing = calledDoor.take(h, pass);
        ASSERT_NE(nullptr, outgoing);
        Client& incoming = h.connect();
        incoming.write(helloFrom(k.seed, namedDoor.port, false, namedDoor.ip));
        EXPECT_EQ(Peer::OP_HELLO_ANSWER, h.nextOpcode(incoming));
        outgoing->write(helloFrom(k.seed, namedDoor.port, true, namedDoor.ip));
        // Kept at the crossing once both hellos are read, the later one the answer when bob's
        // own is kept.
        ASSERT_TRUE(passUntil(
            [&] {
                Peer* p = theClientPool.find(&bob);
                return p && p->isOutgoing() != k.keepsBobs && p->getCrossedAtMs() >= 0;
            },
            pass));
        Client& kept = k.keepsBobs ? incoming : *outgoing;
        Client& reserve = k.keepsBobs ? *outgoing : incoming;
        if (k.resetsReserve) {
            int before = h.pool.connectionCount();
            reserve.reset();
            ASSERT_TRUE(passUntil([&] { return h.pool.connectionCount() < before; }, pass))
                << "the reserve stayed";
        } else {
            EXPECT_TRUE(passUntil(
                [&] {
                    reserve.drain();
                    return reserve.eof;
                },
                [&] { h.pool.run(1000); }))
                << "the reserve never closed";
        }
        if (k.usedFirst) {
            kept.sendFrame(Peer::OP_PING);
            EXPECT_EQ(Peer::OP_PING_ANSWER, h.nextOpcode(kept));
        }
        close(kept.fd);
        kept.fd = -1;
        ASSERT_TRUE(passUntil([&] { return theClientPool.find(&bob) == nullptr; }, pass));
        pollfd p{namedDoor.listener, POLLIN, 0};
        auto calls = [&](int limitMs) {
            return passUntil([&] { return poll(&p, 1, 0) == 1; }, pass, limitMs);
        };
        // A call would start in the pass that saw the close: a short look tells none came.
        if (!k.callsAgain) {
            EXPECT_FALSE(calls(2000)) << "called";
            continue;
        }
        EXPECT_TRUE(calls(EVENT_WAIT_MS)) << "not called again";
        Client* again = namedDoor.take(h, pass);
        ASSERT_NE(nullptr, again) << "no hello on the new connection";
        again->write(helloFrom(k.seed, namedDoor.port, true, namedDoor.ip));
        ASSERT_TRUE(passUntil([&] { return theClientPool.find(&bob) != nullptr; }, pass));
        // Kept at no crossing: its end calls nobody.
        close(again->fd);
        again->fd = -1;
        ASSERT_TRUE(passUntil([&] { return theClientPool.find(&bob) == nullptr; }, pass));
        EXPECT_FALSE(calls(2000)) << "called after an ordinary close";
    }
    memcpy(theCoreOptions.getOwnUser()->hash, ownHash, 16);
}
