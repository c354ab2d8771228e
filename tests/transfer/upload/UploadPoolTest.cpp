// The upload side against scripted peers on loopback: slots granted and served, the queue
// and its ranks, the 90 s limit of a granted peer, preemption by priority, refused files
// and ranges, and a range asked for again.
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "core/CoreOptions.h"
#include "core/MessageQ.h"
#include "i4min/threads/linux/i4_test_clock.h"
#include "i4min/threads/linux/i4_time.h"
#include "import/ImportMaster.h"
#include "meta/FileMeta.h"
#include "meta/FileParts.h"
#include "meta/SpecialTagInfo.h"
#include "support/ByteCompare.h"
#include "support/Waiting.h"
#include "transfer/DownloadTestSupport.h"
#include "transfer/PeerTestSupport.h"
#include "transfer/TransferTestSupport.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/download/PartialFile.h"
#include "transfer/download/TempFiles.h"
#include "transfer/share/HashThread.h"
#include "transfer/share/TransferGateway.h"
#include "transfer/source/FSS_Partner.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/PartnerManager.h"
#include "transfer/upload/Upload.h"
#include "transfer/upload/UploadPool.h"
#include "transfer/upload/UploadSlot.h"
#include "util/LLView.h"

using namespace peertest;

namespace {

// Far more than the socket buffers hold: a peer that reads nothing keeps its slot busy.
const uint32_t BIG = 9728000;

struct Frame {
    uint8_t op;
    std::string body;
};

// A data frame's range and bytes.
struct Data {
    uint32_t start, end;
    std::string bytes;
};

uint32_t u32At(const std::string& s, size_t at) {
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}

std::string request(const std::string& hash, std::vector<std::pair<uint32_t, uint32_t>> pairs) {
    pairs.resize(3, {0, 0});
    std::string b = hash;
    for (auto& p : pairs) b += le32(p.first);
    for (auto& p : pairs) b += le32(p.second);
    return b;
}

class UploadPoolTest : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        savedUploads = theClientPool.services().uploads;
        theClientPool.services().uploads = &pool.peerAnswer;
        theClientPool.addListener(&pool);
        // Learns its thread, so that notices from it are carried out at once.
        pool.run(0);
    }
    void TearDown() override {
        harness.reset();
        theClientPool.removeListener(&pool);
        theClientPool.services().uploads = savedUploads;
        theTransferGateway.sharedList.deleteAll();
        TransferFixture::TearDown();
    }

    // A file of the scratch directory, shared with an upload priority.
    std::string share(const char* name, uint8_t seed, uint32_t size, int priority = 0) {
        std::vector<uint8_t> bytes = randomBytes(size, seed);
        std::string content(bytes.begin(), bytes.end());
        std::string path = dir.path + "/" + name;
        writeText(path, content);
        FileMeta* m = new FileMeta;
        m->setFileHash(raw(hashOf(seed)));
        m->setName(name);
        m->setFileSize(size);
        m->setPath(path.c_str());
        struct stat st;
        EXPECT_EQ(0, stat(path.c_str(), &st));
        m->setModTime((uint32_t)st.st_mtime);
        int32_t p = priority;
        m->setSpecialTag(SpecialTagInfo::UPLOAD_PRIORITY, &p);
        theTransferGateway.sharedList.add(m);
        // As the peers' side sees the shares, for their upload requests.
        sides.share(hashOf(seed), name, size, path.c_str());
        contents[seed] = content;
        return hashOf(seed);
    }
    // A peer at the door; with a door of its own, its record names that door, where the
    // pool reaches it once it has left.
    Client& peer(const char* name, uint8_t seed, const Callee* door = nullptr) {
        Client& c = h.connect();
        EXPECT_NE(nullptr, h.greet(c, name, seed, door ? door->port : 0));
        return c;
    }
    // The peer ends its connection; socket passes until the pool has let it go.
    void leave(Client& c, uint8_t seed) {
        shutdown(c.fd, SHUT_RDWR);
        EXPECT_TRUE(passesUntil([&] { return h.listed(seed) == nullptr; }, false))
            << "the connection of peer " << (int)seed << " stayed open";
    }
    // The place of the peer in the queue (0 in a slot), -1 nowhere.
    int placeOf(uint8_t seed) {
        UserMeta u = user(LOOPBACK_IP, 0, seed, "");
        int position = -1;
        return pool.getQueue().find(&u, &position) ? position : -1;
    }
    // The pool's next connection to the door, answered as that peer, with a slot granted on
    // it; null when none comes.
    Client* reached(Callee& door, const char* name, uint8_t seed) {
        Client* c = door.answer(
            h, [&] { pass(true); }, name, seed);
        if (!c) return nullptr;
        std::vector<Frame> got = upTo(*c, Peer::OP_SLOT_GRANTED, true);
        EXPECT_FALSE(got.empty()) << "no slot granted on the new connection";
        return got.empty() ? nullptr : c;
    }
    // Slots filled by alice and bob with f; carol (with a door of her own) waits for file and
    // lets her connection go. Answers bob, whose cancel frees a slot.
    Client& carolWaitsAway(const std::string& f, const std::string& file, Callee& carolDoor) {
        Client& bob = fillSlots(f);
        Client& carol = peer("carol", 3, &carolDoor);
        carol.sendFrame(Peer::OP_UPLOAD_REQUEST, file);
        std::vector<Frame> got = upTo(carol, Peer::OP_QUEUE_RANK, true);
        EXPECT_FALSE(got.empty()) << "carol was told no place";
        leave(carol, 3);
        return bob;
    }
    // carolWaitsAway, then bob's cancel frees the slot that reaches her at her door: the
    // connection the pool opened, with the slot granted on it, or null.
    Client* carolReachedFor(const std::string& f, const std::string& file, Callee& carolDoor) {
        carolWaitsAway(f, file, carolDoor).sendFrame(Peer::OP_CANCEL_TRANSFER);
        return reached(carolDoor, "carol", 3);
    }
    // Slots filled by alice and bob; carol (with a door of her own) and dave wait for f in
    // that order, and bob's cancel frees the slot that is granted to carol.
    void grantCarolBeforeDave(const std::string& f, const Callee& carolDoor, Client** carol,
                              Client** dave) {
        Client& bob = fillSlots(f);
        *carol = &peer("carol", 3, &carolDoor);
        *dave = &peer("dave", 4);
        for (Client* c : {*carol, *dave}) {
            c->sendFrame(Peer::OP_UPLOAD_REQUEST, f);
            ASSERT_EQ(Peer::OP_QUEUE_RANK, upTo(*c, Peer::OP_QUEUE_RANK, true).back().op);
        }
        bob.sendFrame(Peer::OP_CANCEL_TRANSFER);
        ASSERT_EQ(Peer::OP_SLOT_GRANTED, upTo(**carol, Peer::OP_SLOT_GRANTED, true).back().op);
    }
    // Asks for the first 1000 bytes of the file and checks that they come whole.
    void served(Client& c, const std::string& file, uint8_t seed) {
        c.sendFrame(Peer::OP_REQUEST_RANGES, request(file, {{0, 1000}}));
        std::string bytes;
        for (const Data& x : data(until(c, 1000))) bytes += x.bytes;
        EXPECT_BYTES_EQ(contents[seed].substr(0, 1000), bytes);
    }
    // A socket pass, and a pool pass when asked.
    void pass(bool poolPass) {
        h.pool.run(1);
        if (poolPass) pool.run(1);
    }
    // Socket passes, with a pool pass of ms after each.
    void passes(int n, int ms = 1) {
        for (int i = 0; i < n; i++) {
            h.pool.run(1);
            pool.run(ms);
        }
    }
    // Passes (with pool passes when asked) until stop holds for the frames taken in, 107 left
    // out, or limitMs went by. Small frames may wait for the other side's delayed
    // acknowledgement, so every wait is in real time.
    std::vector<Frame> collect(Client& c, int limitMs, bool poolPasses,
                               const std::function<bool(const std::vector<Frame>&)>& stop) {
        std::vector<Frame> out;
        passUntil(
            [&] {
                c.drain();
                Frame f;
                while (c.takeFrame(&f.op, &f.body)) {
                    if (f.op == Peer::OP_ADDRESS_DIFFERS) continue;
                    out.push_back(f);
                    if (stop(out)) return true;
                }
                return false;
            },
            [&] { pass(poolPasses); }, limitMs);
        return out;
    }
    // Every frame that comes in within waitMs of socket passes: for what must not come, or
    // what a test leaves behind.
    std::vector<Frame> frames(Client& c, int waitMs = 300) {
        return collect(c, waitMs, false, [](const std::vector<Frame>&) { return false; });
    }
    // Data up to end, with pool passes.
    std::vector<Frame> until(Client& c, uint32_t end) {
        return collect(c, EVENT_WAIT_MS, true, [end](const std::vector<Frame>& got) {
            std::vector<Data> d = data(got);
            return !d.empty() && d.back().end >= end;
        });
    }
    // The frames up to the first with that opcode, with pool passes when asked.
    std::vector<Frame> upTo(Client& c, uint8_t op, bool poolPasses = false) {
        return collect(c, EVENT_WAIT_MS, poolPasses,
                       [op](const std::vector<Frame>& got) { return got.back().op == op; });
    }
    // Socket passes, with pool passes when asked, until done holds; false if it never does.
    bool passesUntil(const std::function<bool()>& done, bool poolPasses = true) {
        return passUntil(done, [&] { pass(poolPasses); });
    }
    static std::vector<uint8_t> ops(const std::vector<Frame>& fs) {
        std::vector<uint8_t> out;
        for (const Frame& f : fs) out.push_back(f.op);
        return out;
    }
    static std::vector<Data> data(const std::vector<Frame>& fs) {
        std::vector<Data> out;
        for (const Frame& f : fs)
            if (f.op == Peer::OP_DATA)
                out.push_back({u32At(f.body, 16), u32At(f.body, 20), f.body.substr(24)});
        return out;
    }
    // alice (1) and bob (2) ask for far more of f than they read: both slots stay busy.
    // Answers bob.
    Client& fillSlots(const std::string& f) {
        Client& alice = peer("alice", 1);
        Client& bob = peer("bob", 2);
        alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
        bob.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
        EXPECT_TRUE(passesUntil([&] { return slotOf(1) && slotOf(2); }, false))
            << "alice " << slotOf(1) << ", bob " << slotOf(2);
        return bob;
    }
    // Temporary and incoming directories of their own below root, which the transfer options
    // then name; answers the incoming one.
    std::string downloadDirs(const std::string& root) {
        std::string temp = root + "/temp", incoming = root + "/incoming";
        EXPECT_EQ(0, mkdir(root.c_str(), 0700));
        EXPECT_EQ(0, mkdir(temp.c_str(), 0700));
        EXPECT_EQ(0, mkdir(incoming.c_str(), 0700));
        theTransferOptions.setTemp(temp.c_str());
        theTransferOptions.setIncoming(incoming.c_str());
        theTempFiles.reset();
        return incoming;
    }
    // The download of the record's file, the first `present` of its bytes written (and checked
    // crumb by crumb); null when it did not start. The caller releases it.
    Download* startPartial(FileMeta* record, const std::vector<uint8_t>& bytes, uint32_t present) {
        theDLPool.startDownload(record);
        Download* d = theDLPool.findByHash(record->getFileHash());
        if (d) d->getPartialFile()->writeBlock(bytes.data(), present, 0, present);
        return d;
    }
    UploadSlot* slotOf(uint8_t seed) {
        UserMeta u = user(LOOPBACK_IP, 0, seed, "");
        return pool.findSlotOf(&u);
    }

    // Freed in TearDown while the pool still listens: a peer that dies tells its uploads.
    std::unique_ptr<Harness> harness = std::make_unique<Harness>();
    Harness& h = *harness;
    Sides sides;
    SidesScope scope{sides};
    UploadPool pool;
    PeerUploads* savedUploads = nullptr;
    std::map<uint8_t, std::string> contents;
};

