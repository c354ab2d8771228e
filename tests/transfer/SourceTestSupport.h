// Helpers of the source tests: a real download of a made-up file in a temporary directory,
// peers that are never connected and keep what the client would send them, and a still
// clock for the list of asked sources.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "DownloadTestSupport.h"
#include "PeerTestSupport.h"
#include "i4min/threads/linux/i4_test_clock.h"
#include "meta/FileParts.h"
#include "meta/MetaTag.h"
#include "net/TCPPacket.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/download/PartialFile.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/FileSourceState.h"
#include "transfer/source/PartnerManager.h"
#include "transfer/source/PeerSourceMaker.h"
#include "transfer/source/SourceList.h"
#include "util/BoolArray.h"
#include "util/LLView.h"

namespace sourcetest {

const uint32_t CRUMB = (uint32_t)FileParts::CRUMB_SIZE;

// A peer at 10.0.0.seed:4662 that has said hello (its record holds a name, "pr" and the
// trailer flag; its own level stays 0, so it is asked for file status only above a part);
// what is sent to it stays in its queue until sent() takes it.
struct TestPeer : Peer {
    TestPeer(uint8_t seed, int pr, int trailerValid)
        : Peer(0x0000000Au | (uint32_t)seed << 24, 4662, false) {
        UserMeta* u = getUser();
        memcpy(u->hash, peertest::raw(peertest::hashOf(seed)), 16);
        u->setName(("peer" + std::to_string(seed)).c_str());
        int32_t level = pr;
        u->setTag("pr", &level, MetaTag::INT);
        u->trailerValid = trailerValid;
        // As the connection pool holds it while it is listed.
        addRef("pool");
    }
    // The receive rate its source reports while transferring, in bytes per ms.
    void setRate(double bytesPerMs) { receiveAvg = bytesPerMs; }
    // The opcodes queued since the last call, in order; -1 stands for a close.
    std::vector<int> sent() {
        std::vector<int> ops;
        while (TCPPacket* p = (TCPPacket*)sendQueue.removeAt(0)) {
            ops.push_back(p->isClose() ? -1 : p->bytes()[5]);
            delete p;
        }
        return ops;
    }
    // The same without the requests for hash sets (81, 105), which a download that lacks them
    // sends on timers of their own.
    std::vector<int> sentBesidesHashAsks() {
        std::vector<int> ops;
        for (int op : sent())
            if (op != OP_PART_HASH_REQUEST && op != OP_CRUMB_HASH_REQUEST) ops.push_back(op);
        return ops;
    }
    // The frames queued since the last call, each as its opcode and the 16 bytes after it
    // (the file hash of a frame about a file); a close is left out.
    std::vector<std::pair<int, std::string>> sentAbout() {
        std::vector<std::pair<int, std::string>> frames;
        while (TCPPacket* p = (TCPPacket*)sendQueue.removeAt(0)) {
            if (!p->isClose()) {
                int32_t n = p->getSize() >= 22 ? 16 : (p->getSize() > 6 ? p->getSize() - 6 : 0);
                frames.push_back(
                    {p->bytes()[5], std::string((const char*)p->bytes() + 6, (size_t)n)});
            }
            delete p;
        }
        return frames;
    }
    // The three pairs of the last 71 queued (other frames are dropped).
    bool lastRanges(uint32_t starts[3], uint32_t ends[3]) {
        bool found = false;
        while (TCPPacket* p = (TCPPacket*)sendQueue.removeAt(0)) {
            if (!p->isClose() && p->bytes()[5] == OP_REQUEST_RANGES) {
                const uint8_t* b = p->bytes() + 6 + 16;
                for (int i = 0; i < 3; i++) {
                    memcpy(&starts[i], b + 4 * i, 4);
                    memcpy(&ends[i], b + 12 + 4 * i, 4);
                }
                found = true;
            }
            delete p;
        }
        return found;
    }
};

// A download of a made-up file of `crumbs` crumbs, with the peer sources of the client; its
// file hash is the one given, else C0 C1 ... CF.
struct SourceFixture : ::testing::Test {
    explicit SourceFixture(int crumbs = 5, const uint8_t* fileHash = nullptr)
        : savedMaker(theDLPool.services().sourceMaker) {
        thePartnerManager.clear();
        theDLPool.services().sourceMaker = &thePeerSourceMaker;
        download = new Download;
        download->addRef();
        FileMeta record;
        record.setName("file.bin");
        record.setFileSize(crumbs * CRUMB);
        uint8_t hash[16];
        for (int i = 0; i < 16; i++) hash[i] = fileHash ? fileHash[i] : (uint8_t)(0xC0 + i);
        record.setFileHash(hash);
        EXPECT_TRUE(download->startNew(&record));
    }
    ~SourceFixture() override {
        download->release();
        thePartnerManager.clear();
        theDLPool.services().sourceMaker = savedMaker;
        theSourceList.clear();
        dirs.posted.drain();
    }
    TestPeer* peer(uint8_t seed, int pr = 1, int trailerValid = 1) {
        peers.emplace_back(new TestPeer(seed, pr, trailerValid));
        return peers.back().get();
    }
    // A source of the download, not in its list, with the connection given.
    std::unique_ptr<FileSource> source(TestPeer* c) {
        std::unique_ptr<FileSource> s(new FileSource(c->getUser(), download, c));
        c->sent();
        return s;
    }
    // The download's crumb weights, crumb by crumb.
    std::vector<int> weights() {
        std::vector<int> w;
        for (int c = 0; c < download->crumbCount(); c++)
            w.push_back(download->getProgress().getWeight(c));
        return w;
    }
    int freedSlots() {
        int n = 0;
        for (int id : dirs.posted.drain())
            if (id == MSG_FREED_CONNECTION) n++;
        return n;
    }

