/*
 * Tests ServerPool, which keeps the list of ExServers, pings them through the annex, counts
 * unanswered pings and forgets servers. It also connects to the best servers in turn, spreads
 * searches and source requests over the list, and loads and saves server.met. The fixture restores
 * the server settings through SettingsScope and tears down any connection a test left behind.
 * Among its helpers, add lists an ExServer with a chosen age, connected installs a MainServer as
 * the current connection without a socket, settle pumps sockets and messages until a condition
 * holds, and sent returns what a UdpServer got. Time moves through pool().run(ms), which advances
 * the pool's clock by that many milliseconds.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "core/CoreOptions.h"
#include "i4min/TempDir.h"
#include "i4min/threads/linux/i4_lock.h"
#include "meta/MetaTag.h"
#include "meta/SN_FindStr.h"
#include "meta/Search.h"
#include "net/IpPort.h"
#include "server/ExServer.h"
#include "server/ServerDownloadSources.h"
#include "server/ServerSettings.h"
#include "util/CountedRef.h"

using namespace servertest;

namespace {

// An age that makes a server's ping due at the next pass.
const int64_t PING_AGE = ExServer::PING_EVERY_MS;

// Puts the server settings back after a test that changes them.
struct SettingsScope {
    SettingsScope()
        : autoConnect(theServerSettings.autoConnect),
          recon(theServerSettings.recon),
          servRemove(theServerSettings.servRemove) {}
    ~SettingsScope() {
        theServerSettings.autoConnect = autoConnect;
        theServerSettings.recon = recon;
        theServerSettings.servRemove = servRemove;
    }
    int autoConnect, recon, servRemove;
};

// A search that counts how many of its kind are gone; the gateway may let the last one go
// after the test.
int searchesDeleted = 0;
struct WatchedSearch : Search {
    ~WatchedSearch() override { searchesDeleted++; }
};

class ServerPoolTest : public ServerFixture {
protected:
    // A connection installed by connected() is never attached to the socket pool, so it is deleted
    // here; an attached one is left to the pool.
    ~ServerPoolTest() override {
        drainMessages();
        if (MainServer* c = pool().connection()) {
            c->discardSilently();
            pool().connectionClosed(c);
            if (!c->isAttached()) delete c;
        }
        connector.reset();
        sockets.reset();
    }

    // age defaults to 0; passing PING_AGE makes the first pass ping the server.
    ExServer* add(uint32_t ip, uint16_t port, const char* name = nullptr, int64_t age = 0) {
        ExServer* s = new ExServer(ip, port);
        if (name) s->setName(name);
        s->age = age;
        pool().servers().add(s);
        return s;
    }
    int count() { return pool().servers().getList()->count(); }
    bool listed(ExServer* s) { return pool().servers().getList()->contains(s); }

    // A connection that stands for the logged-in server; nothing is sent anywhere.
    MainServer* connected(ExServer* s) {
        // Nothing connects: the MainServer only becomes the pool's current connection, which is
        // enough for the pool to treat s as the connected server.
        MainServer* c = new MainServer(s, &pool());
        pool().setConnection(c);
        return c;
    }

    // Runs the socket pool and the messages until done holds.
    bool settle(const std::function<bool()>& done) {
        // Messages are drained on every try, since the pool posts work as messages that must run
        // before the state changes.
        return pump([&] {
            drainMessages();
            return done();
        });
    }
    bool saw(const std::string& line) {
        for (const std::string& l : console.lines)
            if (l == line) return true;
        return false;
    }

    // What the server got over UDP; "" when nothing went out to any server.
    std::string sent(UdpServer& to) {
        // With nothing queued at the annex no datagram can arrive, so this returns at once instead
        // of waiting.
        if (pool().annex()->queuedPackets() == 0) return std::string();
        std::string got;
        pump([&] { return !(got = to.receive(20)).empty(); });
        return got;
    }

    SettingsScope settings;
    RecordingLink link;
    RecordingServerUI ui;
    CaptureUI console;
};

// The first pass prints and posts at once. 59999 ms later nothing happens, and 1 ms more reaches
// the minute again. Two 30000 ms passes add up to the next minute.
TEST_F(ServerPoolTest, AutoConnectTriesEveryMinuteWhileNotConnected) {
    theServerSettings.autoConnect = 1;
    const struct {
        int ms;
        bool printed;
    } steps[] = {{0, true}, {59999, false}, {1, true}, {30000, false}, {30000, true}};
    for (const auto& step : steps) {
        size_t before = console.lines.size();
        int queued = theMessageQ.pending();
        pool().run(step.ms);
        EXPECT_EQ(console.lines.size() > before, step.printed) << "after " << step.ms << " ms";
        EXPECT_EQ(theMessageQ.pending() > queued, step.printed) << "after " << step.ms << " ms";
    }
    EXPECT_EQ(console.lines.back(), "automatically connecting");

    // Once a connection is set, two minutes of passes print nothing.
    ExServer* s = add(LOOPBACK, 4661);
    connected(s);
    size_t before = console.lines.size();
    pool().run(120000);
    EXPECT_EQ(console.lines.size(), before) << "not while connected";
    theServerSettings.autoConnect = 0;
}

// Each row adds a server whose ping is due at the next pass; its history at that moment decides.
// With 6, servRemove 1 and pref 0 or -2 it is removed, while pref 2 or servRemove 0 keeps it. With
// 5 it stays, and -1 is removed as well.
TEST_F(ServerPoolTest, ThePingThatFindsTooManyUnansweredRemovesTheServer) {
    const struct {
        int32_t history;
        int32_t pref;
        int servRemove;
        bool removed;
    } table[] = {
        {6, 0, 1, true},  {6, -2, 1, true}, {6, 2, 1, false},
        {6, 0, 0, false}, {5, 0, 1, false}, {-1, 0, 1, true},
    };
    for (const auto& c : table) {
        theServerSettings.servRemove = c.servRemove;
        ExServer* s = add(0x0100000A, 4661, nullptr, PING_AGE);
        s->history = c.history;
        s->pref = c.pref;
        pool().run(1);
        EXPECT_EQ(!listed(s), c.removed) << "history " << c.history << " pref " << c.pref;
        if (listed(s)) {
            // A kept server keeps its count, since the ping that just went out isn't counted yet;
            // it now awaits an answer and its age starts again at 0.
            EXPECT_EQ(s->history, c.history) << "counted only when the next ping is due";
            EXPECT_TRUE(s->awaitingAnswer());
            EXPECT_EQ(s->age, 0);
        }
        // Empties the list so each row starts alone.
        pool().servers().deleteAll();
    }
}

// Each pass counts the previous unanswered ping and then pings. At the seventh pass the normal
// server's count reaches 6 and it is removed instead of pinged. It was pinged 6 times and the
// preferred one 7, so 6 + 7 = 13 requests.
TEST_F(ServerPoolTest, ANormalServerGoesAtItsSeventhUnansweredCheckAPreferredOneNever) {
    theServerSettings.servRemove = 1;
    ExServer* normal = add(0x0100000A, 4661);
    ExServer* preferred = add(0x0200000A, 4661);
    preferred->setPreference(2);
    int checks = 0;
    while (listed(normal) && checks < 20) {
        pool().run((int)PING_AGE + 1);
        checks++;
    }
    EXPECT_EQ(checks, 7);
    EXPECT_TRUE(listed(preferred));
    EXPECT_EQ(preferred->history, 6) << "the seventh ping has not had its 90 minutes yet";
    EXPECT_EQ(pool().annex()->queuedPackets(), 6 + 7) << "one status request a ping";
}

// A server that never answers, over starts and runs told by the pool's own clock: each
// start loads server.met and pings the server at the first pass, each quit saves the list.
// Only a ping whose next one fell due in the same run without an answer counts, so a few
// short starts forget nothing, and the count in server.met is neither raised by them nor
// lost; one long run forgets a normal server at its seventh check without an answer.
TEST_F(ServerPoolTest, OnlyPingsThatHadTheirPeriodCountTowardsForgettingAServer) {
    theServerSettings.servRemove = 1;
    TempDir dir;
    const std::string path = dir / "server.met";
    const uint32_t ip = 0x0100000A;
    const uint16_t port = 4661;
    const std::string tenShortStarts = "sqsqsqsqsqsqsqsqsqsq";
    auto checks = [](int n) { return std::string((size_t)n, 'p'); };
    // s: a start (the first pass pings); q: a quit a few seconds later; p: 90 minutes and a
    // check; a: the server answers.
    const struct {
        const char* what;
        int32_t pref;
        int32_t history;  // in server.met before the first start
        std::string steps;
        bool kept;
        int32_t count;  // in server.met at the end
    } table[] = {
        {"ten short starts", 0, 0, tenShortStarts, true, 0},
        {"ten short starts with a count from earlier", 0, 5, tenShortStarts, true, 5},
        {"one run, six checks", 0, 0, "s" + checks(5) + "q", true, 5},
        {"one run, the seventh check", 0, 0, "s" + checks(6) + "q", false, 0},
        {"one run, the seventh check, preferred", 2, 0, "s" + checks(6) + "q", true, 6},
        {"one run, twelve checks, preferred", 2, 0, "s" + checks(11) + "q", true, 11},
        {"the count of a run is kept", 0, 0, "s" + checks(2) + "qsq", true, 2},
        {"a count from earlier ends a long run sooner", 0, 3, "s" + checks(2) + "q", true, 5},
        {"a count from earlier ends a long run sooner", 0, 3, "s" + checks(3) + "q", false, 0},
        {"short starts, then one long run", 0, 0, tenShortStarts + "s" + checks(5) + "q", true, 5},
        {"short starts, then one long run", 0, 0, tenShortStarts + "s" + checks(6) + "q", false, 0},
        {"an answer between pings", 0, 4, "spapq", true, 0},
        {"an answer, then six checks", 0, 5, "sa" + checks(6) + "q", true, 5},
        {"an answer, then the seventh check", 0, 5, "sa" + checks(7), false, 0},
        {"an answer, then short starts", 0, 5, "saq" + tenShortStarts, true, 0},
        {"a count too high from earlier", 0, 6, "sq", false, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.steps);
        {
            // Writes a server.met holding one server with the row's pref and history, as an
            // earlier run would leave it.
            ExServerList file;
            ExServer* s = new ExServer(ip, port);
            s->setPreference(c.pref);
            s->history = c.history;
            file.add(s);
            ASSERT_TRUE(file.save(path.c_str(), true));
            file.deleteAll();
        }
        bool running = false;
        // For example, "a count from earlier ends a long run sooner" with history 3: the first
        // check counts the start's ping (4), the next 5, the third 6, and the server goes; with
        // two checks it is kept at 5.
        for (char step : c.steps) {
            switch (step) {
            case 's': {
                ASSERT_FALSE(running);
                ASSERT_TRUE(pool().loadList(path.c_str()));
                int before = pool().annex()->queuedPackets();
                pool().run(1);
                // The check is skipped when the server is already gone after the first pass, as
                // with a count of 6 from earlier.
                if (count() == 1) {
                    EXPECT_EQ(pool().annex()->queuedPackets(), before + 1) << "pinged at once";
                }
                running = true;
                break;
            }
            case 'q':
                ASSERT_TRUE(running);
                // Two 2-second passes stand for a few seconds before quitting, far short of a ping
                // period, so the ping sent at the start is never counted.
                pool().run(2000);
                pool().run(2000);
                // Saves the current count, then empties the pool for the next start.
                ASSERT_TRUE(pool().saveList(path.c_str()));
                pool().servers().deleteAll();
                running = false;
                break;
            case 'p':
                ASSERT_TRUE(running);
                pool().run((int)PING_AGE + 1);
                break;
            case 'a':
                ASSERT_TRUE(running);
                // Stands for a status answer from the server; the rows show it brings the count
                // back to 0.
                pool().setStatus(ip, port, 50, 1, 1);
                break;
            }
        }
        // A row that ends while running only checks whether the server is still listed.
        if (running) {
            EXPECT_EQ(count(), c.kept ? 1 : 0);
            pool().servers().deleteAll();
            continue;
        }
        // Otherwise the count saved by the last quit is read back; a list emptied by removal has
        // no server at index 0.
        ExServerList file;
        ASSERT_TRUE(file.load(path.c_str()));
        ExServer* s = file.atNoLock(0);
        EXPECT_EQ(s != nullptr, c.kept);
        if (s) {
            EXPECT_EQ(s->history, c.count);
        }
        file.deleteAll();
    }
}

// First has the same ping as Second and a higher preference, so it is tried first and refused.
// Second then accepts, and Third is still queued.
TEST_F(ServerPoolTest, ConnectTriesTheBestServersInTurn) {
    ServerEnd second;
    // Bound but not listening: a connect there is refused.
    int refused = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = nettest::loopback_sa(0);
    ASSERT_EQ(0, bind(refused, (sockaddr*)&sa, sizeof sa));
    socklen_t len = sizeof sa;
    // Reads back the port bind picked, so First points at a bound port nobody listens on.
    getsockname(refused, (sockaddr*)&sa, &len);
    int refusedPort = ntohs(sa.sin_port);
    ExServer* third = add(LOOPBACK, 9, "Third");
    ExServer* first = add(LOOPBACK, (uint16_t)refusedPort, "First");
    ExServer* best = add(LOOPBACK, (uint16_t)second.port, "Second");
    first->setPreference(2);
    first->setPing(50);
    best->setPing(50);
    (void)third;

    pool().connect(nullptr);
    // Accepts once, then checks client so a later try doesn't accept again.
    ASSERT_TRUE(settle([&] { return second.client >= 0 || second.accept(10); }));
    std::string login;
    ASSERT_TRUE(pump([&] { return second.takeFrame(login); }));
    EXPECT_EQ(console.lines[0], "Connecting to First ....");
    EXPECT_EQ(console.lines[1], "Can't connect to: 127.0.0.1");
    EXPECT_EQ(console.lines[2], "Connecting to Second ....");
    EXPECT_EQ(console.lines[3], "Placed on connection Queue.");
    EXPECT_EQ(pool().queuedServers(), 1) << "the third waits its turn";

    // The id change ends the attempt and empties the queue of servers still to try.
    second.send(MainServer::OP_ID_CHANGE, le32(0x0100007F));
    EXPECT_TRUE(settle([&] { return !pool().isConnecting(); }));
    EXPECT_EQ(pool().queuedServers(), 0) << "a login ends the trying";

    // Asking again while logged in, with or without the same address, only prints a notice.
    pool().connect(nullptr);
    EXPECT_EQ(console.lines.back(), "Already Connected.");
    IpPort same(LOOPBACK, (uint32_t)second.port);
    pool().connect(&same);
    EXPECT_EQ(console.lines.back(), "Already connected to that server.");
    close(refused);
}

// Connecting to a named address while connected elsewhere ends the current connection first. The
// login then ends with the listed server's password.
TEST_F(ServerPoolTest, ANamedServerTakesItsPasswordAlongAndReplacesTheConnection) {
    ServerEnd end;
    ExServer* s = add(LOOPBACK, (uint16_t)end.port, "Named");
    s->setTag(ServerMeta::PASSWORD, "sesame", MetaTag::STRING);
    ExServer* other = add(0x0100000A, 4661);
    MainServer* before = connected(other);
    ui.events.clear();

    IpPort target(LOOPBACK, (uint32_t)end.port);
    pool().connect(&target);
    EXPECT_EQ(ui.events, std::vector<std::string>{"disconnected"}) << "the old server is left";
    EXPECT_EQ(pool().connection(), nullptr);
    // The replaced connection was never attached, so the test deletes it itself.
    delete before;
    ASSERT_TRUE(settle([&] { return end.client >= 0 || end.accept(10); }));
    std::string login;
    ASSERT_TRUE(pump([&] { return end.takeFrame(login); }));
    // Compares the last 8 bytes, the size of text("sesame").
    EXPECT_EQ(login.substr(login.size() - 8), text("sesame"));
    EXPECT_EQ(console.lines[0], "Connecting to Named ....");
}

TEST_F(ServerPoolTest, ARefusedDuplicateConnectIsDiscardedQuietly) {
    // A listener whose accept queue is full, so a connect to it gets no answer until refuse is
    // called.
    nettest::SilentListener silent;
    ASSERT_TRUE(silent.is_full()) << "could not fill the accept queue";
    // Only the refusal below ends the attempt, however long the checks take.
    connector->setConnectLimit(PAST_THE_DEADLINE_MS);
    add(LOOPBACK, (uint16_t)silent.port(), "Slow");
    IpPort target(LOOPBACK, (uint32_t)silent.port());

    pool().connect(&target);
    EXPECT_TRUE(pool().isConnecting());
    // Stops the pool's attempt while its connect is still waiting in the connector.
    pool().stopConnecting();
    // Tried again while the first attempt still waits for an answer: the connector
    // refuses it, and the pool neither hangs on its own lock nor counts a failure.
    pool().connect(&target);
    EXPECT_EQ(console.lines,
              (std::vector<std::string>{"Connecting to Slow ....", "Connecting to Slow ....",
                                        "Already trying to connect to that server."}));
    // The refused second try leaves the pool not connecting.
    EXPECT_FALSE(pool().isConnecting());
    silent.refuse();
    // Waits for the first attempt to end, and for its connect thread with it.
    connector.reset();
    EXPECT_FALSE(saw("Can't connect to: 127.0.0.1")) << "a stopped attempt ends quietly";
    // The stopped attempt posted nothing either.
    EXPECT_EQ(theMessageQ.pending(), 0);
}

// search goes to the connected server C. Each extendSearch goes to the next listed server that
// isn't C, first A and then B, and the third finds none. A's datagram has the bytes of sendSearch
// and B's those of sendSearchKind1.
TEST_F(ServerPoolTest, SearchesSpreadOverTheListSkippingTheConnectedServer) {
    UdpServer a, b;
    add(LOOPBACK, a.tcpPort(), "A");
    add(LOOPBACK, b.tcpPort(), "B");
    ExServer* c = add(LOOPBACK, 4661, "C");
    connected(c);
    Search* s = new Search();
    // CountedRef holds a reference to s for the whole test, whatever the pool does with its own.
    CountedRef<Search> held(s);
    s->addNode(new SN_FindStr("ab"), 0);
    const std::string expression = std::string("\x01") + text("ab");

    pool().search(s, true);
    pool().extendSearch(s, true);
    pool().extendSearch(s, false);
    pool().extendSearch(s, true);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"extending A", "extending B"}));
    EXPECT_EQ(console.lines.back(), "No more servers to extend to.");
    std::string got;
    ASSERT_TRUE(pump([&] { return !(got = a.receive(20)).empty(); }));
    EXPECT_EQ(got, "\xe3\x98" + expression);
    ASSERT_TRUE(pump([&] { return !(got = b.receive(20)).empty(); }));
    EXPECT_EQ(got, "\xe3\x9d" + expression);

    // A new search starts the walk over from A.
    pool().search(s, true);
    ui.events.clear();
    pool().extendSearch(s, true);
    EXPECT_EQ(ui.events, std::vector<std::string>{"extending A"}) << "a new search starts over";
}

// Each findSources sends at most one request, once 7001 ms have passed since the start or since
// the last request. The request goes to the next server with none pending for that file, first A,
// then B, then C over TCP, then nobody.
TEST_F(ServerPoolTest, SourceRequestsWalkTheServersAtMostEvery7001ms) {
    UdpServer a, b;
    add(LOOPBACK, a.tcpPort(), "A");
    add(LOOPBACK, b.tcpPort(), "B");
    ExServer* c = add(LOOPBACK, 4661, "C");
    MainServer* tcp = connected(c);
    ServerDownloadSources first(theServerGateway);
    ServerDownloadSources second(theServerGateway);
    uint8_t h1[16], h2[16];
    memset(h1, 0x11, 16);
    memset(h2, 0x22, 16);
    const std::string ask1 = "\xe3\x9a" + std::string(16, '\x11');

    first.findSources(h1);
    first.tick(7000);
    first.findSources(h1);
    EXPECT_EQ(sent(a), "") << "no request within 7001 ms of the start";
    first.tick(1);
    first.findSources(h1);
    EXPECT_EQ(sent(a), ask1);
    first.tick(7001);
    first.findSources(h1);
    EXPECT_EQ(sent(b), ask1);
    first.tick(7001);
    first.findSources(h1);
    EXPECT_EQ(tcp->queuedPackets(), 1) << "the connected server is asked over TCP, in its turn";
    first.tick(7001);
    first.findSources(h1);
    EXPECT_EQ(sent(a), "") << "every server has a request pending";
    EXPECT_EQ(tcp->queuedPackets(), 1);

    second.tick(7001);
    second.findSources(h2);
    EXPECT_EQ(sent(a), "\xe3\x9a" + std::string(16, '\x22')) << "pending requests are per file";

    // Requests expire after REQUEST_EXPIRY_MS: a run of exactly that leaves them pending, and 1 ms
    // more expires them.
    pool().run((int)ExServer::REQUEST_EXPIRY_MS);
    first.tick(7001);
    first.findSources(h1);
    EXPECT_EQ(sent(a), "") << "not yet 20 minutes";
    pool().run(1);
    first.tick(7001);
    first.findSources(h1);
    EXPECT_EQ(sent(a), ask1) << "expired requests start the walk again";

    // Without a connection the walk sends nothing, yet that try still starts a new wait: after
    // reconnecting, 7000 ms aren't enough and 1 ms more is.
    tcp->discardSilently();
    pool().connectionClosed(tcp);
    delete tcp;
    pool().run((int)ExServer::REQUEST_EXPIRY_MS + 1);
    first.tick(7001);
    first.findSources(h1);
    EXPECT_EQ(sent(a), "") << "nothing without a server connection";
    connected(c);
    first.tick(7000);
    first.findSources(h1);
    EXPECT_EQ(sent(a), "") << "the request that could not go out still counts";
    first.tick(1);
    first.findSources(h1);
    EXPECT_EQ(sent(a), ask1);
}

// Three requests for h1 go to A, B and C over TCP, and other's request for h2 goes to A.
// forgetRequests(h1) clears only h1's pending marks, at every server.
TEST_F(ServerPoolTest, AnEndedDownloadForgetsItsRequestsAtEveryServerAndOnlyThose) {
    UdpServer a, b;
    add(LOOPBACK, a.tcpPort(), "A");
    add(LOOPBACK, b.tcpPort(), "B");
    connected(add(LOOPBACK, 4661, "C"));
    ServerDownloadSources ended(theServerGateway);
    ServerDownloadSources other(theServerGateway);
    uint8_t h1[16], h2[16];
    memset(h1, 0x11, 16);
    memset(h2, 0x22, 16);
    for (int i = 0; i < 3; i++) {
        ended.tick(7001);
        ended.findSources(h1);
        // Reads the datagram off the server that got it; the third request goes to C over TCP and
        // reaches neither.
        sent(i == 0 ? a : b);
    }
    other.tick(7001);
    other.findSources(h2);
    EXPECT_EQ(sent(a), "\xe3\x9a" + std::string(16, '\x22'));

    ended.forgetRequests(h1);
    // A new download of the same file asks as a new one does, from the first server on.
    ServerDownloadSources again(theServerGateway);
    again.tick(7001);
    again.findSources(h1);
    EXPECT_EQ(sent(a), "\xe3\x9a" + std::string(16, '\x11'));
    other.tick(7001);
    other.findSources(h2);
    EXPECT_EQ(sent(b), "\xe3\x9a" + std::string(16, '\x22'))
        << "the other file's request at A is still pending";
}

// Each row removes the three prefs, stores some and loads them. A missing pref takes its default
// (auto 0, recon 1, servRemove 1), and a stored one is taken as it is, even 7.
TEST_F(ServerPoolTest, SettingsTakeTheirDefaultOnlyWhenMissing) {
    Meta* prefs = theCoreOptions.getPrefs();
    const struct {
        std::vector<std::pair<const char*, int>> stored;
        int autoConnect, recon, servRemove;
    } table[] = {
        {{}, 0, 1, 1},
        {{{"auto", 1}}, 1, 1, 1},
        {{{"auto", 1}, {"recon", 0}, {"servRemove", 0}}, 1, 0, 0},
        {{{"servRemove", 7}}, 0, 1, 7},
    };
    for (const auto& c : table) {
        for (const char* key : {"auto", "recon", "servRemove"}) prefs->removeTag(key);
        for (const auto& kv : c.stored) theCoreOptions.setIntPref(kv.first, kv.second);
        theServerSettings.load();
        EXPECT_EQ(theServerSettings.autoConnect, c.autoConnect);
        EXPECT_EQ(theServerSettings.recon, c.recon);
        EXPECT_EQ(theServerSettings.servRemove, c.servRemove);
    }
    // save writes the setting back into the prefs, and server.met is kept in the base directory.
    theServerSettings.autoConnect = 1;
    theServerSettings.save();
    EXPECT_EQ(prefs->getTagInt("auto"), 1);
    EXPECT_EQ(std::string(theServerSettings.serverMetPath().c_str()),
              std::string(theCoreOptions.getBaseDir().c_str()) + "/server.met");
    for (const char* key : {"auto", "recon", "servRemove"}) prefs->removeTag(key);
}

// A merged list adds only the address not yet listed; the listed server keeps its own name.
TEST_F(ServerPoolTest, AMergedListAddsOnlyServersNotListed) {
    TempDir dir;
    ExServer* listed = add(0x0100000A, 4661, "Mine");
    ExServerList file;
    ExServer* same = new ExServer(0x0100000A, 4661);
    same->setName("Theirs");
    file.add(same);
    file.add(new ExServer(0x0200000A, 4662));
    ASSERT_TRUE(file.save((dir / "tempServer.met").c_str(), true));
    file.deleteAll();

    // The path goes with the message as a unique_ptr, and drainMessages runs the merge.
    theMessageQ.post(MSG_MERGE_SERVER_LIST,
                     std::make_unique<i4_string>((dir / "tempServer.met").c_str()));
    drainMessages();
    EXPECT_EQ(count(), 2);
    i4_string name;
    EXPECT_STREQ(listed->displayName(name), "Mine");
    ExServer* fetched = pool().servers().atNoLock(1);
    EXPECT_EQ(fetched->ip, 0x0200000Au);
    EXPECT_EQ(fetched->age, PING_AGE) << "pinged at the next pass";
    EXPECT_EQ(ui.events, std::vector<std::string>{"list changed"});
}

// The answer is 1 for an added or already listed server and 0 for ip 0 or a port outside 1..65535.
// The two identical rows add one server, so three are listed.
TEST_F(ServerPoolTest, OnlyAServerWithAnAddressAndARealPortIsAdded) {
    const struct {
        uint32_t ip;
        int port;
        int answer;
    } table[] = {{0x0100000A, 4661, 1},  {0x0100000A, 4661, 1},  {0x0100000A, 65535, 1},
                 {0x0100000A, 1, 1},     {0, 4661, 0},           {0x0100000A, 0, 0},
                 {0x0100000A, 65536, 0}, {0x0100000A, 70000, 0}, {0x0100000A, -4661, 0}};
    for (const auto& c : table)
        EXPECT_EQ(pool().addServer(c.ip, c.port), c.answer)
            << std::hex << c.ip << std::dec << ":" << c.port;
    EXPECT_EQ(count(), 3) << "a listed address is not added twice";
    EXPECT_EQ(pool().servers().atNoLock(0)->age, PING_AGE) << "pinged at the next pass";
}

// A server's lists fill the list only up to the cap, skipping what is listed already and
// entries without an address; the user's own servers, loaded or typed, are taken beyond it
// and no list pushes one out.
TEST_F(ServerPoolTest, ServerListsFillTheListOnlyUpToTheCapAndTheUsersServersStay) {
    const int cap = ServerPool::MAX_SERVERS_FROM_LISTS;
    TempDir dir;
    ExServerList file;
    file.add(new ExServer(0x0100000A, 4661));
    file.add(new ExServer(0x0200000A, 4661));
    ASSERT_TRUE(file.save((dir / "server.met").c_str(), true));
    file.deleteAll();
    // Two servers loaded from server.met and one typed in are the user's own.
    ASSERT_TRUE(pool().loadList((dir / "server.met").c_str()));
    ASSERT_EQ(1, pool().addServer(0x0300000A, 4661));

    // The first four entries are skipped: no address, port 0, port 70000, and one already listed.
    // Then come cap + 200 new ones, more than fit.
    std::vector<IpPort> named = {
        {0, 4661}, {0x0400000A, 0}, {0x0400000A, 70000}, {0x0200000A, 4661}};
    for (int i = 0; i < cap + 200; i++) named.emplace_back(0x0B000000u + (uint32_t)i, 4661);
    pool().learnServers(named);
    // With 3 user servers the list reaches exactly cap, so cap - 3 learned ones are taken.
    EXPECT_EQ(cap, count());
    for (uint32_t ip : {0x0100000Au, 0x0200000Au, 0x0300000Au}) {
        i4_lock hold(&pool().servers());
        EXPECT_NE(nullptr, pool().servers().findNoLock(ip, 4661)) << std::hex << ip;
    }
    {
        i4_lock hold(&pool().servers());
        ExServer* learned = pool().servers().findNoLock(0x0B000000u, 4661);
        ASSERT_NE(nullptr, learned);
        EXPECT_EQ(learned->age, PING_AGE) << "pinged when its turn comes";
        EXPECT_EQ(nullptr, pool().servers().findNoLock(0x0400000A, 0));
    }

    // A typed server is still added beyond the cap, but a learned one is not.
    EXPECT_EQ(1, pool().addServer(0x0500000A, 4661));
    EXPECT_EQ(cap + 1, count()) << "the user's server beyond the cap";
    pool().learnServers({{0x0600000A, 4661}});
    EXPECT_EQ(cap + 1, count());
}

// Servers never heard from are pinged a few at once, however long the pass, then one every
// UNHEARD_PING_EVERY_MS, however many a list named; each gets its ping in the end. A server
// that has answered is pinged when its time comes, held back by nothing.
TEST_F(ServerPoolTest, PingsToServersNeverHeardFromArePacedAndAnsweredOnesAreNot) {
    const int n = 100;
    const int atOnce = ServerPool::UNHEARD_PINGS_AT_ONCE;
    const int every = (int)ServerPool::UNHEARD_PING_EVERY_MS;
    ExServer* answered = add(0x0100000A, 4661);
    // setStatus marks this server as having answered.
    pool().setStatus(0x0100000A, 4661, 50, 1, 1);
    std::vector<IpPort> named;
    for (int i = 0; i < n; i++) named.emplace_back(0x0B000000u + (uint32_t)i, 4661);
    pool().learnServers(named);
    ASSERT_EQ(n + 1, count());
    auto queued = [&] { return pool().annex()->queuedPackets(); };

    // A 10-minute pass pings only atOnce unheard servers, not one per period elapsed.
    pool().run(600000);
    EXPECT_EQ(atOnce, queued()) << "after a long pass";
    // Then one per period: every - 1 ms adds none, 1 ms more adds one, and five periods add five.
    pool().run(every - 1);
    EXPECT_EQ(atOnce, queued());
    pool().run(1);
    EXPECT_EQ(atOnce + 1, queued());
    pool().run(5 * every);
    EXPECT_EQ(atOnce + 6, queued());

    // The answered server's ping is due and goes out in a 0 ms pass; its age starts again at 0.
    answered->age = PING_AGE + 1;
    pool().run(0);
    EXPECT_EQ(atOnce + 7, queued()) << "the server that answered waits for no credit";
    EXPECT_EQ(answered->age, 0);

    // Bounded at 2n passes, each adding one ping, until all n unheard servers and the answered one
    // have been pinged.
    for (int pass = 0; pass < 2 * n && queued() < n + 1; pass++) pool().run(every);
    EXPECT_EQ(n + 1, queued());
    for (ExServer* s : LLView<ExServer>(pool().servers().getList()))
        EXPECT_TRUE(s->awaitingAnswer()) << std::hex << s->ip;
}

// Saving an empty list makes no file where there was none, but it does overwrite an existing
// server.met, so the removal of the last server is kept.
TEST_F(ServerPoolTest, AnEmptyListWritesServerMetOnlyOverAnOldOne) {
    TempDir dir;
    const std::string path = dir / "server.met";
    EXPECT_TRUE(pool().saveList(path.c_str()));
    EXPECT_FALSE(std::ifstream(path).good()) << "no file made for no server";
    add(0x0100000A, 4661);
    ASSERT_TRUE(pool().saveList(path.c_str()));
    EXPECT_GT(readText(path).size(), 5u);
    pool().servers().deleteAll();
    ASSERT_TRUE(pool().saveList(path.c_str()));
    EXPECT_EQ(readText(path), std::string("\x0e\0\0\0\0", 5))
        << "the last server removed is kept so";
}

// newSearch takes over the search, and extendSearch while not connected posts a message holding
// its own reference. A second newSearch lets the first go at once, while the second lives through
// its message because the gateway still holds it.
TEST_F(ServerPoolTest, TheGatewayHoldsOneSearchAndEachMessageItsOwnReference) {
    searchesDeleted = 0;
    int& deleted = searchesDeleted;
    WatchedSearch* first = new WatchedSearch();
    first->addNode(new SN_FindStr("one"), 0);
    theServerGateway.newSearch(first);
    EXPECT_TRUE(theServerGateway.extendSearch());
    drainMessages();
    EXPECT_EQ(deleted, 0) << "the gateway keeps the current search";
    EXPECT_EQ(console.lines.back(), "Not connected to a server.");

    WatchedSearch* second = new WatchedSearch();
    second->addNode(new SN_FindStr("two"), 0);
    theServerGateway.newSearch(second);
    EXPECT_EQ(deleted, 1) << "a new search lets the old one go";
    EXPECT_TRUE(theServerGateway.extendSearch());
    EXPECT_EQ(deleted, 1);
    drainMessages();
    EXPECT_EQ(deleted, 1);
}

}  // namespace