TEST_F(UploadPoolTest, AnIdleSlotGrantsAndSendsExactlyTheRangeIn512ByteBlocks) {
    std::string f = share("f.bin", 0x20, BIG);
    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{100, 2000}}));
    std::vector<Frame> got = until(alice, 2000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Peer::OP_SLOT_GRANTED, got[0].op);
    std::vector<Data> d = data(got);
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::string bytes;
    for (const Data& x : d) {
        ranges.push_back({x.start, x.end});
        bytes += x.bytes;
    }
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{
                  {100, 612}, {612, 1124}, {1124, 1636}, {1636, 2000}}),
              ranges);
    EXPECT_BYTES_EQ(contents[0x20].substr(100, 1900), bytes);
    EXPECT_EQ(got.size(), d.size() + 1) << "nothing but the grant and the data";
    // The ranges are used up: the slot is free again and the peer not queued.
    EXPECT_TRUE(passesUntil([&] { return slotOf(1) == nullptr; }));
    EXPECT_EQ(0, pool.getQueue().waitingCount());
}

TEST_F(UploadPoolTest, WithEverySlotBusyAPeerIsQueuedRankedAndGrantedWhenOneFrees) {
    std::string f = share("f.bin", 0x20, BIG);
    Client& bob = fillSlots(f);

    Client& carol = peer("carol", 3);
    carol.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 1000}}));
    // At once, before any pass of the pool: out of parts.
    EXPECT_EQ(std::vector<uint8_t>{Peer::OP_OUT_OF_PARTS}, ops(upTo(carol, Peer::OP_OUT_OF_PARTS)));
    // The rank follows on the pool's next pass: first of one file queue.
    pool.run(1);
    std::vector<Frame> next = upTo(carol, Peer::OP_QUEUE_RANK);
    ASSERT_EQ(std::vector<uint8_t>{Peer::OP_QUEUE_RANK}, ops(next));
    EXPECT_EQ(1u, u32At(next[0].body, 0));

    // Bob gives up his transfer: his slot goes to carol.
    bob.sendFrame(Peer::OP_CANCEL_TRANSFER);
    ASSERT_TRUE(passesUntil([&] { return slotOf(2) == nullptr; }, false));
    pool.run(1);
    EXPECT_EQ(std::vector<uint8_t>{Peer::OP_SLOT_GRANTED}, ops(upTo(carol, Peer::OP_SLOT_GRANTED)));
    carol.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 1000}}));
    std::vector<Data> d = data(until(carol, 1000));
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(1000u, d.back().end);
}

TEST_F(UploadPoolTest, APeerServedOneFileThatAsksForAnotherKeepsAPlaceAndGetsASlotAfter) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string g = share("g.bin", 0x30, 600000);
    Client& alice = peer("alice", 1);
    // Asked for g in the same breath as for more of f than the sockets hold: f's upload
    // runs when the request for g comes.
    alice.write(frame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}})) +
                frame(Peer::OP_UPLOAD_REQUEST, g));
    std::vector<Frame> got = upTo(alice, Peer::OP_QUEUE_RANK, true);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(Peer::OP_QUEUE_RANK, got.back().op);
    // First in g's queue: a place, not the 0 of a peer served what it asks for.
    EXPECT_NE(0u, u32At(got.back().body, 0));
    UploadSlot* serving = slotOf(1);
    ASSERT_NE(nullptr, serving);
    ASSERT_NE(nullptr, serving->fileHash());
    EXPECT_EQ(0, memcmp(raw(f), serving->fileHash(), 16));
    // The other slot stands idle beside her place and leaves it alone.
    passes(3);
    EXPECT_EQ(1, pool.getQueue().waitingCount());

    // Her last range of f: once it is sent her upload ends, and once the slot has waited for
    // her next request in vain, a slot is granted her.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{BIG - 1000, BIG}}));
    ASSERT_FALSE(data(until(alice, BIG)).empty());
    pool.run(UploadSlot::NEXT_REQUEST_MS + 1);
    got = upTo(alice, Peer::OP_SLOT_GRANTED, true);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(Peer::OP_SLOT_GRANTED, got.back().op);
    EXPECT_EQ(0, pool.getQueue().waitingCount());
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(g, {{0, 1000}}));
    got = collect(alice, EVENT_WAIT_MS, true, [&](const std::vector<Frame>& fs) {
        return fs.back().op == Peer::OP_DATA && fs.back().body.compare(0, 16, g) == 0 &&
               u32At(fs.back().body, 20) == 1000;
    });
    std::string bytes;
    for (const Frame& x : got)
        if (x.op == Peer::OP_DATA && x.body.compare(0, 16, g) == 0) bytes += x.body.substr(24);
    EXPECT_BYTES_EQ(contents[0x30].substr(0, 1000), bytes);
}

// A grant names no file: a peer picked from one file's queue may ask for another on it. It is
// served what it asks for and keeps its place for the first, at the head of that queue, and
// the slot grants it again for the first once the other's upload is over.
TEST_F(UploadPoolTest, APeerGrantedForOneFileThatAsksForAnotherKeepsItsPlaceForTheFirst) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string g = share("g.bin", 0x30, 600000);
    std::string k = share("k.bin", 0x40, 600000);
    Client& bob = fillSlots(f);
    Client& carol = peer("carol", 3);
    Client& dave = peer("dave", 4);
    for (Client* c : {&carol, &dave}) {
        c->sendFrame(Peer::OP_UPLOAD_REQUEST, g);
        ASSERT_EQ(Peer::OP_QUEUE_RANK, upTo(*c, Peer::OP_QUEUE_RANK, true).back().op);
    }
    bob.sendFrame(Peer::OP_CANCEL_TRANSFER);
    ASSERT_EQ(Peer::OP_SLOT_GRANTED, upTo(carol, Peer::OP_SLOT_GRANTED, true).back().op);
    carol.sendFrame(Peer::OP_REQUEST_RANGES, request(k, {{0, 1000}}));
    // Socket passes only: no slot picks anyone meanwhile.
    std::string bytes;
    for (const Data& x :
         data(collect(carol, EVENT_WAIT_MS, false, [](const std::vector<Frame>& fs) {
             std::vector<Data> d = data(fs);
             return !d.empty() && d.back().end >= 1000;
         })))
        bytes += x.bytes;
    EXPECT_BYTES_EQ(contents[0x40].substr(0, 1000), bytes);
    EXPECT_EQ(1, placeOf(3)) << "carol lost her place for g";
    EXPECT_EQ(2, placeOf(4));

    // k's range is sent: the slot is free once it has waited for carol's next request in
    // vain, and carol, first for g, is granted it.
    pool.run(UploadSlot::NEXT_REQUEST_MS + 1);
    std::vector<Frame> got = upTo(carol, Peer::OP_SLOT_GRANTED, true);
    ASSERT_FALSE(got.empty()) << "carol was not granted a slot for g";
    ASSERT_EQ(Peer::OP_SLOT_GRANTED, got.back().op);
    served(carol, g, 0x30);
}

// An upload queues its ranges long before they arrive, a fast one all at once: its ranges
// are used up while the peer still has them to come and asks again once the first came, or a
// download of the peer taking its turn asks for its own file. The slot waits for that request
// a while before the next peer of its queue takes it; had it gone to carol at once, alice
// would have lost it between two requests.
TEST_F(UploadPoolTest, APeerWhoseRangesAreUsedUpKeepsTheSlotForItsNextRequest) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string g = share("g.bin", 0x30, 600000);
    Client& alice = peer("alice", 1);
    Client& bob = peer("bob", 2);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
    bob.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) && slotOf(2); }, false));
    Client& carol = peer("carol", 3);
    carol.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 1000}}));
    upTo(carol, Peer::OP_OUT_OF_PARTS);

    // Socket passes only while the data drains: the slot's wait is counted by pool passes.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{BIG - 1000, BIG}}));
    ASSERT_FALSE(data(collect(alice, EVENT_WAIT_MS, false, [](const std::vector<Frame>& fs) {
                     std::vector<Data> d = data(fs);
                     return !d.empty() && d.back().end >= BIG;
                 })).empty());
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) == nullptr; }, false)) << "her upload ended";
    passes(20);
    for (const Frame& x : frames(carol))
        EXPECT_NE(Peer::OP_SLOT_GRANTED, x.op) << "granted while alice's request was awaited";

    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(g, {{0, 1000}}));
    std::vector<Frame> got =
        collect(alice, EVENT_WAIT_MS, false, [&](const std::vector<Frame>& fs) {
            return fs.back().op == Peer::OP_OUT_OF_PARTS ||
                   (fs.back().op == Peer::OP_DATA && fs.back().body.compare(0, 16, g) == 0 &&
                    u32At(fs.back().body, 20) == 1000);
        });
    std::string bytes;
    for (const Frame& x : got) {
        EXPECT_NE(Peer::OP_OUT_OF_PARTS, x.op) << "alice lost the slot";
        if (x.op == Peer::OP_DATA && x.body.compare(0, 16, g) == 0) bytes += x.body.substr(24);
    }
    EXPECT_BYTES_EQ(contents[0x30].substr(0, 1000), bytes);

    // Alice asks nothing more: once the slot has waited long enough, carol has it.
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) == nullptr; }, false));
    passes(20);
    for (const Frame& x : frames(carol))
        EXPECT_NE(Peer::OP_SLOT_GRANTED, x.op) << "granted while alice's request was awaited";
    pool.run(UploadSlot::NEXT_REQUEST_MS + 1);
    got = upTo(carol, Peer::OP_SLOT_GRANTED, true);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Peer::OP_SLOT_GRANTED, got.back().op);
}

