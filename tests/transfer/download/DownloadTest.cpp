#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "../DownloadTestSupport.h"
#include "core/DownloadSources.h"
#include "core/NetworkGateway.h"
#include "i4min/file/i4_ram_file_class.h"
#include "i4min/memory/i4_memory.h"
#include "meta/FileParts.h"
#include "meta/UserMeta.h"
#include "support/CapturedUI.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/download/PartialFile.h"
#include "transfer/source/FileSourceInterface.h"
#include "transfer/source/FileSourceState.h"
#include "transfer/source/PartnerSlots.h"
#include "transfer/source/SourceMaker.h"
#include "util/LLView.h"

namespace {

// What the download asked of its sources and of the servers.
struct Asked {
    int tryConnect = 0;
    int requestHashes = 0;
    int findSources = 0;
    int refound = 0;
    int askPartner = -1;  // which source, by score order made
    int sameUserChecks = 0;
    std::vector<int> connectOrder;  // the sources asked to connect, by the order made
};

// A peer when made for a user, else a source made from a text (a web address).
struct FakeSource : FileSourceInterface {
    FakeSource(Asked& asked, UserMeta* user, int index, const char* text = "")
        : asked(asked), index(index), peer(user != nullptr), text(text) {
        if (user) this->user.copy(user);
    }
    double getSpeed() override { return 0; }
    void pause() override {}
    void cancel() override {}
    void downloadFinished() override {
        // A peer is cancelled, as the client's peer sources are.
        if (peer) status = FileSourceState::BAD_SOURCE;
        finished = true;
    }
    void diskFull() override {}
    void shutdown() override {}
    UserMeta* getUserMeta() override { return peer ? &user : nullptr; }
    const char* getSourceText() override { return peer ? nullptr : text.c_str(); }
    bool isSameUser(UserMeta* other) override {
        asked.sameUserChecks++;
        return peer && user.isSameUser(other);
    }
    void refound() override {
        asked.refound++;
        refounds++;
    }
    bool tryConnect() override {
        asked.tryConnect++;
        asked.connectOrder.push_back(index);
        tries++;
        return false;
    }
    // Gone at its next tick when the test lets it go, or once the download finished: a
    // cancelled peer, or a web source that looked for a range while the file was checked.
    bool tick(int) override { return keep && !(finished && leaves); }
    bool requestHashes() override {
        asked.requestHashes++;
        return acceptHashes;
    }
    double partnerScore() override { return score; }
    void askPartner() override { asked.askPartner = index; }
    int getStatus() override { return status; }
    const char* getUserName() override { return name.c_str(); }
    const char* getFileName() override { return fileName.c_str(); }
    Asked& asked;
    int index;
    bool peer;
    std::string text;
    UserMeta user;
    bool finished = false;
    bool leaves = false;
    int tries = 0;
    int refounds = 0;
    bool acceptHashes = false;
    bool keep = true;  // false: the source goes at the next tick
    double score = -1;
    int status = 0;
    std::string name, fileName;
};

struct FakeFinder : DownloadSources {
    explicit FakeFinder(Asked& asked) : asked(asked) {}
    void findSources(const uint8_t*) override { asked.findSources++; }
    Asked& asked;
};

struct FakeGateway : NetworkGateway {
    explicit FakeGateway(Asked& asked) : asked(asked) {}
    void start() override {}
    void stop() override {}
    DownloadSources* newDownloadSources() override { return new FakeFinder(asked); }
    int firewallState() override { return 2; }
    Asked& asked;
};

struct FakeMaker : SourceMaker {
    explicit FakeMaker(Asked& asked) : asked(asked) {}
    FileSourceInterface* makeSource(UserMeta* user, Download*, Peer*) override {
        made.push_back(new FakeSource(asked, user, (int)made.size()));
        return made.back();
    }
    FileSourceInterface* makeFromText(const char* text, Download*) override {
        made.push_back(new FakeSource(asked, nullptr, (int)made.size(), text));
        return made.back();
    }
    Asked& asked;
    std::vector<FakeSource*> made;
};

struct RoomForPartners : PartnerSlots {
    bool hasRoom() override { return true; }
};

// A download with fake sources, finder and partner manager in place.
class Fixture {
public:
    Fixture() : gateway(asked), maker(asked) {
        savedGateway = theNetworkGateway;
        savedMaker = theDLPool.services().sourceMaker;
        savedSlots = theDLPool.services().partnerSlots;
        theNetworkGateway = &gateway;
        theDLPool.services().sourceMaker = &maker;
        theDLPool.services().partnerSlots = &room;
        theDLPool.run(500);
    }
    ~Fixture() {
        if (d) d->release();
        log.drain();
        theNetworkGateway = savedGateway;
        theDLPool.services().sourceMaker = savedMaker;
        theDLPool.services().partnerSlots = savedSlots;
    }
    Download* start(uint32_t size) {
        FileMeta record;
        record.setName("fetch.bin");
        record.setFileSize(size);
        uint8_t hash[16] = {9};
        record.setFileHash(hash);
        d = new Download();
        d->addRef();
        EXPECT_TRUE(d->startNew(&record));
        return d;
    }
    // Users numbered from first on, each at its own high-id address.
    void addSources(int n, int first = 0) {
        for (int i = first; i < first + n; i++) {
            UserMeta u;
            u.ip = ipOf(i);
            u.port = 4662;
            d->addSource(&u, nullptr);
        }
    }
    // Whether a source of the n'th user is listed; by address, as a source that left the
    // list no longer exists.
    bool listed(int n) {
        for (FakeSource* s : LLView<FakeSource>(d->getSources()))
            if (s->peer && s->user.ip == ipOf(n)) return true;
        return false;
    }
    // The address of the n'th user addSources offers.
    static uint32_t ipOf(int n) { return 0x01020304u + (uint32_t)n; }
    // Where the source stands in the download's list; -1 when it is not listed.
    int placeOf(FileSourceInterface* source) {
        int at = 0;
        for (FileSourceInterface* s : LLView<FileSourceInterface>(d->getSources())) {
            if (s == source) return at;
            at++;
        }
        return -1;
    }
    CapturedUI ui;
    TransferDirs dirs;
    QueueLog log;
    Asked asked;
    FakeGateway gateway;
    FakeMaker maker;
    RoomForPartners room;
    NetworkGateway* savedGateway;
    SourceMaker* savedMaker;
    PartnerSlots* savedSlots;
    Download* d = nullptr;
};

TEST(Download, TheSameUserIsOneSource) {
    Fixture f;
    Download* d = f.start(1000);
    UserMeta u;
    u.ip = 0x05060708;
    u.port = 4662;
    d->addSource(&u, nullptr);
    d->addSource(&u, nullptr);
    EXPECT_EQ(1, d->getSources()->count());
    EXPECT_EQ(1, f.asked.refound);
}

// A user as the table gives it: address, server, and the byte its user hash is made of.
struct Who {
    uint32_t ip;
    uint16_t port;
    uint32_t serverIp;
    uint16_t serverPort;
    char hash;
    void into(UserMeta& u) const {
        u.ip = ip;
        u.port = port;
        u.serverIp = serverIp;
        u.serverPort = serverPort;
        memset(u.hash, hash, sizeof u.hash);
    }
};

// The download knows a user again as the sources themselves do: a high id by its address, a
// low id by its address and its server's, anyone by a user hash; and no one else.
TEST(Download, AUserIsKnownAgainByAddressOrHashAndNoOneElseIs) {
    const uint32_t HIGH = 0x0A00000Au, LOW = 0x00001234u, SERVER = 0x0B00000Bu;
    const struct {
        const char* what;
        Who listed, offered;
        bool same;
    } table[] = {
        {"high id, other server",
         {HIGH, 4662, SERVER, 4661, 0},
         {HIGH, 4662, SERVER + 1, 4000, 0},
         true},
        {"high id, other port", {HIGH, 4662, 0, 0, 0}, {HIGH, 4663, 0, 0, 0}, false},
        {"low id, same server", {LOW, 4662, SERVER, 4661, 0}, {LOW, 4662, SERVER, 4661, 0}, true},
        {"low id, other server",
         {LOW, 4662, SERVER, 4661, 0},
         {LOW, 4662, SERVER + 1, 4661, 0},
         false},
        {"low id, other server port",
         {LOW, 4662, SERVER, 4661, 0},
         {LOW, 4662, SERVER, 4665, 0},
         false},
        {"other address, same hash", {HIGH, 4662, 0, 0, 7}, {LOW, 9, SERVER, 1, 7}, true},
        {"other address, no hash", {HIGH, 4662, 0, 0, 0}, {HIGH + 1, 4662, 0, 0, 0}, false},
        {"other address, other hash", {HIGH, 4662, 0, 0, 7}, {HIGH + 1, 4662, 0, 0, 8}, false},
    };
    for (const auto& c : table) {
        Fixture f;
        Download* d = f.start(1000);
        UserMeta listed, offered;
        c.listed.into(listed);
        c.offered.into(offered);
        d->addSource(&listed, nullptr);
        d->addSource(&offered, nullptr);
        EXPECT_EQ(c.same ? 1 : 2, d->getSources()->count()) << c.what;
        EXPECT_EQ(c.same ? 1 : 0, f.asked.refound) << c.what;
    }
}

// Offering every listed user again checks one candidate each instead of walking the list;
// a user whose record changed since it was listed is known by the new record.
TEST(Download, AListedUserIsFoundWithoutAWalkOfTheSources) {
    Fixture f;
    Download* d = f.start(1000);
    const int n = 400;
    f.addSources(n);
    EXPECT_LE(f.asked.sameUserChecks, n) << "new users were compared with the listed ones";
    f.asked.sameUserChecks = 0;
    f.addSources(n);
    EXPECT_EQ(n, f.asked.refound);
    EXPECT_EQ(n, d->getSources()->count());
    EXPECT_LE(f.asked.sameUserChecks, n) << "the same users again were compared with many";

    FakeSource* moved = f.maker.made[0];
    for (FakeSource* s : LLView<FakeSource>(d->getSources()))
        if (s == moved) s->user.port = 5000;
    UserMeta now = moved->user;
    d->addSource(&now, nullptr);
    EXPECT_EQ(n + 1, f.asked.refound) << "the changed record was not known";
    EXPECT_EQ(n, d->getSources()->count());
}

// A server that floods a download gets MAX_SOURCES sources made of it; the rest are dropped
// (not made, and not taken up later by themselves), while a listed user is still known
// again. Once sources have gone, an offered one is taken again.
TEST(Download, SourcesStopAtTheCapAndTheRestAreDropped) {
    Fixture f;
    Download* d = f.start(1000);
    const int cap = Download::MAX_SOURCES;
    f.addSources(cap + 300);
    EXPECT_EQ(cap, d->getSources()->count());
    EXPECT_EQ((size_t)cap, f.maker.made.size()) << "a source past the cap was made";

    FakeSource* listed = f.maker.made[cap / 2];
    UserMeta again = listed->user;
    d->addSource(&again, nullptr);
    EXPECT_EQ(1, f.asked.refound) << "a listed user at the cap";

    for (int i = 0; i < 10; i++) f.maker.made[i]->keep = false;
    d->tick(1);
    EXPECT_EQ(cap - 10, d->getSources()->count());
    EXPECT_EQ((size_t)cap, f.maker.made.size()) << "a dropped source came back by itself";
    f.addSources(1, cap + 5);
    EXPECT_EQ(cap - 9, d->getSources()->count());
    EXPECT_EQ((size_t)cap + 1, f.maker.made.size());
}

// At the cap a new source takes the place of one out of reach: a refused one first (it goes
// at the next tick anyway), then the one gone the longest, gone or unasked again since it
// went without a connection meanwhile (its wait ran out, or a server named it again). The
// index knows each newcomer and no longer the user it replaced; and once no source is out of
// reach, an offered one is not made.
TEST(Download, AtTheCapANewSourceTakesThePlaceOfTheLongestGone) {
    // A source as the download's ticks see it, one status a tick, then its status when the
    // new sources come: Unasked, Waiting for a connection, Gone, Bad (refused), Transferring,
    // on the peer's Queue.
    struct Special {
        const char* ticks;
        char now;
    };
    const struct {
        const char* what;
        std::vector<Special> specials;
        std::vector<int> replaced;  // the specials whose places the new sources take, in order
    } table[] = {
        {"one gone", {{"UUGGG", 'G'}}, {0}},
        {"the longest gone first",
         {{"UUUGG", 'G'}, {"GGGGG", 'G'}, {"UUUUG", 'G'}, {"UGGGG", 'G'}, {"UUGGG", 'G'}},
         {1, 3, 4, 0, 2}},
        {"refused before gone", {{"GGGGG", 'G'}, {"UUUUB", 'B'}}, {1, 0}},
        {"unasked again since it went", {{"GUUUU", 'U'}, {"UGGGG", 'G'}}, {0, 1}},
        {"named again while gone", {{"UGGGG", 'U'}}, {0}},
        {"gone since the last tick, last", {{"UUUUU", 'G'}, {"UUUUG", 'G'}}, {1, 0}},
        {"connecting again", {{"GGGGG", 'W'}}, {}},
        {"reached since it went", {{"GTUUU", 'U'}, {"GGGGQ", 'Q'}}, {}},
        {"never out of reach", {{"UUUUU", 'U'}, {"WWWWW", 'W'}, {"TTTTT", 'T'}}, {}},
    };
    auto status = [](char c) {
        using S = FileSourceState;
        switch (c) {
        case 'W':
            return (int)S::WAIT_CONNECTION;
        case 'G':
            return (int)S::GONE;
        case 'B':
            return (int)S::BAD_SOURCE;
        case 'T':
            return (int)S::TRANSFERRING;
        case 'Q':
            return (int)S::ON_QUEUE;
        default:
            return (int)S::UNASKED;
        }
    };
    const int cap = Download::MAX_SOURCES;
    for (const auto& c : table) {
        Fixture f;
        Download* d = f.start(1000);
        f.addSources(cap);
        const int n = (int)c.specials.size();
        for (size_t t = 0; t < strlen(c.specials[0].ticks); t++) {
            for (int i = 0; i < n; i++)
                f.maker.made[(size_t)i]->status = status(c.specials[i].ticks[t]);
            d->tick(1);
        }
        for (int i = 0; i < n; i++) f.maker.made[(size_t)i]->status = status(c.specials[i].now);
        std::vector<int> places;
        for (int i = 0; i < n; i++) places.push_back(f.placeOf(f.maker.made[(size_t)i]));
        // At once, one new user more than there are places to take; then, before anything
        // else touches the list, each newcomer again (known), and each user it replaced
        // (unknown, and no place left for it).
        const size_t before = f.maker.made.size();
        const int gives = (int)c.replaced.size();
        f.addSources(gives + 1, cap);
        const size_t made = f.maker.made.size();
        f.asked.refound = 0;
        f.addSources(gives, cap);
        for (int i : c.replaced) f.addSources(1, i);
        EXPECT_EQ(gives, f.asked.refound) << c.what;
        EXPECT_EQ(before + c.replaced.size(), made)
            << c.what << ": a source without a place was made, or one with a place was not";
        EXPECT_EQ(made, f.maker.made.size()) << c.what;
        for (int k = 0; k < gives && before + k < made; k++)
            EXPECT_EQ(places[(size_t)c.replaced[k]], f.placeOf(f.maker.made[before + k]))
                << c.what << ": new source " << k;
        for (int i = 0; i < n; i++) {
            bool gave = std::find(c.replaced.begin(), c.replaced.end(), i) != c.replaced.end();
            EXPECT_EQ(!gave, f.listed(i)) << c.what << ": source " << i;
        }
        EXPECT_EQ(cap, d->getSources()->count()) << c.what;
    }
}

// A user whose source gave its place away is a new source when named again, takes the place
// of another one gone, and is known from then on.
TEST(Download, AReplacedUserIsKnownAgainOnceListedAgain) {
    Fixture f;
    Download* d = f.start(1000);
    const int cap = Download::MAX_SOURCES;
    f.addSources(cap);
    f.maker.made[0]->status = FileSourceState::GONE;
    d->tick(1);
    f.maker.made[1]->status = FileSourceState::GONE;
    d->tick(1);
    f.addSources(1, cap);
    ASSERT_FALSE(f.listed(0));
    f.addSources(1, 0);
    EXPECT_TRUE(f.listed(0));
    EXPECT_FALSE(f.listed(1));
    EXPECT_EQ((size_t)cap + 2, f.maker.made.size());
    EXPECT_EQ(0, f.asked.refound);
    d->tick(1);  // the index is built again from the list
    f.addSources(1, 0);
    f.addSources(1, cap);
    EXPECT_EQ(2, f.asked.refound);
    EXPECT_EQ((size_t)cap + 2, f.maker.made.size());
    EXPECT_EQ(cap, d->getSources()->count());
}

// Sources are asked to connect the last listed first, and those that went out of reach after
// all the others, whenever they were listed; those listed together keep their random list
// order. A live source named after hundreds of dead ones is asked next, and dead ones named
// again do not get ahead of it.
TEST(Download, TheLastListedAreAskedToConnectFirstAndTheGoneLast) {
    Fixture f;
    Download* d = f.start(1000);
    f.addSources(3, 0);
    d->tick(1);
    f.addSources(3, 3);
    d->tick(1);
    f.addSources(3, 6);
    f.maker.made[0]->status = FileSourceState::GONE;
    d->tick(1);
    f.maker.made[0]->status = FileSourceState::UNASKED;  // named again
    f.maker.made[3]->status = FileSourceState::GONE;
    f.asked.connectOrder.clear();
    d->tick(1);
    const std::vector<std::vector<int>> groups = {{6, 7, 8}, {4, 5}, {1, 2}, {0, 3}};
    std::vector<int> expected;
    for (std::vector<int> g : groups) {
        std::sort(g.begin(), g.end(), [&](int a, int b) {
            return f.placeOf(f.maker.made[(size_t)a]) < f.placeOf(f.maker.made[(size_t)b]);
        });
        expected.insert(expected.end(), g.begin(), g.end());
    }
    EXPECT_EQ(expected, f.asked.connectOrder);
}

// Each new source takes a place at random, the front and the end included, and the old
// ones stay mixed: the sources pick among equals at random. With 400 sources a quarter of the
// places expects 100 of the new ones; a fixed place (first or last) gives one quarter all.
TEST(Download, EachNewSourceTakesAPlaceAtRandom) {
    Fixture f;
    f.start(1000);
    const int n = 400;
    int quarters[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        f.addSources(1, i);
        int at = f.placeOf(f.maker.made[(size_t)i]);
        ASSERT_GE(at, 0);
        quarters[at * 4 / (i + 1)]++;
    }
    for (int q = 0; q < 4; q++) EXPECT_GE(quarters[q], 50) << "quarter " << q;
    // Of the first half made, about half stand in the front half of the list now.
    int early = 0;
    for (int i = 0; i < n / 2; i++)
        if (f.placeOf(f.maker.made[(size_t)i]) < n / 2) early++;
    EXPECT_GT(early, 60);
    EXPECT_LT(early, 140);
}

// Speed samples every 2 s: bytes per ms, the newest filling the empty slots.
TEST(Download, SpeedSamples) {
    Fixture f;
    Download* d = f.start(2000000);
    d->tick(1);  // queued -> downloading
    std::vector<uint8_t> data(2000000, 1);
    d->getPartialFile()->writeBlock(data.data(), 500000, 0, 500000);
    d->tick(2000);
    EXPECT_DOUBLE_EQ(0, d->getSpeed()) << "no sample until more than 2 s passed";
    d->tick(500);
    EXPECT_DOUBLE_EQ(200.0, d->getSpeed());
    d->tick(2001);  // nothing new: a 0 sample among seven of 200
    EXPECT_DOUBLE_EQ(7 * 200.0 / 8, d->getSpeed());
    d->getPartialFile()->writeBlock(data.data(), 400000, 500000, 900000);
    d->tick(2001);
    // The new sample fills the slot the 0 took: eight samples, two new.
    double sample = 400000.0 / 2001;
    EXPECT_DOUBLE_EQ((6 * 200.0 + 2 * sample) / 8, d->getSpeed());
}

TEST(Download, SmallFastDownloadsLookForNoMoreSources) {
    for (double speed : {1.5, 0.5}) {
        Fixture f;
        Download* d = f.start(700000);
        f.addSources(2);
        d->tick(1);  // queued -> downloading, which looks at once
        f.asked = Asked();
        d->setSpeed(speed);
        d->tick(1);
        if (speed >= 1.0) {
            EXPECT_EQ(0, f.asked.tryConnect);
            EXPECT_EQ(0, f.asked.findSources);
        } else {
            EXPECT_EQ(2, f.asked.tryConnect) << "each source, none accepting";
            EXPECT_EQ(1, f.asked.findSources);
        }
    }
}

TEST(Download, HashSetsAreAskedAtOnceThenEveryTenSecondsUntilOneAccepts) {
    Fixture f;
    Download* d = f.start(3 * 486400);
    f.addSources(2);
    d->tick(1);
    f.asked = Asked();
    d->tick(1);
    EXPECT_EQ(2, f.asked.requestHashes) << "the first downloading tick asks";
    d->tick(10000);
    EXPECT_EQ(2, f.asked.requestHashes);
    d->tick(1);
    EXPECT_EQ(4, f.asked.requestHashes) << "retried after 10,000 ms";
    f.maker.made[0]->acceptHashes = true;
    f.maker.made[1]->acceptHashes = true;
    d->tick(10001);
    int asked = f.asked.requestHashes;
    d->tick(59999);
    EXPECT_EQ(asked, f.asked.requestHashes);
    d->tick(2);
    EXPECT_EQ(asked + 1, f.asked.requestHashes) << "a request that went out repeats after 60 s";
}

FakeSource* listedWithText(Download* d, const std::string& text) {
    for (FakeSource* s : LLView<FakeSource>(d->getSources()))
        if (!s->peer && s->text == text) return s;
    return nullptr;
}

// A new download of a file of two parts, the second of three crumbs, started without any hash
// set, as a search result starts one; f holds it. Answers the file's bytes, and its whole
// record in full.
std::vector<uint8_t> startTwoParts(Fixture& f, uint32_t seed, const char* name,
                                   std::unique_ptr<FileMeta>& full) {
    const uint32_t size = (uint32_t)(FileParts::PART_SIZE + 3 * FileParts::CRUMB_SIZE);
    std::vector<uint8_t> content = randomBytes(size, seed);
    full.reset(recordOf(content, name, f.dirs.root.path));
    FileMeta bare;
    bare.setName(name);
    bare.setFileSize(size);
    bare.setFileHash(full->getFileHash());
    f.d = new Download();
    f.d->addRef();
    EXPECT_TRUE(f.d->startNew(&bare));
    return content;
}

// A download of startTwoParts with one source, every byte stored, one of the second part
// spoilt, part by part as sent by first and second (null: nobody known), and its whole-file
// check run: it failed. Answers the file's right bytes.
std::vector<uint8_t> failedWholeCheck(Fixture& f, HeldWork& work, uint32_t seed, const char* name,
                                      UserMeta* first = nullptr, UserMeta* second = nullptr) {
    const uint32_t part = (uint32_t)FileParts::PART_SIZE;
    std::unique_ptr<FileMeta> full;
    std::vector<uint8_t> content = startTwoParts(f, seed, name, full);
    const uint32_t size = (uint32_t)content.size();
    f.addSources(1);
    f.d->tick(1);
    std::vector<uint8_t> spoilt = content;
    spoilt[part + 5] ^= 1;
    f.d->lock();
    EXPECT_TRUE(f.d->storeBlock(spoilt.data(), 0, part, first));
    EXPECT_FALSE(f.d->storeBlock(spoilt.data() + part, part, size, second));
    f.d->unlock();
    work.runCompletions();
    return content;
}

// The whole-file check of a two-part file fails before any hash set is known: the data waits
// for them, and every source the download had when it finished is its source again, found in
// the list or made again, peer or web address alike. While nothing is missing only the peers
// are asked to connect (the hash sets come from peers); once the sets send the download back
// for a part, the web sources are asked too.
TEST(Download, SourcesAreBackAfterAFailedWholeFileCheckAndWebOnesWaitForAGap) {
    Fixture f;
    HeldWork work;
    const uint32_t part = (uint32_t)FileParts::PART_SIZE;
    std::unique_ptr<FileMeta> full;
    std::vector<uint8_t> content = startTwoParts(f, 41, "fetch.bin", full);
    const uint32_t size = (uint32_t)content.size();
    Download* d = f.d;
    f.addSources(1);
    d->addSourceLink("http://a.example/fetch.bin");
    d->addSourceLink("http://b.example/fetch.bin");
    ASSERT_EQ(3u, f.maker.made.size());
    f.maker.made[0]->leaves = true;
    UserMeta peerUser;
    peerUser.copy(&f.maker.made[0]->user);
    listedWithText(d, "http://b.example/fetch.bin")->leaves = true;
    d->tick(1);  // downloading

    std::vector<uint8_t> spoilt = content;
    spoilt[part + 5] ^= 1;
    EXPECT_FALSE(d->storeBlock(spoilt.data(), 0, size));
    d->tick(1);  // the cancelled peer and the web source that left go while the file is checked
    EXPECT_EQ(1, d->getSources()->count());
    work.runCompletions();
    ASSERT_TRUE(d->getPartialFile()->waitsForHashes());
    f.asked = Asked();
    d->tick(1);

    EXPECT_EQ(3, d->getSources()->count());
    FakeSource* kept = listedWithText(d, "http://a.example/fetch.bin");
    FakeSource* again = listedWithText(d, "http://b.example/fetch.bin");
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(nullptr, again) << "the web source that left is made again from its address";
    EXPECT_EQ(1, kept->refounds) << "the listed one is found again, not doubled";
    EXPECT_EQ(5u, f.maker.made.size()) << "the peer is made again";
    FakeSource* peerAgain = nullptr;
    for (FakeSource* s : LLView<FakeSource>(d->getSources()))
        if (s->peer) peerAgain = s;
    ASSERT_NE(nullptr, peerAgain);
    EXPECT_TRUE(peerAgain->isSameUser(&peerUser));

    for (int i = 0; i < 3; i++) d->tick(1);
    EXPECT_GT(peerAgain->tries, 0);
    EXPECT_EQ(0, kept->tries) << "a web source brings no hash sets";
    EXPECT_EQ(0, again->tries);

    i4_ram_file_class sets(nullptr, 0, 1024);
    sets.write_16((uint16_t)full->partCount());
    for (int i = 0; i < full->partCount(); i++) sets.write(full->getPartHash(i), 16);
    sets.seek(0);
    d->gotPartHashes(sets);
    i4_free(sets.get_buffer());
    EXPECT_FALSE(d->getPartialFile()->waitsForHashes());
    EXPECT_EQ((uint64_t)(size - part), d->getPartialFile()->bytesIn(0, size));
    d->tick(1);
    EXPECT_GT(kept->tries, 0);
    EXPECT_GT(again->tries, 0);
}

// While the data of a failed whole-file check waits for the hash sets, nothing is missing, so
// a block that comes then (a source still sending the range it had, or a peer sending unasked)
// writes nothing. It must not finish the download again: every such block would cancel the
// sources and hash the whole file once more.
TEST(Download, ABlockWhileTheDataWaitsForTheHashSetsStartsNoNewCheck) {
    Fixture f;
    HeldWork work;
    const uint32_t part = (uint32_t)FileParts::PART_SIZE;
    std::vector<uint8_t> content = failedWholeCheck(f, work, 43, "wait.bin");
    Download* d = f.d;
    ASSERT_TRUE(d->getPartialFile()->waitsForHashes());
    d->tick(1);
    int waiting = d->getStatus();

    for (int i = 0; i < 3; i++) {
        d->lock();
        EXPECT_TRUE(d->storeBlock(content.data() + part, part, part + 1000)) << "block " << i;
        d->unlock();
        d->tick(1);
    }
    EXPECT_TRUE(work.completions.empty()) << "the whole file was checked again";
    EXPECT_EQ(waiting, d->getStatus());
    EXPECT_TRUE(d->getPartialFile()->waitsForHashes());
}

// The data of a failed whole-file check waits for a part hash only so long: when none has come
// after PartialFile::HOLD_LIMIT_MS of downloading, nothing could ever tell its good bytes from
// its bad ones, and kept it would leave the download with nothing to fetch for good. Its bytes
// are missing again (two senders standing alike lose theirs alike), the crumb map lists them,
// and the download looks for sources to fetch them.
TEST(Download, DataWaitingForHashSetsThatNeverComeIsFetchedAgain) {
    Fixture f;
    HeldWork work;
    UserMeta a, b;
    a.ip = 0x0A0B0C01;
    b.ip = 0x0A0B0C02;
    a.port = b.port = 4662;
    std::vector<uint8_t> content = failedWholeCheck(f, work, 45, "never.bin", &a, &b);
    const uint32_t size = (uint32_t)content.size();
    Download* d = f.d;
    PartialFile* file = d->getPartialFile();
    ASSERT_TRUE(file->waitsForHashes());
    d->tick(1);  // queued
    d->tick(1);  // downloading
    d->tick(PartialFile::HOLD_LIMIT_MS - 1);
    EXPECT_TRUE(file->waitsForHashes());
    EXPECT_EQ(0u, file->bytesIn(0, size));
    f.asked = Asked();

    d->tick(1);
    EXPECT_FALSE(file->waitsForHashes());
    EXPECT_EQ((uint64_t)size, file->bytesIn(0, size)) << "every byte is fetched again";
    uint64_t listed = 0;
    for (int c = 0; c < d->getProgress().crumbCount(); c++)
        for (const Gap& g : d->getProgress().crumbGaps(c)) listed += g.end - g.start;
    EXPECT_EQ((uint64_t)size, listed) << "the crumb map hands out every missing byte";
    d->tick(1);
    EXPECT_GT(f.asked.tryConnect, 0);
    EXPECT_TRUE(work.completions.empty());
    d->lock();
    d->storeBlock(content.data(), 0, 1000, &a);
    d->unlock();
    EXPECT_EQ((uint64_t)size - 1000, file->bytesIn(0, size)) << "a sender's next bytes are taken";
}

TEST(Download, TheHighestAsksTheBestPartnerFirstAtAPerfectScore) {
    Fixture f;
    Download* d = f.start(1000);
    f.addSources(3);
    // Sources are shuffled when added: give the scores in list order.
    std::vector<FakeSource*> inOrder;
    for (FakeSource* s : LLView<FakeSource>(d->getSources())) inOrder.push_back(s);
    inOrder[0]->score = 50.0;
    inOrder[1]->score = 100.0;
    inOrder[2]->score = 100.0;
    ASSERT_TRUE(d->setHighest());
    d->tick(1);
    EXPECT_EQ(inOrder[1]->index, f.asked.askPartner);
}

TEST(Download, StatusIsZeroWhileTheLockIsBusy) {
    Fixture f;
    Download* d = f.start(1000);
    EXPECT_EQ(1, d->getStatus());
    d->lock();
    int seen = -1;
    std::thread other([&] { seen = d->getStatus(); });
    other.join();
    d->unlock();
    EXPECT_EQ(0, seen);
}

// The sources' listing: a nameless user is "???", a source waiting in its
// peer's queue is an empty line and takes no number, and names from the
// network, however long, end inside the line's buffer.
TEST(Download, SourceListingNumbersOnlyListedSourcesAndBoundsNames) {
    Fixture f;
    Download* d = f.start(1000);
    f.addSources(3);
    FakeSource* named = f.maker.made[0];
    named->name = "alice";
    named->fileName = "song.mp3";
    named->status = 6;
    FakeSource* queued = f.maker.made[1];
    queued->name = "bob";
    queued->status = 3;
    FakeSource* hostile = f.maker.made[2];
    hostile->name = std::string(3000, 'u');
    hostile->fileName = std::string(3000, 'f');
    f.ui.out.clear();
    d->showUserFileStatus();
    std::vector<std::string> lines;
    std::string text = f.ui.text(), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
        } else {
            lines.push_back(line);
            line.clear();
        }
    }
    ASSERT_EQ("Showing user, filename, and status for 3 sources", lines.at(0));
    // Each source is one line of the listing, its file name after a line end.
    std::vector<std::string> listed;
    for (size_t i = 1; i < lines.size(); i++) {
        if (lines[i].rfind("   file name: ", 0) == 0)
            listed.back() += "\n" + lines[i];
        else
            listed.push_back(lines[i]);
    }
    ASSERT_EQ(3u, listed.size()) << text;
    LLNode* cursor = nullptr;
    int n = 0;
    for (size_t i = 0; i < listed.size(); i++) {
        FakeSource* s = (FakeSource*)LL::next(d->getSources(), &cursor);
        if (s == queued) {
            EXPECT_EQ("", listed[i]);
        } else if (s == named) {
            EXPECT_EQ(std::to_string(++n) +
                          ") user: alice\t\tstatus: Bad Source speed: 0.00\n   file name: song.mp3",
                      listed[i]);
        } else {
            std::string head = std::to_string(++n) + ") user: uuu";
            EXPECT_EQ(head, listed[i].substr(0, head.size()));
            EXPECT_EQ(511u, listed[i].size()) << "cut to the line's buffer";
        }
    }
}

TEST(Download, GivingBackACrumbPastTheEndChangesNothing) {
    Fixture f;
    Download* d = f.start(3 * 486400);
    EXPECT_EQ(3, d->refreshCrumbGaps(3));
    EXPECT_EQ(3, d->refreshCrumbGaps(-1));
    EXPECT_EQ(2u, d->getProgress().crumbGaps(2).size());
}

}  // namespace