    i4_test_clock clock;
    TransferDirs dirs;
    peertest::RecordedConnects connects;
    SourceMaker* savedMaker;
    Download* download = nullptr;
    // Made before the sources that use them, so they outlive those.
    std::vector<std::unique_ptr<TestPeer>> peers;
};

// The download's source for the peer's user, or null.
inline FileSourceInterface* sourceOf(Download* d, Peer* c) {
    for (FileSourceInterface* s : LLView<FileSourceInterface>(d->getSources()))
        if (s->isSameUser(c->getUser())) return s;
    return nullptr;
}

// The bytes the download misses that its crumb map does not list and no source holds asked:
// nobody will ever be given them. "" when there are none.
inline std::string unlistedGaps(Download* d) {
    std::vector<Gap> handed;
    DLProgress& map = d->getProgress();
    for (int c = 0; c < map.crumbCount(); c++)
        for (const Gap& g : map.crumbGaps(c)) handed.push_back(g);
    for (FileSourceInterface* s : LLView<FileSourceInterface>(d->getSources())) {
        uint32_t starts[3], ends[3];
        s->getRequests(starts, ends);
        for (int i = 0; i < 3; i++)
            if (ends[i]) handed.push_back(Gap{starts[i], ends[i]});
    }
    std::string out;
    for (const Gap& gap : d->getPartialFile()->snapshot()) {
        std::vector<Gap> left{gap};
        for (const Gap& h : handed) {
            std::vector<Gap> rest;
            for (const Gap& l : left) {
                if (h.end <= l.start || h.start >= l.end) {
                    rest.push_back(l);
                    continue;
                }
                if (l.start < h.start) rest.push_back(Gap{l.start, h.start});
                if (h.end < l.end) rest.push_back(Gap{h.end, l.end});
            }
            left.swap(rest);
        }
        for (const Gap& l : left)
            out += "[" + std::to_string(l.start) + "," + std::to_string(l.end) + ") ";
    }
    return out;
}

// The crumbs not yet verified whose weight is not the sum of the weights of the peer sources
// holding them, "crumb: weight != sum; ...", or "".
inline std::string weightsOff(Download* d) {
    std::string out;
    DLProgress& map = d->getProgress();
    for (int c = 0; c < map.crumbCount(); c++) {
        int weight = map.getWeight(c);
        if (weight == -1) continue;
        int sum = 0;
        for (FileSourceInterface* s : LLView<FileSourceInterface>(d->getSources())) {
            FileSource* peer = dynamic_cast<FileSource*>(s);
            if (peer && peer->getCrumbs().get((uint32_t)c)) sum += peer->getState()->getWeight();
        }
        if (weight != sum)
            out += std::to_string(c) + ": " + std::to_string(weight) +
                   " != " + std::to_string(sum) + "; ";
    }
    return out;
}

inline BoolArray bits(std::initializer_list<int> set, int count) {
    BoolArray b((uint32_t)count);
    b.fill(0);
    for (int i : set) b.set((uint32_t)i, 1);
    return b;
}

}  // namespace sourcetest