TEST_F(UploadPoolTest, AGrantedPeerThatNeverAsksLosesTheSlotAfter90Seconds) {
    std::string f = share("f.bin", 0x20, BIG);
    Client& bob = fillSlots(f);
    Client& carol = peer("carol", 3);
    Client& dave = peer("dave", 4);
    // Queued in this order.
    carol.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 1000}}));
    upTo(carol, Peer::OP_OUT_OF_PARTS);
    dave.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 1000}}));
    upTo(dave, Peer::OP_OUT_OF_PARTS);
    Peer* carolPeer = h.listed(3);
    ASSERT_NE(nullptr, carolPeer);
    int refsBefore = carolPeer->refCount();

    bob.sendFrame(Peer::OP_CANCEL_TRANSFER);
    ASSERT_TRUE(passesUntil([&] { return slotOf(2) == nullptr; }, false));
    pool.run(1);
    std::vector<uint8_t> carolOps = ops(upTo(carol, Peer::OP_SLOT_GRANTED));
    ASSERT_FALSE(carolOps.empty());
    EXPECT_EQ(Peer::OP_SLOT_GRANTED, carolOps.back());
    EXPECT_EQ(refsBefore + 1, carolPeer->refCount());
    frames(dave);

    pool.run(UploadSlot::PENDING_MS - 2);
    EXPECT_NE(nullptr, slotOf(3)) << "90 s are not over";
    pool.run(3);
    EXPECT_EQ(nullptr, slotOf(3));
    EXPECT_NE(std::string::npos, h.ui.debugText.find("Slot time out: carol"));
    // The grant's reference went with her; dave, next in the queue, has the slot now.
    EXPECT_EQ(refsBefore, carolPeer->refCount());
    pool.run(1);
    std::vector<uint8_t> daveOps = ops(upTo(dave, Peer::OP_SLOT_GRANTED));
    ASSERT_FALSE(daveOps.empty());
    EXPECT_EQ(Peer::OP_SLOT_GRANTED, daveOps.back());
    EXPECT_EQ(nullptr, pool.getQueue().find(h.listed(3)->getUser(), nullptr))
        << "carol lost her place";
}

// A peer that left after being told its place is reached on a connection the pool opens
// itself. Served one file on it while it waits for another, its upload ends and the
// connection is let go: it is closing when the slot's next tick picks the peer for the other
// file, and a grant sent on it would never go out.
TEST_F(UploadPoolTest, APeerPickedWhileTheConnectionThePoolOpenedClosesIsReachedOnANewOne) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string g = share("g.bin", 0x30, 600000);
    Callee carolDoor;
    Client* opened = carolReachedFor(f, g, carolDoor);
    ASSERT_NE(nullptr, opened) << "carol was not reached for g";
    Peer* connection = h.listed(3);
    ASSERT_NE(nullptr, connection);
    // Held by the test, so that the connection is let go only when the test says.
    connection->addRef("test");
    opened->sendFrame(Peer::OP_UPLOAD_REQUEST, f);
    // Socket passes only: the slot's tick must not pick her again before the connection
    // closes.
    opened->sendFrame(Peer::OP_REQUEST_RANGES, request(g, {{0, 600000}}));
    ASSERT_FALSE(data(collect(*opened, EVENT_WAIT_MS, false, [](const std::vector<Frame>& fs) {
                     return fs.back().op == Peer::OP_DATA;
                 })).empty());
    opened->sendFrame(Peer::OP_CANCEL_TRANSFER);
    ASSERT_TRUE(passesUntil([&] { return slotOf(3) == nullptr; }, false)) << "g's upload ended";
    EXPECT_LT(0, placeOf(3)) << "carol waits for f";

    // What its last reference going does: closed once the frames queued are out. The pool's
    // pass comes before the socket pass that would close it.
    connection->closeWhenSent();
    connection->release("test");
    pool.run(1);
    EXPECT_NE(nullptr, slotOf(3)) << "carol is picked for f";
    Client* again = reached(carolDoor, "carol", 3);
    ASSERT_NE(nullptr, again) << "carol was not reached for f on a new connection; on the closing "
                                 "one: "
                              << ::testing::PrintToString(ops(frames(*opened)));
    served(*again, f, 0x20);
}

// An upload on a connection the pool opened itself sends every range its peer asked for and
// ends before the peer's next request comes: the connection stays open for that request,
// which is served on it.
TEST_F(UploadPoolTest, AnUploadThatUsedUpItsRangesLeavesThePoolsConnectionOpenForMore) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string g = share("g.bin", 0x30, 600000);
    Callee carolDoor;
    Client* opened = carolReachedFor(f, g, carolDoor);
    ASSERT_NE(nullptr, opened) << "carol was not reached for g";
    served(*opened, g, 0x30);
    ASSERT_TRUE(passesUntil([&] { return slotOf(3) == nullptr; })) << "g's upload ended";
    Peer* connection = h.listed(3);
    ASSERT_NE(nullptr, connection) << "the connection closed under her";
    EXPECT_FALSE(connection->isClosing());
    opened->sendFrame(Peer::OP_REQUEST_RANGES, request(g, {{1000, 2000}}));
    std::string bytes;
    for (const Data& x : data(until(*opened, 2000))) bytes += x.bytes;
    EXPECT_BYTES_EQ(contents[0x30].substr(1000, 1000), bytes);
}

// A granted peer whose connection closes before it asks may never have had the grant: it
// keeps its place at the head of its file's queue and is reached on a new connection.
TEST_F(UploadPoolTest, AGrantedPeerWhoseConnectionClosesBeforeItAsksKeepsItsPlace) {
    std::string f = share("f.bin", 0x20, BIG);
    Callee carolDoor;
    Client *carol = nullptr, *dave = nullptr;
    ASSERT_NO_FATAL_FAILURE(grantCarolBeforeDave(f, carolDoor, &carol, &dave));
    Client& carolAtDoor = *carol;
    leave(carolAtDoor, 3);
    EXPECT_EQ(1, placeOf(3)) << "carol is back at the head of f's queue";
    EXPECT_EQ(2, placeOf(4));
    Client* again = reached(carolDoor, "carol", 3);
    ASSERT_NE(nullptr, again) << "carol was not reached again";
    EXPECT_TRUE(frames(*dave).empty()) << "dave waits behind her";
    served(*again, f, 0x20);
}

// The connection the pool makes to reach a waiting peer is refused by the peer before the
// hello is answered (it still lists the pool's older connection, which it has not yet seen
// close): the slot keeps the peer and reaches it a little later on the next connection.
TEST_F(UploadPoolTest, APeerThatRefusesTheConnectionMadeToReachItIsReachedAgain) {
    std::string f = share("f.bin", 0x20, BIG);
    Callee carolDoor;
    carolWaitsAway(f, f, carolDoor).sendFrame(Peer::OP_CANCEL_TRANSFER);
    ASSERT_TRUE(passesUntil([&] { return slotOf(2) == nullptr; }, false));
    pool.run(1);
    ASSERT_NE(nullptr, slotOf(3)) << "carol is picked";
    ASSERT_TRUE(carolDoor.refuse(h, [&] { pass(false); })) << "carol was not reached";
    EXPECT_NE(nullptr, slotOf(3)) << "the slot keeps her";
    pool.run(UploadSlot::REFUSED_RETRY_MS);
    Client* again = reached(carolDoor, "carol", 3);
    ASSERT_NE(nullptr, again) << "carol was not reached again after she refused";
    served(*again, f, 0x20);
}

// The slot keeps the connection it opened to the peer it served last for that peer's next
// request; once it reaches for another peer, that connection is let go and is not taken for
// the other's: the other's refused connection is tried again.
TEST_F(UploadPoolTest, AConnectionKeptForThePeerServedLastGivesWayToTheNextPeer) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string g = share("g.bin", 0x30, 600000);
    Callee carolDoor, daveDoor;
    Client& bob = fillSlots(f);
    Client& carol = peer("carol", 3, &carolDoor);
    Client& dave = peer("dave", 4, &daveDoor);
    for (Client* c : {&carol, &dave}) {
        c->sendFrame(Peer::OP_UPLOAD_REQUEST, g);
        ASSERT_EQ(Peer::OP_QUEUE_RANK, upTo(*c, Peer::OP_QUEUE_RANK, true).back().op);
    }
    leave(carol, 3);
    leave(dave, 4);
    bob.sendFrame(Peer::OP_CANCEL_TRANSFER);
    Client* opened = reached(carolDoor, "carol", 3);
    ASSERT_NE(nullptr, opened) << "carol was not reached";
    served(*opened, g, 0x30);

    ASSERT_TRUE(daveDoor.refuse(h, [&] { pass(true); })) << "dave was not reached";
    EXPECT_TRUE(passesUntil([&] { return h.listed(3) == nullptr; }, false))
        << "carol's connection was kept";
    pool.run(UploadSlot::REFUSED_RETRY_MS);
    Client* again = reached(daveDoor, "dave", 4);
    ASSERT_NE(nullptr, again) << "dave was not reached again after he refused";
    served(*again, g, 0x30);
}

// A peer whose connections close before it asks, grant after grant, is not reached for ever:
// past the limit it loses its place as a peer that never asks does, and the next is served.
TEST_F(UploadPoolTest, APeerWhoseGrantsAreLostAgainAndAgainLosesItsPlace) {
    std::string f = share("f.bin", 0x20, BIG);
    Callee carolDoor;
    Client *carol = nullptr, *dave = nullptr;
    ASSERT_NO_FATAL_FAILURE(grantCarolBeforeDave(f, carolDoor, &carol, &dave));
    leave(*carol, 3);
    for (int lost = 1; lost <= UploadPool::MAX_LOST_GRANTS; lost++) {
        SCOPED_TRACE("after lost grant " + std::to_string(lost));
        Client* again = reached(carolDoor, "carol", 3);
        ASSERT_NE(nullptr, again) << "carol was not reached again";
        EXPECT_EQ(std::string::npos, h.ui.debugText.find("Slot time out: carol"));
        leave(*again, 3);
    }
    ASSERT_EQ(Peer::OP_SLOT_GRANTED, upTo(*dave, Peer::OP_SLOT_GRANTED, true).back().op);
    EXPECT_EQ(-1, placeOf(3));
    EXPECT_NE(std::string::npos, h.ui.debugText.find("Slot time out: carol"));
}

// A granted peer that turns the slot down (86) gives up its place, and the reference the
// grant held on its connection.
TEST_F(UploadPoolTest, AGrantedPeerThatCancelsLosesItsPlaceAndTheGrantLetsGo) {
    std::string f = share("f.bin", 0x20, BIG);
    Callee carolDoor;
    Client *carol = nullptr, *dave = nullptr;
    ASSERT_NO_FATAL_FAILURE(grantCarolBeforeDave(f, carolDoor, &carol, &dave));
    Peer* carolPeer = h.listed(3);
    ASSERT_NE(nullptr, carolPeer);
    EXPECT_EQ(1, carolPeer->refCount()) << "the grant's";
    carol->sendFrame(Peer::OP_CANCEL_TRANSFER);
    ASSERT_EQ(Peer::OP_SLOT_GRANTED, upTo(*dave, Peer::OP_SLOT_GRANTED, true).back().op);
    EXPECT_EQ(-1, placeOf(3));
    EXPECT_EQ(0, carolPeer->refCount());
}

TEST_F(UploadPoolTest, AFileThatCannotBeServedIsAnsweredNoSuchFile) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string gone = share("gone.bin", 0x30, 1000);
    unlink((dir.path + "/gone.bin").c_str());
    const std::string unshared = hashOf(0x40);
    Client& alice = peer("alice", 1);

    // A shared record whose file went: granted, then refused.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(gone, {{0, 100}}));
    EXPECT_EQ((std::vector<uint8_t>{Peer::OP_SLOT_GRANTED, Peer::OP_NO_SUCH_FILE}),
              ops(upTo(alice, Peer::OP_NO_SUCH_FILE)));
    EXPECT_NE(std::string::npos, h.ui.debugText.find("File not found for upload:"));
    EXPECT_EQ(nullptr, slotOf(1));

    // An uploading peer that asks for a file nobody shares.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) != nullptr; }, false));
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(unshared, {{0, 100}}));
    std::vector<Frame> got = upTo(alice, Peer::OP_NO_SUCH_FILE);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Peer::OP_NO_SUCH_FILE, got.back().op);
    EXPECT_EQ(unshared, got.back().body);
    UploadSlot* slot = slotOf(1);
    ASSERT_NE(nullptr, slot) << "the upload it had goes on";
    EXPECT_EQ(0, memcmp(raw(f), slot->fileHash(), 16));
}

TEST_F(UploadPoolTest, AnUploadIsPreemptedOnlyByAStrictlyHigherPriority) {
    std::string five = share("five.bin", 0x20, BIG, 5);
    std::string alsoFive = share("five2.bin", 0x30, 600000, 5);
    std::string six = share("six.bin", 0x40, 600000, 6);
    fillSlots(five);
    passes(2);
    ASSERT_EQ(5, slotOf(1)->priority());
    ASSERT_EQ(5, slotOf(2)->priority());

    Client& carol = peer("carol", 3);
    carol.sendFrame(Peer::OP_REQUEST_RANGES, request(alsoFive, {{0, 1000}}));
    std::vector<uint8_t> carolOps = ops(upTo(carol, Peer::OP_QUEUE_RANK, true));
    EXPECT_EQ((std::vector<uint8_t>{Peer::OP_OUT_OF_PARTS, Peer::OP_QUEUE_RANK}), carolOps);
    EXPECT_EQ(nullptr, slotOf(3));

    Client& dave = peer("dave", 4);
    dave.sendFrame(Peer::OP_REQUEST_RANGES, request(six, {{0, 1000}}));
    std::vector<Frame> granted = upTo(dave, Peer::OP_SLOT_GRANTED);
    ASSERT_FALSE(granted.empty());
    // One of the priority-5 peers lost its slot and went back to the queue, beside carol.
    EXPECT_EQ(1, (slotOf(1) == nullptr) + (slotOf(2) == nullptr));
    EXPECT_EQ(2, pool.getQueue().waitingCount());
    std::vector<Frame> got = until(dave, 1000);
    got.insert(got.begin(), granted.begin(), granted.end());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Peer::OP_SLOT_GRANTED, got[0].op);
    std::vector<Data> d = data(got);
    ASSERT_FALSE(d.empty());
    EXPECT_BYTES_EQ(contents[0x40].substr(0, 1000), [&] {
        std::string all;
        for (const Data& x : d) all += x.bytes;
        return all;
    }());
}

TEST_F(UploadPoolTest, AnUnusableRangeEndsTheRequestAndTheClientGoesOn) {
    std::string f = share("f.bin", 0x20, BIG);
    struct Case {
        const char* what;
        uint32_t start, end;
    } cases[] = {
        {"past the end", BIG - 10, BIG + 100},
        {"start after end", 100, 50},
        {"empty", 100, 100},
    };
    Client& alice = peer("alice", 1);
    for (const Case& c : cases) {
        alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{c.start, c.end}}));
        passes(3);
        std::vector<Frame> got = frames(alice);
        EXPECT_TRUE(data(got).empty()) << c.what;
        EXPECT_EQ(nullptr, slotOf(1)) << c.what;
        EXPECT_FALSE(alice.eof) << c.what;
    }
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{BIG - 1000, BIG}}));
    std::vector<Data> d = data(until(alice, BIG));
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(BIG, d.back().end);
}

TEST_F(UploadPoolTest, RangesSentLatelyWaitForNewerOnesButAReAskIsServed) {
    std::string f = share("f.bin", 0x20, BIG);
    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 500}, {500, 1000}, {1000, 1500}}));
    ASSERT_EQ(1500u, data(until(alice, 1500)).back().end);

    // A request that crossed the data in flight: the range just finished is dropped, the
    // older one waits behind the new one, which goes out at once.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{500, 1000}, {1000, 1500}, {1500, 2000}}));
    std::vector<Data> d = data(until(alice, 2000));
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(1500u, d.front().start);
    EXPECT_EQ(2000u, d.back().end);
    // The peer had the older range meanwhile and asks only for new data: nothing twice.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{2000, 2500}}));
    d = data(until(alice, 2500));
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(2000u, d.front().start);

    // A crumb whose check failed is asked for again: held a while for a newer request,
    // then served, byte for byte.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 500}}));
    ASSERT_TRUE(passesUntil(
        [&] {
            UploadSlot* s = slotOf(1);
            return s && s->getUpload() && s->getUpload()->isHolding();
        },
        false));
    EXPECT_TRUE(data(frames(alice)).empty());
    pool.run(Upload::HOLD_MS);
    d = data(until(alice, 500));
    ASSERT_FALSE(d.empty());
    std::string again;
    for (const Data& x : d) again += x.bytes;
    EXPECT_EQ(0u, d.front().start);
    EXPECT_BYTES_EQ(contents[0x20].substr(0, 500), again);
}

// A peer that downloads the file anew (its copy was deleted) asks for the very ranges of
// the upload it had before, the last one too: held like any range sent lately, never
// dropped, or the peer would wait for it in vain.
TEST_F(UploadPoolTest, TheRangeAnEndedUploadFinishedWithIsServedToTheNextUpload) {
    std::string f = share("f.bin", 0x20, BIG);
    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 500}, {500, 1000}, {1000, 1500}}));
    ASSERT_EQ(1500u, data(until(alice, 1500)).back().end);
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) == nullptr; }))
        << "the ranges are used up: the upload ended";

    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{1000, 1500}}));
    ASSERT_TRUE(passesUntil(
        [&] {
            UploadSlot* s = slotOf(1);
            return s && s->getUpload() && s->getUpload()->isHolding();
        },
        false))
        << "held for a newer request";
    EXPECT_TRUE(data(frames(alice)).empty());
    pool.run(Upload::HOLD_MS);
    std::vector<Data> d = data(until(alice, 1500));
    ASSERT_FALSE(d.empty());
    std::string again;
    for (const Data& x : d) again += x.bytes;
    EXPECT_EQ(1000u, d.front().start);
    EXPECT_BYTES_EQ(contents[0x20].substr(1000, 500), again);
}

TEST_F(UploadPoolTest, APeerAskingAgainAfterItsRangesRanOutKeepsTheBlockSizeItsRateEarned) {
    std::string f = share("f.bin", 0x20, BIG);
    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
    ASSERT_FALSE(data(until(alice, 1000000)).empty());
    // A rate sample: blocks grow beyond the first 512 bytes.
    pool.run(Upload::SAMPLE_MS + 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{BIG - 200000, BIG}}));
    std::vector<Data> d = data(until(alice, BIG));
    ASSERT_FALSE(d.empty());
    ASSERT_EQ(BIG, d.back().end);
    size_t earned = d.back().bytes.size();
    for (const Data& x : d)
        if (x.start >= BIG - 200000 && x.end < BIG) earned = x.bytes.size();
    ASSERT_GT(earned, 512u);
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) == nullptr; }))
        << "the ranges are used up: the upload ended";

    // Asked again at once: a new upload, sending blocks of the size already earned.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 100000}}));
    d = data(until(alice, 100000));
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(earned, d.front().bytes.size());
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) == nullptr; }));

    // A rate measured long ago says little: the next upload starts small again.
    {
        i4_test_clock clock;
        clock.step_ms(UploadPool::RATE_KEPT_MS + 1);
    }
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 50000}}));
    d = data(until(alice, 50000));
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(512u, d.front().bytes.size());
}

// The data frames of one file, up to the first that reaches end.
std::vector<Data> dataOf(const std::vector<Frame>& fs, const std::string& file) {
    std::vector<Data> out;
    for (const Frame& f : fs)
        if (f.op == Peer::OP_DATA && f.body.compare(0, 16, file) == 0)
            out.push_back({u32At(f.body, 16), u32At(f.body, 20), f.body.substr(24)});
    return out;
}

// Two downloads of the peer take turns in its slot: the one whose turn comes asks for its
// own file, and its upload goes on at the rate the peer's connection carried, not from the
// smallest block, which took every turn seconds to climb out of. Another peer's rate, or one
// measured long ago, is not taken.
TEST_F(UploadPoolTest, AnUploadOfAnotherFileToThePeerGoesOnAtTheRateItsLastUploadEarned) {
    std::string f = share("f.bin", 0x20, BIG);
    std::string g = share("g.bin", 0x21, BIG);
    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
    ASSERT_FALSE(data(until(alice, 1000000)).empty());
    pool.run(Upload::SAMPLE_MS + 1);
    UploadSlot* slot = slotOf(1);
    ASSERT_TRUE(slot && slot->getUpload());
    uint32_t earned = slot->getUpload()->getBlockSize();
    ASSERT_GT(earned, 512u);
    auto firstBlockOf = [&](Client& c, const std::string& file, uint32_t end) {
        std::vector<Data> d = dataOf(collect(c, EVENT_WAIT_MS, true,
                                             [&](const std::vector<Frame>& got) {
                                                 std::vector<Data> mine = dataOf(got, file);
                                                 return !mine.empty() && mine.back().end >= end;
                                             }),
                                     file);
        return d.empty() ? 0 : d.front().bytes.size();
    };

    // The turn of g: the upload of f ends, one of g starts in the same slot.
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(g, {{0, 100000}}));
    EXPECT_EQ(earned, firstBlockOf(alice, g, 100000));
    // Alice waits for f again in the queue.
    ASSERT_TRUE(passesUntil([&] { return !slotOf(1) || !slotOf(1)->getUpload(); }))
        << "the ranges are used up: the upload ended";

    // Bob has had no upload: alice's rate is hers.
    Client& bob = peer("bob", 2);
    bob.sendFrame(Peer::OP_REQUEST_RANGES, request(g, {{0, 50000}}));
    EXPECT_EQ(512u, firstBlockOf(bob, g, 50000));

    // Alice's last upload ended long ago.
    {
        i4_test_clock clock;
        clock.step_ms(UploadPool::RATE_KEPT_MS + 1);
    }
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 50000}}));
    EXPECT_EQ(512u, firstBlockOf(alice, f, 50000));
}

// The owner's slots rotate among equal peers at a move to another part, however a peer
// asks: its upload running on, running out of ranges and asked again within the slot's
// wait, or taking turns between files. Bob holds one slot, alice the other, carol waits at
// the same priority: she gets no slot while alice stays in one part, and gets hers once
// alice moves to the next. A request that asks for nothing to send (a reversed pair, every
// pair zero) keeps no slot either: once alice's ranges ran out, or while her upload runs,
// the slot is carol's at such a request as at a move. Another file of alice's, however
// high its priority, stands less the points she lost in the first: carol, who waits for it
// and lost nothing, gets the slot.
struct Ask {
    char file;  // 'f' or 'g'
    // A pair with start >= end asks for nothing: alice reads what was on its way, however
    // drained is set.
    uint32_t start, end;
    // Alice reads it all and the upload runs out of ranges, or she reads nothing and it runs
    // on, far more than the socket buffers hold.
    bool drained;
};
struct RotationRow {
    const char* name;
    std::vector<Ask> inOnePart;
    // The ask after which the slot is carol's.
    Ask givesWay;
    // Carol asks to be queued for f only after that ask, and is granted the slot at once.
    bool carolJoinsLast = false;
    int fPriority = 0;
    uint32_t gSize = 600000;
};
void PrintTo(const RotationRow& row, std::ostream* out) {
    *out << row.name;
}
const uint32_t PART = (uint32_t)FileParts::PART_SIZE;
const RotationRow rotationRows[] = {
    {"RunsOn", {{'f', 0, BIG, false}, {'f', 1000000, BIG, false}}, {'f', PART, PART + 1000, false}},
    {"RunsOutAndComesBack",
     {{'f', 0, 1000, true}, {'f', 1000, 2000, true}, {'f', 2000, 3000, true}},
     {'f', PART, PART + 1000, true}},
    {"TakesTurnsBetweenFiles",
     {{'f', 0, 1000, true}, {'g', 0, 1000, true}, {'f', 1000, 2000, true}},
     {'f', PART, PART + 1000, true}},
    {"SwitchesFilesWhileItsUploadRuns",
     {{'f', 0, BIG, false}, {'g', 0, 1000, true}},
     {'f', PART, PART + 1000, true}},
    {"RunsOutThenAsksAReversedPair", {{'f', 0, 1000, true}}, {'f', 2000, 1000, true}},
    {"RunsOutThenAsksEveryPairZero", {{'f', 0, 1000, true}}, {'f', 0, 0, true}},
    {"AsksEveryPairZeroWhileItsUploadRuns", {{'f', 0, BIG, false}}, {'f', 0, 0, false}},
    // In g's second part alice has lost a point; f is one better than g, and her first
    // request of it starts in the same part index, which loses nothing more.
    {"MovesInOneFileThenAsksABetterOne",
     {{'g', 0, 1000, true}, {'g', PART, PART + 1000, true}},
     {'f', PART, PART + 1000, true},
     /* carolJoinsLast */ true,
     /* fPriority */ 1,
     /* gSize */ PART + 100000},
};

class SlotRotationTest : public UploadPoolTest, public ::testing::WithParamInterface<RotationRow> {
protected:
    // Alice's request; a drained one is read whole, one that asks for nothing is taken in
    // with what was on its way; then the slot counts half of its wait.
    void ask(Client& alice, const Ask& a) {
        const std::string& file = a.file == 'f' ? f : g;
        if (a.start >= a.end) {
            // The ping's answer comes once the request was taken.
            alice.write(frame(Peer::OP_REQUEST_RANGES, request(file, {{a.start, a.end}})) +
                        frame(Peer::OP_PING, ""));
            std::vector<Frame> got = upTo(alice, Peer::OP_PING_ANSWER);
            ASSERT_TRUE(!got.empty() && got.back().op == Peer::OP_PING_ANSWER)
                << "the ping was not answered";
            // What was on its way is read, which lets the upload's last packets go.
            ASSERT_TRUE(passesUntil(
                [&] {
                    frames(alice, 0);
                    return slotOf(ALICE) == nullptr;
                },
                false))
                << "alice's upload went on after she asked for nothing";
            pool.run(UploadSlot::NEXT_REQUEST_MS / 2);
            return;
        }
        const std::string asked = frame(Peer::OP_REQUEST_RANGES, request(file, {{a.start, a.end}}));
        int64_t before = readFrom(ALICE);
        alice.write(asked);
        if (!a.drained) {
            // She reads nothing, so no answer of hers shows that the request was taken, nor
            // does an upload that already runs: the bytes the pool has read do.
            ASSERT_TRUE(passesUntil(
                [&] { return readFrom(ALICE) >= before + (int64_t)asked.size(); }, false))
                << "the request was never read";
            ASSERT_TRUE(passesUntil([&] { return slotOf(ALICE) != nullptr; }, false));
            return;
        }
        std::vector<Data> d = dataOf(collect(alice, EVENT_WAIT_MS, false,
                                             [&](const std::vector<Frame>& fs) {
                                                 std::vector<Data> mine = dataOf(fs, file);
                                                 return !mine.empty() && mine.back().end >= a.end;
                                             }),
                                     file);
        ASSERT_FALSE(d.empty()) << "alice was not served from " << a.start;
        ASSERT_TRUE(passesUntil([&] { return slotOf(ALICE) == nullptr; }, false))
            << "her ranges are used up: the upload ended";
        pool.run(UploadSlot::NEXT_REQUEST_MS / 2);
    }
    // What the pool has read from the peer's connection; a frame read whole is handled.
    int64_t readFrom(uint8_t seed) {
        Peer* p = h.listed(seed);
        return p ? p->bytesRead() : -1;
    }
    // Carol asks to be queued for f; what she is told is kept in carolGot.
    void carolJoins() {
        carol = &peer("carol", CAROL);
        carol->sendFrame(Peer::OP_UPLOAD_REQUEST, f);
        std::vector<Frame> got =
            collect(*carol, EVENT_WAIT_MS, true, [](const std::vector<Frame>& fs) {
                return fs.back().op == Peer::OP_QUEUE_RANK || fs.back().op == Peer::OP_SLOT_GRANTED;
            });
        ASSERT_FALSE(got.empty()) << "carol was told nothing";
        takeIn(ops(got));
    }
    void takeIn(const std::vector<uint8_t>& got) {
        carolGot.insert(carolGot.end(), got.begin(), got.end());
    }
    long carolGrants() const {
        return std::count(carolGot.begin(), carolGot.end(), Peer::OP_SLOT_GRANTED);
    }

    enum : uint8_t { BOB = 1, ALICE = 2, CAROL = 3 };
    std::string f = share("f.bin", 0x20, PART + 100000, GetParam().fPriority);
    std::string g = share("g.bin", 0x30, GetParam().gSize);
    Client* carol = nullptr;
    std::vector<uint8_t> carolGot;
};

TEST_P(SlotRotationTest, AnEqualPeerWaitingGetsTheSlotOnceTheServedPeerMovesToAnotherPart) {
    const RotationRow& row = GetParam();
    Client& bob = peer("bob", BOB);
    bob.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
    ASSERT_TRUE(passesUntil([&] { return slotOf(BOB) != nullptr; }, false));
    Client& alice = peer("alice", ALICE);
    for (const Ask& a : row.inOnePart) {
        ASSERT_NO_FATAL_FAILURE(ask(alice, a));
        if (!carol && !row.carolJoinsLast) {
            ASSERT_NO_FATAL_FAILURE(carolJoins());
        }
    }
    passes(20);
    if (carol) {
        takeIn(ops(frames(*carol)));
        ASSERT_EQ(0, carolGrants()) << "granted while alice stayed in one part";
    }

    // Before alice's next request is due, the slot is carol's.
    ASSERT_NO_FATAL_FAILURE(ask(alice, row.givesWay));
    if (!carol) {
        ASSERT_NO_FATAL_FAILURE(carolJoins());
    }
    passes(20);
    // Granted within those passes of the pool, the slot may still take a while to reach her.
    if (carolGrants() == 0) takeIn(ops(upTo(*carol, Peer::OP_SLOT_GRANTED)));
    takeIn(ops(frames(*carol)));
    ASSERT_EQ(1, carolGrants()) << "carol got no slot after alice's last ask";
    served(*carol, f, 0x20);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{PART + 1000, PART + 2000}}));
    std::vector<Frame> got = upTo(alice, Peer::OP_OUT_OF_PARTS, true);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Peer::OP_OUT_OF_PARTS, got.back().op) << "alice kept the slot";
}
INSTANTIATE_TEST_SUITE_P(UploadPool, SlotRotationTest, ::testing::ValuesIn(rotationRows),
                         [](const ::testing::TestParamInfo<RotationRow>& r) {
                             return std::string(r.param.name);
                         });

// A slot is kept by what its peer takes of what it is sent, not by the frames it sends. Bob
// reads what he is sent and holds one slot; alice holds the other, and carol waits for the
// same file. Alice loses her slot within a minute or so when she takes nothing of what she is
// offered: she stops reading, as she may while pinging, or her asks leave her upload nothing
// to send (the range she was just sent, held back for a newer request at each ask, or a new
// tiny range each time the last one came, one upload after the other). She is told nothing,
// and carol gets the slot. Reading slowly, with her upload paused by the client itself, or
// taking all she is sent at a limit that gives her a few bytes a second, alice keeps it.
struct StillRow {
    const char* name;
    enum Way {
        STOPS_READING,
        STOPS_READING_AND_PINGS,
        ASKS_THE_RANGE_JUST_SENT,
        ASKS_A_NEW_TINY_RANGE,
        READS_SLOWLY,
        PAUSED_BY_THE_CLIENT,
        TAKES_ALL_IT_IS_SENT,
        STOPS_READING_LATER
    } way;
    bool lowLimit;
    bool keepsTheSlot;
    // How long the pool's clock runs at most.
    int minutes;
};
void PrintTo(const StillRow& row, std::ostream* out) {
    *out << row.name;
}
const StillRow stillRows[] = {
    {"StopsReading", StillRow::STOPS_READING, false, false, 5},
    {"StopsReadingAndPings", StillRow::STOPS_READING_AND_PINGS, false, false, 5},
    {"AsksTheRangeJustSentAgainAndAgain", StillRow::ASKS_THE_RANGE_JUST_SENT, false, false, 5},
    {"AsksANewTinyRangeEachTimeTheLastCame", StillRow::ASKS_A_NEW_TINY_RANGE, false, false, 5},
    {"ReadsSlowly", StillRow::READS_SLOWLY, false, true, 5},
    {"IsPausedByTheClient", StillRow::PAUSED_BY_THE_CLIENT, false, true, 5},
    {"TakesAllItIsSentAtALowLimit", StillRow::TAKES_ALL_IT_IS_SENT, true, true, 8},
    // Her buffer fills slowly at the limit before she lags.
    {"StopsReadingLaterAtALowLimit", StillRow::STOPS_READING_LATER, true, false, 16},
};

class StillPeerTest : public UploadPoolTest, public ::testing::WithParamInterface<StillRow> {
protected:
    void SetUp() override {
        UploadPoolTest::SetUp();
        // No peak rate to reach: the slot tuner adds no slot for carol.
        theCoreOptions.maxUpSpeed = 0;
    }
    // One step of the pool's clock, which the millisecond clock follows (a spent budget holds
    // the sockets by it). The sockets get one pass of SOCKET_MS, which gives them their
    // budget (a pass that finds nothing ready hands it on to the next that does: it need not
    // wait for anything), then passes that move no clock until the pool's side has read all
    // alice
    // wrote and, when she reads all she is sent, what it wrote to her has reached her: the
    // pool's clock moves only once that happened, however slow the machine. Then bob reads a
    // little.
    void stepOnce(Client& alice, Client& bob, bool aliceReads) {
        h.pool.waitForWork(0);
        h.pool.run(SOCKET_MS);
        Peer* p = h.listed(ALICE);
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(passUntil(
            [&] {
                if (aliceReads) alice.drain();
                return p->bytesRead() >= alice.written &&
                       (!aliceReads || p->bytesTaken() == p->bytesWritten());
            },
            [&] { h.pool.run(0); }))
            << "the pool read " << p->bytesRead() << " of " << alice.written
            << " bytes from alice, and she took " << p->bytesTaken() << " of " << p->bytesWritten();
        bob.drainUpTo(4000);
        bob.in.clear();
        pool.run(STEP_MS);
        clock->step_ms(STEP_MS);
    }

    // Alice is served, or her slot waits for her next request.
    bool aliceHoldsASlot() {
        UserMeta u = user(LOOPBACK_IP, 0, ALICE, "");
        std::vector<UploadSlot*> all;
        pool.slots(all);
        for (UploadSlot* s : all)
            if (s->awaits(&u)) return true;
        return slotOf(ALICE) != nullptr;
    }

    enum : uint8_t { BOB = 1, ALICE = 2, CAROL = 3 };
    enum { STEP_MS = 500, SOCKET_MS = 3, PING_EVERY = 10, TINY = 1 };
    // Alice's receive buffer: a reader that stops closes its window at once.
    static constexpr int SMALL_BUFFER = 4096;
    // 10 bytes a millisecond over the sockets' 3 ms a step of 500: 0.06 KB/s of the pool's
    // clock for bob and alice together, fewer than STILL_BYTES a minute however they share it.
    static constexpr double LOW_LIMIT = 10;
    // At the low limit alice reads this long before she stops.
    static constexpr int READS_FOR_MS = 30000;
    std::string f = share("f.bin", 0x20, BIG);
    std::unique_ptr<i4_test_clock> clock;
};

TEST_P(StillPeerTest, APeerThatTakesNothingOfferedLosesItsSlotToAnEqualPeerWaiting) {
    const StillRow& row = GetParam();
    Client& bob = peer("bob", BOB);
    bob.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
    ASSERT_TRUE(passesUntil([&] { return slotOf(BOB) != nullptr; }, false));
    Client& alice = h.connect(true, SMALL_BUFFER);
    ASSERT_NE(nullptr, h.greet(alice, "alice", ALICE, 0));
    // More than her buffer holds: her upload lasts while carol joins the queue.
    const uint32_t justSentEnd = 20000;
    const std::string justSent = request(f, {{0, justSentEnd}});
    bool asksAgain = row.way == StillRow::ASKS_THE_RANGE_JUST_SENT;
    // The tiny ranges start where nothing was asked yet: each is new to the upload.
    uint32_t tinyAt = 9000000 + TINY;
    if (row.way == StillRow::ASKS_A_NEW_TINY_RANGE)
        alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{tinyAt - TINY, tinyAt}}));
    else
        alice.sendFrame(Peer::OP_REQUEST_RANGES,
                        asksAgain
                            ? justSent
                            : request(f, {{0, 3000000}, {3000000, 6000000}, {6000000, 9000000}}));
    // A tiny range may be sent whole in the pass that takes the request: the slot then waits
    // for her next one.
    ASSERT_TRUE(passesUntil([&] { return aliceHoldsASlot(); }, false));
    if (row.way == StillRow::PAUSED_BY_THE_CLIENT) slotOf(ALICE)->pause();
    // Socket passes only: the pool's clock stands still while carol joins the queue.
    Client& carol = peer("carol", CAROL);
    carol.sendFrame(Peer::OP_UPLOAD_REQUEST, f);
    ASSERT_TRUE(passesUntil([&] { return placeOf(CAROL) >= 1; }, false)) << "carol was not queued";
    // Socket passes only here too: her next request comes well within the slot's wait for it.
    if (asksAgain) {
        std::vector<Frame> got =
            collect(alice, EVENT_WAIT_MS, false, [&](const std::vector<Frame>& fs) {
                std::vector<Data> d = data(fs);
                return !d.empty() && d.back().end >= justSentEnd;
            });
        ASSERT_FALSE(data(got).empty()) << "alice was not served";
    }
    if (row.lowLimit) {
        h.pool.bandwidth()->setUploadLimit(LOW_LIMIT);
        // What came at no limit is not what the limit gives her: she takes it all first, with
        // passes that move no clock and so give no budget.
        Peer* p = h.listed(ALICE);
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(passUntil(
            [&] {
                alice.drain();
                return p->bytesTaken() == p->bytesWritten();
            },
            [&] { h.pool.run(0); }));
        alice.in.clear();
    }
    uint64_t taken = 0, takenBeforeTheLastMinute = 0;

    // Until alice's slot is gone, or the pool's clock ran for the row's minutes.
    const int steps = row.minutes * 60000 / STEP_MS;
    clock.reset(new i4_test_clock);
    int step = 0;
    for (; step < steps && aliceHoldsASlot(); step++) {
        bool reads = false;
        switch (row.way) {
        case StillRow::STOPS_READING_AND_PINGS:
            if (step % PING_EVERY == 0) alice.sendFrame(Peer::OP_PING);
            break;
        case StillRow::ASKS_THE_RANGE_JUST_SENT:
            alice.sendFrame(Peer::OP_REQUEST_RANGES, justSent);
            reads = true;
            break;
        case StillRow::ASKS_A_NEW_TINY_RANGE: {
            reads = true;
            alice.drain();
            std::vector<Data> d;
            Frame x;
            while (alice.takeFrame(&x.op, &x.body))
                if (x.op == Peer::OP_DATA) d.push_back(data({x})[0]);
            if (!d.empty() && d.back().end == tinyAt) {
                tinyAt += TINY;
                alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{tinyAt - TINY, tinyAt}}));
            }
            break;
        }
        case StillRow::READS_SLOWLY:
            alice.drainUpTo(100);
            break;
        case StillRow::PAUSED_BY_THE_CLIENT:
        case StillRow::TAKES_ALL_IT_IS_SENT:
            reads = true;
            break;
        case StillRow::STOPS_READING_LATER:
            reads = step * STEP_MS < READS_FOR_MS;
            break;
        default:
            break;
        }
        ASSERT_NO_FATAL_FAILURE(stepOnce(alice, bob, reads));
        if (row.lowLimit) {
            taken += alice.in.size();
            alice.in.clear();
            if (step == steps - 60000 / STEP_MS) takenBeforeTheLastMinute = taken;
        }
    }
    clock.reset();
    bool stalled = h.ui.debugText.find("Upload stalled: alice") != std::string::npos;
    if (row.keepsTheSlot) {
        EXPECT_TRUE(aliceHoldsASlot()) << "alice lost her slot at " << step * STEP_MS << " ms";
        EXPECT_FALSE(stalled);
        if (row.lowLimit) {
            // The limit gave her fewer bytes a minute than a peer takes to keep its slot by
            // them alone; she kept it by taking them all, and they came to the end.
            EXPECT_LT(taken * UploadSlot::STILL_MS,
                      (uint64_t)UploadSlot::STILL_BYTES * step * STEP_MS)
                << "the limit gave alice " << taken << " bytes in " << step * STEP_MS << " ms";
            EXPECT_GT(taken, takenBeforeTheLastMinute) << "alice's data stopped";
        }
        return;
    }
    ASSERT_FALSE(aliceHoldsASlot()) << "alice kept her slot for " << step * STEP_MS << " ms";
    EXPECT_TRUE(stalled) << h.ui.debugText;
    EXPECT_GE(step * STEP_MS, UploadSlot::STILL_MS) << "alice lost her slot too soon";
    h.pool.bandwidth()->setUploadLimit(0);
    std::vector<Frame> got = upTo(carol, Peer::OP_SLOT_GRANTED, true);
    ASSERT_FALSE(got.empty()) << "carol was not granted the slot";
    served(carol, f, 0x20);
    alice.drain();
    for (const Frame& x : frames(alice))
        EXPECT_NE(Peer::OP_OUT_OF_PARTS, x.op) << "alice was told she lost her slot";
}
INSTANTIATE_TEST_SUITE_P(UploadPool, StillPeerTest, ::testing::ValuesIn(stillRows),
                         [](const ::testing::TestParamInfo<StillRow>& r) {
                             return std::string(r.param.name);
                         });

// Takes the queue's messages for one test: shared records reach the gateway as the transfer
// handler hands them on; everything else is dropped.
struct SharingQueue : MessageHandler {
    SharingQueue() {
        for (int id = 0; id < MSG_ID_LIMIT; id++) theMessageQ.setHandler(this, id);
    }
    ~SharingQueue() override {
        run();
        for (int id = 0; id < MSG_ID_LIMIT; id++) theMessageQ.setHandler(nullptr, id);
    }
    void handleMessage(Message* m) override {
        if (m->id == MSG_SHARE_FILE) theTransferGateway.fileHashed(m->take<FileMeta>().release());
    }
    void run() {
        for (int i = 0; i < 1000 && theMessageQ.pending() > 0; i++) theMessageQ.run(0);
    }
};

TEST_F(UploadPoolTest, APartialFileIsServedUntilItCompletesThenFromWhereCompletionPutIt) {
    // The download's name climbs out of the incoming directory to a file beside it: a name
    // joined to the incoming directory would serve that file.
    std::string root = dir.path + "/a";
    std::string incoming = downloadDirs(root);
    const uint32_t size = 600000;
    writeText(dir.path + "/secret.txt", std::string(size, 'S'));
    theTransferGateway.shareList.setDirectories({i4_string(incoming.c_str())});
    SharingQueue messages;

    std::vector<uint8_t> bytes = randomBytes(size, 7);
    std::string content(bytes.begin(), bytes.end());
    std::unique_ptr<FileMeta> record(recordOf(bytes, "../../secret.txt", root));
    std::string hash((const char*)record->getFileHash(), 16);
    // Every byte is in; the download has not completed yet.
    Download* d = startPartial(record.get(), bytes, size);
    ASSERT_NE(nullptr, d);
    PartialFile* partial = d->getPartialFile();
    messages.run();

    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(hash, {{0, size}}));
    std::vector<Frame> got = until(alice, 100000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Peer::OP_SLOT_GRANTED, got[0].op);
    std::string served;
    for (const Data& x : data(got)) served += x.bytes;
    ASSERT_LT(served.size(), size) << "the upload must still run when the download completes";

    // The download completes while the upload runs, paused meanwhile as the pool does it.
    pool.downloadAnswer.pauseFile(record->getFileHash(), true);
    partial->setState(PartialFile::COMPLETING);
    ASSERT_TRUE(partial->complete());
    messages.run();
    pool.downloadAnswer.pauseFile(record->getFileHash(), false);

    got = until(alice, size);
    for (const Data& x : data(got)) served += x.bytes;
    EXPECT_EQ(std::string::npos, served.find("SSSSSSSS")) << "a byte of the file outside";
    EXPECT_BYTES_EQ(content, served);
    d->release();
    theDLPool.removeAll();
    theTransferGateway.shareList.clearFiles();
    theTransferGateway.shareList.setDirectories({});
}

// A request that comes while the download completes finds its bytes on their way to the
// finished file: the upload waits in its slot, as those already running do, and once the
// download has completed the peer is served from the finished file, without being told it
// is out of parts and without an error on the console.
TEST_F(UploadPoolTest, ARequestWhileTheDownloadCompletesWaitsAndIsServedFromTheFinishedFile) {
    std::string root = dir.path + "/a";
    std::string incoming = downloadDirs(root);
    theTransferGateway.shareList.setDirectories({i4_string(incoming.c_str())});
    SharingQueue messages;
    const uint32_t size = 600000;
    std::vector<uint8_t> bytes = randomBytes(size, 8);
    std::unique_ptr<FileMeta> record(recordOf(bytes, "done.bin", root));
    std::string hash((const char*)record->getFileHash(), 16);
    Download* d = startPartial(record.get(), bytes, size);
    ASSERT_NE(nullptr, d);
    PartialFile* partial = d->getPartialFile();
    messages.run();
    // As the download's finish does it: the file's uploads are paused for the completion.
    partial->setState(PartialFile::COMPLETING);
    pool.downloadAnswer.pauseFile(record->getFileHash(), true);

    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(hash, {{0, size}}));
    std::vector<Frame> got = upTo(alice, Peer::OP_SLOT_GRANTED, true);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(Peer::OP_SLOT_GRANTED, got.back().op);
    got = frames(alice);
    passes(3);
    std::vector<Frame> more = frames(alice);
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(std::vector<uint8_t>{}, ops(got)) << "nothing while the download completes";
    EXPECT_NE(nullptr, slotOf(1)) << "alice keeps her slot";
    for (const std::string& line : h.ui.lines) EXPECT_EQ(std::string::npos, line.find("ERROR"));
    EXPECT_EQ(std::string::npos, h.ui.printed.find("ERROR")) << h.ui.printed;
    EXPECT_NE(std::string::npos, h.ui.debugText.find("fillBuffer while completing"));

    ASSERT_TRUE(partial->complete());
    messages.run();
    pool.downloadAnswer.pauseFile(record->getFileHash(), false);
    std::string served;
    for (const Data& x : data(until(alice, size))) served += x.bytes;
    EXPECT_BYTES_EQ(std::string(bytes.begin(), bytes.end()), served);
    d->release();
    theDLPool.removeAll();
    theTransferGateway.shareList.clearFiles();
    theTransferGateway.shareList.setDirectories({});
}

// A crumb of a partial file that passes its check is announced (106) at once to the peers the
// file is uploaded to, in the socket passes that follow, without waiting for its part or for a
// pass of the pool; a crumb that failed its check is announced only once it passes. A right
// crumb hash set stays right when one sender's spoilt bytes fail it twice: the good crumbs
// written after them are announced as they come.
TEST_F(UploadPoolTest, ACrumbThatPassesIsAnnouncedAtOnce) {
    std::string root = dir.path + "/a";
    downloadDirs(root);
    SharingQueue messages;
    UploadNotices* savedNotices = theDLPool.services().uploadNotices;
    theDLPool.services().uploadNotices = &pool.downloadAnswer;

    const uint32_t crumb = 486400, size = BIG + 6 * crumb;  // part 1: crumbs 20 to 25
    std::vector<uint8_t> bytes = randomBytes(size, 9);
    std::vector<uint8_t> spoilt = bytes;
    spoilt[21 * crumb + 7] ^= 1;
    std::unique_ptr<FileMeta> record(recordOf(bytes, "announced.bin", root));
    std::string hash((const char*)record->getFileHash(), 16);
    // Part 0 is in, and shared.
    Download* d = startPartial(record.get(), bytes, BIG);
    ASSERT_NE(nullptr, d);
    PartialFile* partial = d->getPartialFile();
    messages.run();
    // Far more than alice reads: her upload runs through every step below.
    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(hash, {{0, BIG}}));
    ASSERT_EQ(Peer::OP_SLOT_GRANTED, upTo(alice, Peer::OP_SLOT_GRANTED, true).back().op);

    struct Step {
        const char* what;
        std::vector<uint32_t> crumbs;  // written in order (spoilt ones as such)
        bool spoilt;
        std::vector<uint32_t> announced;
    };
    const Step steps[] = {
        {"a crumb behind a gap", {23}, false, {23}},
        {"spoilt bytes failing twice, then a good crumb", {21, 21}, true, {}},
        {"the good crumb after them", {22}, false, {22}},
        {"the rest of the part, which fails by the spoilt crumb",
         {20, 24, 25},
         false,
         {20, 24, 25}},
        {"the spoilt crumb fetched again", {21}, false, {21}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        for (uint32_t c : st.crumbs) {
            const std::vector<uint8_t>& from = st.spoilt ? spoilt : bytes;
            partial->writeBlock(from.data() + c * crumb, crumb, c * crumb, (c + 1) * crumb);
        }
        if (st.announced.empty()) continue;
        std::vector<uint32_t> announced;
        collect(alice, EVENT_WAIT_MS, false, [&](const std::vector<Frame>& got) {
            const Frame& f = got.back();
            if (f.op == Peer::OP_CRUMB_AVAILABLE && f.body.substr(0, 16) == hash)
                announced.push_back(u32At(f.body, 16));
            return announced.size() >= st.announced.size();
        });
        EXPECT_EQ(st.announced, announced);
    }
    EXPECT_TRUE(partial->isPartDone(1));
    EXPECT_TRUE(partial->hasCrumbHashes());
    theDLPool.services().uploadNotices = savedNotices;
    d->release();
    theDLPool.removeAll();
    theTransferGateway.shareList.clearFiles();
}

// A crumb that passes is announced to the partners of its file as well, also to one that has
// no upload here between two of its requests: a partner asks only for what it knows this
// client has. A peer that is no partner and has no upload of the file is not told.
TEST_F(UploadPoolTest, ACrumbThatPassesIsAnnouncedToThePartnersOfItsFile) {
    std::string root = dir.path + "/a";
    downloadDirs(root);
    SharingQueue messages;
    UploadNotices* savedNotices = theDLPool.services().uploadNotices;
    theDLPool.services().uploadNotices = &pool.downloadAnswer;
    thePartnerManager.clear();

    const uint32_t crumb = 486400, size = 4 * crumb;
    std::vector<uint8_t> bytes = randomBytes(size, 11);
    std::unique_ptr<FileMeta> record(recordOf(bytes, "partnered.bin", root));
    std::string hash((const char*)record->getFileHash(), 16);
    // Crumb 0 is in: the partial file is shared.
    Download* d = startPartial(record.get(), bytes, crumb);
    ASSERT_NE(nullptr, d);
    PartialFile* partial = d->getPartialFile();
    messages.run();
    Client& alice = h.connect();
    Peer* aliceHere = h.greet(alice, "alice", 1);
    Client& bob = peer("bob", 2);
    ASSERT_NE(nullptr, aliceHere);
    // The client's source for alice, a partner of the download.
    std::unique_ptr<FileSource> partner(new FileSource(aliceHere->getUser(), d, aliceHere));
    partner->setState(new FSS_Partner(partner.get()));
    ASSERT_TRUE(thePartnerManager.isPartner(aliceHere));
    frames(alice);

    partial->writeBlock(bytes.data() + 2 * crumb, crumb, 2 * crumb, 3 * crumb);
    std::vector<uint32_t> announced;
    collect(alice, EVENT_WAIT_MS, false, [&](const std::vector<Frame>& got) {
        const Frame& f = got.back();
        if (f.op == Peer::OP_CRUMB_AVAILABLE && f.body.substr(0, 16) == hash)
            announced.push_back(u32At(f.body, 16));
        return !announced.empty();
    });
    EXPECT_EQ(std::vector<uint32_t>{2}, announced);
    for (const Frame& f : frames(bob)) EXPECT_NE(Peer::OP_CRUMB_AVAILABLE, f.op);

    partner.reset();
    theDLPool.services().uploadNotices = savedNotices;
    d->release();
    theDLPool.removeAll();
    theTransferGateway.shareList.clearFiles();
}

// A partner that takes next to nothing loses its slot as any peer does, whatever its
// priority; its next request takes a slot at the partner's priority again.
TEST_F(UploadPoolTest, APartnerThatStopsReadingLosesItsSlotAndItsNextRequestTakesOneAgain) {
    std::string root = dir.path + "/a";
    downloadDirs(root);
    SharingQueue messages;
    thePartnerManager.clear();
    theCoreOptions.maxUpSpeed = 0;  // no slot added by the tuner
    // All but the last crumb in: far more than the socket buffers take.
    const uint32_t crumb = 486400, size = 20 * crumb, present = size - crumb;
    std::vector<uint8_t> bytes = randomBytes(size, 12);
    std::unique_ptr<FileMeta> record(recordOf(bytes, "partnered.bin", root));
    std::string hash((const char*)record->getFileHash(), 16);
    Download* d = startPartial(record.get(), bytes, present);
    ASSERT_NE(nullptr, d);
    messages.run();
    Client& alice = h.connect(true, 4096);
    Peer* aliceHere = h.greet(alice, "alice", 1);
    ASSERT_NE(nullptr, aliceHere);
    std::unique_ptr<FileSource> partner(new FileSource(aliceHere->getUser(), d, aliceHere));
    partner->setState(new FSS_Partner(partner.get()));
    ASSERT_TRUE(thePartnerManager.isPartner(aliceHere));

    alice.sendFrame(Peer::OP_REQUEST_RANGES,
                    request(hash, {{0, 3000000}, {3000000, 6000000}, {6000000, 9000000}}));
    ASSERT_TRUE(passesUntil([&] { return slotOf(1) != nullptr; }));
    EXPECT_EQ(UploadSlot::PARTNER_PRIORITY, slotOf(1)->priority());
    for (int step = 0; step < 5 * UploadSlot::STILL_MS / 500 && slotOf(1); step++) {
        for (int i = 0; i < 3; i++) h.pool.run(1);
        pool.run(500);
    }
    ASSERT_EQ(nullptr, slotOf(1)) << "the partner kept a slot while she read nothing";
    EXPECT_NE(std::string::npos, h.ui.debugText.find("Upload stalled: alice"));

    // What was on its way is read; then she asks again, and is served as a partner.
    frames(alice);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(hash, {{present - 1000, present}}));
    std::vector<Data> again = data(until(alice, present));
    ASSERT_FALSE(again.empty()) << "the partner was not served again";
    EXPECT_EQ(present, again.back().end);
    // Its ranges are used up: the slot waits for her next request, at her priority.
    UserMeta u = user(LOOPBACK_IP, 0, 1, "");
    std::vector<UploadSlot*> all;
    pool.slots(all);
    auto waits = std::find_if(all.begin(), all.end(), [&](UploadSlot* s) { return s->awaits(&u); });
    ASSERT_NE(all.end(), waits);
    EXPECT_EQ(UploadSlot::PARTNER_PRIORITY, (*waits)->priority());

    partner.reset();
    d->release();
    theDLPool.removeAll();
    theTransferGateway.shareList.clearFiles();
}

// A shared file deleted before anybody asked for it: the first request finds it gone, and it
// leaves the shared files then, so that it is neither offered nor published again.
TEST_F(UploadPoolTest, ASharedFileGoneFromDiskLeavesTheSharedFilesAtTheFirstRequest) {
    std::string f = share("gone.bin", 0x48, 600000);
    ASSERT_EQ(0, unlink((dir.path + "/gone.bin").c_str()));
    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 1000}}));
    std::vector<Frame> got = upTo(alice, Peer::OP_NO_SUCH_FILE);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Peer::OP_NO_SUCH_FILE, got.back().op);
    EXPECT_TRUE(data(got).empty());
    EXPECT_EQ(nullptr, theTransferGateway.sharedList.findByHash(raw(f)));
}

TEST_F(UploadPoolTest, AFileThatChangesOnDiskIsNeverSentUnderItsOldHash) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        bool hashedAgain;
    };
    // A later time than the record's, whatever the clock's grain.
    auto later = [](const std::string& path) {
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        struct utimbuf t = {st.st_atime, st.st_mtime + 100};
        ASSERT_EQ(0, utime(path.c_str(), &t));
    };
    const Case cases[] = {
        {"overwritten",
         [&](const std::string& path) {
             writeText(path, std::string(BIG, 'X'));
             later(path);
         },
         true},
        {"truncated",
         [&](const std::string& path) {
             ASSERT_EQ(0, truncate(path.c_str(), BIG / 2));
             later(path);
         },
         true},
        {"removed", [](const std::string& path) { ASSERT_EQ(0, unlink(path.c_str())); }, false},
    };
    theImportMaster.registerImporters();
    theTransferGateway.shareList.setDirectories({i4_string(dir.path.c_str())});
    SharingQueue messages;
    uint8_t seed = 0x50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::string(c.what) + ".bin";
        std::string f = share(name.c_str(), ++seed, BIG);
        Client& alice = peer(c.what, seed);
        alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, BIG}}));
        std::vector<Frame> got = until(alice, 20000);
        ASSERT_FALSE(data(got).empty());
        c.change(dir.path + "/" + name);
        std::vector<Frame> after = upTo(alice, Peer::OP_NO_SUCH_FILE);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(Peer::OP_NO_SUCH_FILE, after.back().op) << "the peer is told at once";
        EXPECT_EQ(f, after.back().body);
        got.insert(got.end(), after.begin(), after.end());
        for (const Data& x : data(got))
            ASSERT_BYTES_EQ(contents[seed].substr(x.start, x.bytes.size()), x.bytes)
                << "the block at " << x.start;
        EXPECT_EQ(nullptr, theTransferGateway.sharedList.findByHash(raw(f)));
        // Asked again: refused until the file is shared under the hash of what it holds.
        alice.sendFrame(Peer::OP_REQUEST_RANGES, request(f, {{0, 100}}));
        after = collect(alice, EVENT_WAIT_MS, true, [](const std::vector<Frame>& fs) {
            return fs.back().op == Peer::OP_NO_SUCH_FILE || fs.back().op == Peer::OP_OUT_OF_PARTS;
        });
        ASSERT_FALSE(after.empty());
        EXPECT_TRUE(data(after).empty());

        // Shared anew under the hash of what the file holds now, when it is still there.
        auto sharedAgain = [&]() -> FileMeta* {
            messages.run();
            for (FileMeta* m : LLView<FileMeta>(theTransferGateway.sharedList.getList()))
                if (name == m->getName()) return m;
            return nullptr;
        };
        FileMeta* again = sharedAgain();
        if (c.hashedAgain) waitUntil([&] { return (again = sharedAgain()) != nullptr; });
        EXPECT_EQ(c.hashedAgain, again != nullptr);
        if (again) {
            EXPECT_NE(f, std::string((const char*)again->getFileHash(), 16));
        }
        // Asked while the file was hashed again, the peer was told out of parts and waits in
        // the queue, which is served once the pass is over: the slot it is granted then,
        // however late the pass ends, is freed with the one granted for a refused request,
        // for the next case.
        ASSERT_TRUE(waitUntil([] { return theHashThread.getState() == Thread::NOT_RUNNING; }));
        EXPECT_TRUE(passesUntil([&] { return placeOf(seed) <= 0; })) << placeOf(seed);
        std::vector<UploadSlot*> slots;
        pool.slots(slots);
        for (UploadSlot* s : slots) s->releasePending();
    }
    theHashThread.stop();
    theTransferGateway.shareList.setDirectories({});
    theTransferGateway.knownList.deleteAll();
}

}  // namespace

TEST_F(UploadPoolTest, APeerToldOutOfPartsForARangeNotInYetIsGrantedASlotAgain) {
    const uint32_t size = 600000, crumb = (uint32_t)FileParts::CRUMB_SIZE;
    SharingQueue messages;
    std::vector<uint8_t> bytes = randomBytes(size, 9);
    std::string root = dir.path + "/a";
    std::string incoming = downloadDirs(root);
    theTransferGateway.shareList.setDirectories({i4_string(incoming.c_str())});
    std::unique_ptr<FileMeta> record(recordOf(bytes, "half.bin", root));
    // The first crumb is in and checked, which shares the file; the last is not.
    Download* d = startPartial(record.get(), bytes, crumb);
    ASSERT_NE(nullptr, d);
    std::string hash((const char*)record->getFileHash(), 16);
    messages.run();
    ASSERT_NE(nullptr, theTransferGateway.sharedList.findByHash(record->getFileHash()));

    Client& alice = peer("alice", 1);
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(hash, {{size - 1000, size}}));
    // Granted, the range cannot be read: out of parts. Told that, she waits for a slot,
    // and the one free reaches her.
    int grants = 0;
    std::vector<Frame> got = collect(alice, EVENT_WAIT_MS, true, [&](const std::vector<Frame>& fs) {
        return fs.back().op == Peer::OP_SLOT_GRANTED && ++grants == 2;
    });
    std::vector<uint8_t> seen = ops(got);
    ASSERT_EQ(2, grants) << "frames: " << ::testing::PrintToString(seen);
    EXPECT_EQ(Peer::OP_SLOT_GRANTED, seen.front());
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), Peer::OP_OUT_OF_PARTS));
    EXPECT_TRUE(data(got).empty());
    alice.sendFrame(Peer::OP_REQUEST_RANGES, request(hash, {{0, 1000}}));
    std::vector<Data> served = data(until(alice, 1000));
    ASSERT_FALSE(served.empty());
    std::string in;
    for (const Data& x : served) in += x.bytes;
    EXPECT_BYTES_EQ(std::string(bytes.begin(), bytes.begin() + 1000), in);
    d->release();
    theDLPool.removeAll();
    theTransferGateway.shareList.clearFiles();
    theTransferGateway.shareList.setDirectories({});
}
