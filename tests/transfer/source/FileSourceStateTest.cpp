/*
 * Drives the source states of a download through single events and timer ticks and checks what
 * follows each one. The table test builds a peer and a FileSource on the fixture's download for
 * each Row, installs the row's starting state, runs one event, and compares the answer, the
 * status, the opcodes sent, the change in theSourceList's count, the change in the peer's
 * reference count and the slots freed. The silent-source test puts two sources on one download and
 * follows the last three ranges from a source that stays silent to one that had nothing left to
 * ask. Two status tests tick in whole seconds to just past a re-ask limit. The table and
 * silent-source cases clear the global partner manager and source list first, because both outlive
 * a case.
 */
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../SourceTestSupport.h"
#include "transfer/source/FSS_AskingPartner.h"
#include "transfer/source/FSS_BadSource.h"
#include "transfer/source/FSS_Gone.h"
#include "transfer/source/FSS_NoNeededParts.h"
#include "transfer/source/FSS_OnQueue.h"
#include "transfer/source/FSS_Partner.h"
#include "transfer/source/FSS_TestPartner.h"
#include "transfer/source/FSS_Transfering.h"
#include "transfer/source/FSS_TransferingAskingPartner.h"
#include "transfer/source/FSS_Unasked.h"
#include "transfer/source/FSS_WaitForChunks.h"
#include "transfer/source/FSS_WaitForChunksBQ.h"
#include "transfer/source/FSS_WaitForConnection.h"
#include "transfer/source/SourceListEntry.h"

using namespace sourcetest;

namespace {

// Status numbers as getStatus() reports them. Each row's expected status is one of these, so a row
// reads as "from this state, this event, then that status".
enum { U = 0, WC = 1, BQ = 2, Q = 3, WCH = 4, T = 5, BAD = 6, GONE = 7, NN = 8, AP = 9, P = 10 };
// Short aliases for the peer opcodes a row can expect in c->sent(), so that each packet list fits
// on one line.
enum {
    OP71 = Peer::OP_REQUEST_RANGES,
    OP79 = Peer::OP_FILE_STATUS_REQUEST,
    OP84 = Peer::OP_UPLOAD_REQUEST,
    OP88 = Peer::OP_FILE_NAME_REQUEST,
    OP101 = Peer::OP_PARTNER_REQUEST
};

// What every event and check gets: the source under test, the peer it was built on, and the
// fixture, which gives access to the connects it recorded and to its download.
struct World {
    FileSource* s;
    TestPeer* c;
    SourceFixture* f;
};

// One case: a source put in a state (with its connection unless `alone`), one event, then
// what must follow.
struct Row {
    // Rows are brace-initialised by position, so the order of these members is part of every row
    // below. The status, packet, count and reference fields are compared after the event; the
    // fields from answer on have defaults.
    const char* what;
    // Builds the starting state for the source. It runs only after the source exists and has its
    // crumbs, and its result is handed straight to setState.
    std::function<FileSourceState*(FileSource*)> start;
    std::function<bool(World&)> event;  // its answer, where the event has one
    // Compared with getStatus() after the event.
    int status;
    // Opcodes the event sent, in order. The loop drains c->sent() just before the event, so only
    // the event's own packets count.
    std::vector<int> packets;
    // Change in theSourceList.count() across the event. For example, an askForUpload inside the
    // event adds 1 here.
    int askedDelta;
    // Change in the peer's refCount() across the event. It is -1 where the source lets go of its
    // connection and +1 where it takes one.
    int refDelta;
    // What freedSlots() returns after the event. The loop calls it once beforehand, so earlier
    // frees are not counted.
    int freedSlots;
    bool answer = true;
    bool alone = false;    // the source has no connection
    int trailerValid = 1;  // of the peer
    int pr = 1;            // of the peer
    // Extra checks run after the common ones, for effects no column covers, such as partner slots,
    // cool-downs or dialled ports.
    std::function<void(World&)> check = nullptr;
};

// A factory for the common case where the starting state needs nothing but its source.
template <class S>
std::function<FileSourceState*(FileSource*)> in() {
    return [](FileSource* s) { return new S(s); };
}

// An event that advances the source's clock by ms in a single call and returns tick's answer.
// Probing each limit at exactly N and at N+1 pins the comparison to "more than N".
std::function<bool(World&)> tick(int ms) {
    return [ms](World& w) { return w.s->tick(ms); };
}

struct FileSourceStateTable : SourceFixture {};

TEST_F(FileSourceStateTable, EventsMoveStatesAsTheTableSays) {
    // The wait after which a gone source with five retries is given up. The two rows that use it
    // sit one millisecond either side of it.
    const int GONE5 = 47775744;
    std::vector<Row> rows = {
        // Timer limits, just at and just past each.
        {"waiting for a connection 240,000 ms",
         in<FSS_WaitForConnection>(),
         tick(240000),
         WC,
         {},
         0,
         0,
         0,
         true,
         true},
        {"waiting for a connection 240,001 ms",
         in<FSS_WaitForConnection>(),
         tick(240001),
         GONE,
         {},
         0,
         0,
         0,
         true,
         true},
        {"queued 900,000 ms", in<FSS_OnQueue>(), tick(900000), Q, {}, 0, 0, 0, true, false, 0},
        {"queued 900,001 ms without a valid trailer",
         in<FSS_OnQueue>(),
         tick(900001),
         U,
         {},
         0,
         -1,
         0,
         true,
         false,
         0},
        {"queued 900,001 ms after asking: asks again when it next tries",
         in<FSS_OnQueue>(),
         [](World& w) {
             // Records this peer as asked lately for this very file. Compare the row "unasked,
             // asked lately: straight to the queue": there an ask alone skips the connect, while
             // here, after the queue timeout, the source still dials one port.
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->tick(900001);
             // With no connection, tryConnect has to dial instead of reusing the test peer.
             w.s->setConnection(nullptr);
             return w.s->tryConnect();
         },
         WC,
         {},
         0,
         -1,
         0,
         true,
         false,
         0,
         1,
         [](World& w) { EXPECT_EQ(1u, w.f->connects.ports.size()); }},
        {"queued 900,001 ms with a valid trailer", in<FSS_OnQueue>(), tick(900001), Q, {}, 0, 0, 0},
        // The peer closes its own connection once its upload to us is done; a request sent
        // just then is never read, and nothing else would bring the two together.
        {"queued, the connection closed before a place was told: asked again 5 s later",
         in<FSS_OnQueue>(),
         [](World& w) {
             // Sent, but the connection closes before any queue place comes back. REASK_MS alone
             // keeps it queued; the next millisecond moves it on.
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->connectionLost(w.c);
             w.s->tick(FSS_OnQueue::REASK_MS);
             EXPECT_EQ(Q, w.s->getStatus());
             return w.s->tick(1);
         },
         U,
         {},
         0,
         0,
         0},
        {"queued, the connection closed after a place was told: waits",
         in<FSS_OnQueue>(),
         [](World& w) {
             // A place told drops the connection reference (refDelta -1, as in "queued and told
             // its place"). The later loss and a tick one past LIMIT_MS still leave it queued,
             // since the peer has a valid trailer by default.
             w.s->placeInQueue(w.c, 7);
             w.s->connectionLost(w.c);
             return w.s->tick(FSS_OnQueue::LIMIT_MS + 1);
         },
         Q,
         {},
         0,
         -1,
         0},
        {"queued, closed before a place again and again: waits as for an untrusted peer",
         in<FSS_OnQueue>(),
         [](World& w) {
             // MAX_UNANSWERED unanswered asks make the short REASK_MS wait no longer apply. The
             // source is still queued one millisecond past it, and it leaves the queue on a
             // further LIMIT_MS tick.
             for (int i = 0; i < FSS_OnQueue::MAX_UNANSWERED; i++) w.s->noteUnansweredAsk();
             w.s->connectionLost(w.c);
             w.s->tick(FSS_OnQueue::REASK_MS + 1);
             EXPECT_EQ(Q, w.s->getStatus());
             return w.s->tick(FSS_OnQueue::LIMIT_MS);
         },
         U,
         {},
         0,
         0,
         0},

        {"queued 43,200,001 ms with a valid trailer",
         in<FSS_OnQueue>(),
         tick(43200001),
         U,
         {},
         0,
         -1,
         0},
        {"transferring idle 360,000 ms", in<FSS_Transfering>(), tick(360000), T, {}, 0, 0, 0},
        {"transferring idle 360,001 ms", in<FSS_Transfering>(), tick(360001), U, {}, 0, -1, 0},
        {"transferring idle 360,001 ms, asked for an upload lately",
         in<FSS_Transfering>(),
         [](World& w) {
             // No c->sent() drain follows this ask, unlike the rows that ask and then drain. The
             // expected {OP84} therefore counts whatever askForUpload wrote as well as anything
             // the timeout sent.
             theSourceList.askForUpload(w.c, w.f->download->getFileId());
             return w.s->tick(360001);
         },
         U,
         {OP84},
         0,
         -1,
         0},
        {"partner asked while transferring, 60,000 ms",
         [](FileSource* s) { return new FSS_TransferingAskingPartner(s, 0); },
         tick(60000),
         T,
         {},
         0,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_EQ(w.s, thePartnerManager.slot(0)); }},
        {"partner asked while transferring, 60,001 ms",
         [](FileSource* s) { return new FSS_TransferingAskingPartner(s, 0); },
         tick(60001),
         T,
         {},
         0,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) {
             // Past 60,000 ms the partner request has run out. Slot 0 is freed and a cool-down of
             // 1 is set, but the transfer itself goes on (status T).
             EXPECT_EQ(nullptr, thePartnerManager.slot(0));
             EXPECT_EQ(1, w.s->getCoolDown());
         }},
        {"asking a connected peer for partnership 60,001 ms",
         in<FSS_AskingPartner>(),
         tick(60001),
         U,
         {},
         0,
         -1,
         0},
        {"asking for partnership without a connection 240,000 ms",
         in<FSS_AskingPartner>(),
         tick(240000),
         AP,
         {},
         0,
         0,
         0,
         true,
         true},
        {"asking for partnership without a connection 240,001 ms",
         in<FSS_AskingPartner>(),
         tick(240001),
         GONE,
         {},
         0,
         0,
         0,
         true,
         true},
        {"partner trial 60,000 ms", in<FSS_TestPartner>(), tick(60000), P, {}, 0, 0, 0},
        {"partner trial 60,001 ms with room: a lasting partner",
         in<FSS_TestPartner>(),
         tick(60001),
         P,
         {},
         0,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) {
             // A trial that passed with room left takes slot 0 for good, and its connection is
             // kept.
             EXPECT_EQ(w.s, thePartnerManager.slot(0));
             EXPECT_TRUE(w.c->isKept());
         }},
        {"gone 600,000 ms", in<FSS_Gone>(), tick(600000), GONE, {}, 0, 0, 0},
        {"gone 600,001 ms",
         in<FSS_Gone>(),
         tick(600001),
         U,
         {},
         0,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_EQ(1, w.s->getRetries()); }},
        {"gone after five retries, at its limit",
         [](FileSource* s) {
             // The retries are set before the state is built. This gives GONE5 as the limit, where
             // the row "gone 600,001 ms" with no retries leaves at 600,001.
             s->setRetries(5);
             return new FSS_Gone(s);
         },
         tick(GONE5),
         GONE,
         {},
         0,
         0,
         0},
        {"gone after five retries, past its limit",
         [](FileSource* s) {
             s->setRetries(5);
             return new FSS_Gone(s);
         },
         tick(GONE5 + 1),
         BAD,
         {},
         0,
         0,
         0},
        {"a bad source", in<FSS_BadSource>(), tick(1), BAD, {}, 0, 0, 0, false},
        // Given up, a source stays so whatever its peer does until the tick drops it.
        {"a bad source, a new connection of its peer",
         in<FSS_BadSource>(),
         [](World& w) {
             // The source's own connection is dropped first, so that newPeer is a fresh arrival.
             // OP88 still goes out, yet openSlot answers false and the source stays bad.
             w.s->setConnection(nullptr);
             w.s->newPeer(w.c);
             return w.s->openSlot(w.c);
         },
         BAD,
         {OP88},
         0,
         0,
         0,
         false},
        {"a bad source, a failed connect to its address",
         in<FSS_BadSource>(),
         [](World& w) {
             // A connect failure at the source's own address neither moves a bad source nor is
             // acknowledged (answer false).
             UserMeta* u = w.s->getUserMeta();
             return w.s->connectFailed(u->ip, u->port);
         },
         BAD,
         {},
         0,
         0,
         0,
         false},
        {"a bad source, the peer asks for partnership",
         in<FSS_BadSource>(),
         [](World& w) { return w.s->gotPartnerRequest(w.c); },
         BAD,
         {},
         0,
         0,
         0,
         false},
        {"a bad source asked to ask a level-1 peer",
         in<FSS_BadSource>(),
         [](World& w) {
             // Unlike a transferring source, a bad one sends no OP101 and takes no partner slot.
             w.s->askPartner();
             return true;
         },
         BAD,
         {},
         0,
         0,
         0},
        {"no needed parts while the status is fresh",
         in<FSS_NoNeededParts>(),
         [](World& w) {
             // A status over five crumbs with none set. The row checks that 900,000 ms later the
             // status still counts as fresh, and the next row checks that 900,001 makes it stale
             // (U).
             BoolArray none = bits({}, 5);
             w.s->gotFileStatus(w.c, &none);
             return w.s->tick(900000);
         },
         NN,
         {},
         0,
         0,
         0},
        {"no needed parts once the status is stale",
         in<FSS_NoNeededParts>(),
         [](World& w) {
             BoolArray none = bits({}, 5);
             w.s->gotFileStatus(w.c, &none);
             return w.s->tick(900001);
         },
         U,
         {},
         0,
         0,
         0},

        // Connecting and asking.
        {"unasked connects",
         in<FSS_Unasked>(),
         [](World& w) { return w.s->tryConnect(); },
         WC,
         {},
         0,
         0,
         0,
         true,
         true,
         1,
         1,
         [](World& w) { EXPECT_EQ(1u, w.f->connects.ports.size()); }},
        {"unasked, asked lately: straight to the queue",
         in<FSS_Unasked>(),
         [](World& w) {
             // The ask is recorded for this file's hash and its packet drained. Without a
             // connection, the source treats the peer as already asked, goes to Q and dials
             // nothing.
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->setConnection(nullptr);
             return w.s->tryConnect();
         },
         Q,
         {},
         1,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_TRUE(w.f->connects.ports.empty()); }},
        {"unasked, its peer asked lately for another file: connects to ask for this one",
         in<FSS_Unasked>(),
         [](World& w) {
             // An ask for a different hash does not count for this file. The source dials as if
             // unasked, though the ask still raises the list's count by 1.
             uint8_t other[16] = {0x0F};
             theSourceList.askForUpload(w.c, other);
             w.c->sent();
             return w.s->tryConnect();
         },
         WC,
         {},
         1,
         0,
         0,
         true,
         true,
         1,
         1,
         [](World& w) { EXPECT_EQ(1u, w.f->connects.ports.size()); }},
        {"unasked told its queue place, its file asked lately",
         in<FSS_Unasked>(),
         [](World& w) {
             // A rank that arrives after an ask for this file puts the source in the queue with
             // rank 7 and takes a peer reference (+1).
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->placeInQueue(w.c, 7);
             return true;
         },
         Q,
         {},
         1,
         1,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_EQ(7, w.s->getQueueRank()); }},
        {"unasked told a queue place, another file asked lately: a rank names no file, so it "
         "holds no place for this one",
         in<FSS_Unasked>(),
         [](World& w) {
             // The same rank, after an ask for another file, leaves the source unasked and takes
             // no reference.
             uint8_t other[16] = {0x0F};
             theSourceList.askForUpload(w.c, other);
             w.c->sent();
             w.s->placeInQueue(w.c, 7);
             return true;
         },
         U,
         {},
         1,
         0,
         0,
         true,
         false},
        {"a connection of a one-part file's peer: assumed complete, asked for an upload",
         in<FSS_WaitForConnection>(),
         [](World& w) {
             // The fixture's default file has one part, so no status is asked for. The source
             // names the file (OP88) and asks for an upload (OP84) at once, recording the ask (+1)
             // and holding the peer (+1).
             w.s->setConnection(nullptr);
             w.s->newPeer(w.c);
             return true;
         },
         Q,
         {OP88, OP84},
         1,
         1,
         0},
        {"queued, a new connection of the peer asked lately: asked again for the file",
         in<FSS_OnQueue>(),
         [](World& w) {
             // The ask is already recorded and its packet drained. The reconnect still sends both
             // packets and records another ask (+1), so a reconnect always asks again.
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->setConnection(nullptr);
             w.s->newPeer(w.c);
             return true;
         },
         Q,
         {OP88, OP84},
         1,
         1,
         0,
         true,
         true},
        {"a refused callback",
         in<FSS_WaitForConnection>(),
         [](World& w) {
             // A refused callback through the server gives the source up outright (BAD).
             UserMeta* u = w.s->getUserMeta();
             return w.s->callbackFailed(u->serverIp, u->ip);
         },
         BAD,
         {},
         0,
         0,
         0,
         true,
         true},
        {"status with a needed crumb: upload request",
         in<FSS_WaitForChunksBQ>(),
         [](World& w) {
             // Crumb 1 of five is set, and the fixture's download lacks it. That leads to an
             // upload request and a recorded ask.
             BoolArray some = bits({1}, 5);
             return w.s->gotFileStatus(w.c, &some);
         },
         Q,
         {OP84},
         1,
         0,
         0},
        {"status with nothing needed",
         in<FSS_WaitForChunksBQ>(),
         [](World& w) {
             // Nothing is needed, so the source goes to NN and lets go of the connection (-1).
             BoolArray none = bits({}, 5);
             return w.s->gotFileStatus(w.c, &none);
         },
         NN,
         {},
         0,
         -1,
         0},
        {"no such file before asking",
         in<FSS_WaitForChunksBQ>(),
         [](World& w) { return w.s->noFile(w.c); },
         BAD,
         {},
         0,
         -1,
         0},
        {"queued and told its place: the connection goes",
         in<FSS_OnQueue>(),
         [](World& w) {
             // Once a place is told there is nothing more to say on the connection, so its
             // reference is released (-1).
             w.s->placeInQueue(w.c, 3);
             return true;
         },
         Q,
         {},
         0,
         -1,
         0},
        {"queued, paused",
         in<FSS_OnQueue>(),
         [](World& w) {
             // Pausing a queued source drops it back to U and releases the peer, even though it
             // had been asked lately.
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->pause();
             return true;
         },
         U,
         {},
         0,
         -1,
         0},
        {"queued, granted a slot",
         in<FSS_OnQueue>(),
         [](World& w) { return w.s->openSlot(w.c); },
         T,
         {OP71},
         0,
         0,
         0},

        // Transferring.
        {"transferring, told it is queued",
         in<FSS_Transfering>(),
         [](World& w) { return w.s->queued(w.c); },
         Q,
         {},
         0,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) {
             // getRequests fills three start/end pairs. A zero end marks an unused pair, so all
             // three ends being zero means no range is held.
             uint32_t s[3], e[3];
             w.s->getRequests(s, e);
             EXPECT_EQ(0u, e[0] | e[1] | e[2]) << "queued keeps no ranges";
         }},
        {"transferring, no such file",
         in<FSS_Transfering>(),
         [](World& w) { return w.s->noFile(w.c); },
         BAD,
         {},
         0,
         0,
         1},
        {"transferring, paused",
         in<FSS_Transfering>(),
         [](World& w) {
             // Pausing while transferring frees the upload slot (freedSlots 1) but keeps the
             // reference count unchanged, unlike pausing while queued.
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->pause();
             return true;
         },
         U,
         {},
         0,
         0,
         1},
        {"transferring, cancelled",
         in<FSS_Transfering>(),
         [](World& w) {
             // A cancel ends the source as bad and frees its slot.
             w.s->cancel();
             return true;
         },
         BAD,
         {},
         0,
         0,
         1},
        {"transferring, connection lost",
         in<FSS_Transfering>(),
         [](World& w) {
             // A lost connection sends a transferring source to GONE. Its reference goes (-1) and
             // getConnection() becomes null.
             theSourceList.askForUpload(w.c, w.s->getFileHash());
             w.c->sent();
             w.s->connectionLost(w.c);
             return true;
         },
         GONE,
         {},
         0,
         -1,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_EQ(nullptr, w.s->getConnection()); }},
        {"transferring, a failed connect elsewhere",
         in<FSS_Transfering>(),
         [](World& w) {
             // A failed connect to the peer's address while the source already transfers is
             // ignored (answer false, still T).
             UserMeta* u = w.s->getUserMeta();
             return w.s->connectFailed(u->ip, u->port);
         },
         T,
         {},
         0,
         0,
         0,
         false},
        {"transferring, asked to ask a level-1 peer",
         in<FSS_Transfering>(),
         [](World& w) {
             // With the peer's pr at 1 (the default), the partner request OP101 goes out and the
             // source takes slot 0.
             w.s->askPartner();
             return true;
         },
         T,
         {OP101},
         0,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_EQ(w.s, thePartnerManager.slot(0)); }},
        {"transferring, asked to ask a level-0 peer",
         in<FSS_Transfering>(),
         [](World& w) {
             // The next row sets pr to 0. With that, no request is sent and only a cool-down of 1
             // is set.
             w.s->askPartner();
             return true;
         },
         T,
         {},
         0,
         0,
         0,
         true,
         false,
         1,
         0,
         [](World& w) { EXPECT_EQ(1, w.s->getCoolDown()); }},
        {"partner asked while transferring, then queued: asks again",
         [](FileSource* s) { return new FSS_TransferingAskingPartner(s, 0); },
         [](World& w) { return w.s->queued(w.c); },
         AP,
         {OP101},
         0,
         0,
         0},
        {"partner asked while transferring, accepted",
         [](FileSource* s) { return new FSS_TransferingAskingPartner(s, 0); },
         [](World& w) { return w.s->partnerAccepted(w.c); },
         P,
         {},
         0,
         0,
         0},
        {"partner asked while transferring, denied",
         [](FileSource* s) { return new FSS_TransferingAskingPartner(s, 0); },
         [](World& w) { return w.s->partnerDenied(w.c); },
         T,
         {},
         0,
         0,
         0},
        {"waiting for chunks, a needed one arrives",
         in<FSS_WaitForChunks>(),
         [](World& w) {
             // Crumb 2 becomes available. The source asks for an upload and, already holding a
             // slot, asks for ranges straight away (OP84, OP71).
             BoolArray some = bits({2}, 5);
             return w.s->gotFileStatus(w.c, &some);
         },
         T,
         {OP84, OP71},
         1,
         0,
         0},
        {"waiting for chunks, none needed: the slot goes to the other downloads",
         in<FSS_WaitForChunks>(),
         [](World& w) {
             // With nothing needed, the slot it held is freed (freedSlots 1) and the connection
             // stays referenced.
             BoolArray none = bits({}, 5);
             return w.s->gotFileStatus(w.c, &none);
         },
         NN,
         {},
         0,
         0,
         1},
        {"waiting for chunks, no such file",
         in<FSS_WaitForChunks>(),
         [](World& w) { return w.s->noFile(w.c); },
         BAD,
         {},
         0,
         0,
         1},

        // Partners, back-off and the rest.
        {"asking for partnership, ended",
         in<FSS_AskingPartner>(),
         [](World& w) {
             // An ended partnership ask returns the source to U, releases the peer and sets a
             // 600,000 ms cool-down.
             w.s->partnerEnded();
             return true;
         },
         U,
         {},
         0,
         -1,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_EQ(600000, w.s->getCoolDown()); }},
        {"asking for partnership, granted a slot",
         in<FSS_AskingPartner>(),
         [](World& w) { return w.s->openSlot(w.c); },
         T,
         {OP101, OP71},
         0,
         0,
         0},
        {"a partner told no such file",
         in<FSS_Partner>(),
         [](World& w) { return w.s->noFile(w.c); },
         P,
         {},
         0,
         0,
         0,
         false},
        {"a partner, ended",
         in<FSS_Partner>(),
         [](World& w) {
             // An ended partnership keeps the transfer going (T) with the same 600,000 ms
             // cool-down.
             w.s->partnerEnded();
             return true;
         },
         T,
         {},
         0,
         0,
         0,
         true,
         false,
         1,
         1,
         [](World& w) { EXPECT_EQ(600000, w.s->getCoolDown()); }},
        {"no needed parts until a range that another source held is given back",
         in<FSS_NoNeededParts>(),
         [](World& w) {
             // Every range of the five crumbs is taken out of the progress, as if another source
             // held them. With nothing left to ask, only a returned range can move this source.
             DLProgress& progress = w.f->download->getProgress();
             BoolArray all = bits({0, 1, 2, 3, 4}, 5);
             std::vector<std::pair<uint32_t, uint32_t>> held;
             uint32_t start, end;
             while (progress.nextRange(&all, start, end, 0)) held.push_back({start, end});
             // Not drained afterwards, so this ask's packet is the expected {OP84}.
             theSourceList.askForUpload(w.c, w.f->download->getFileId());
             // 600,000 + 1 stays below the 900,001 at which an NN status goes stale. So the move
             // to U on the next tick comes from the range given back, not from the clock.
             w.s->tick(600000);
             EXPECT_EQ(NN, w.s->getStatus()) << "every range is asked from the other source";
             EXPECT_FALSE(held.empty());
             progress.refreshGaps(held.back().first, held.back().second);
             return w.s->tick(1);
         },
         U,
         {OP84},
         0,
         0,
         0},
        {"gone, found again",
         in<FSS_Gone>(),
         [](World& w) {
             w.s->refound();
             return true;
         },
         U,
         {},
         0,
         0,
         0},
        {"no needed parts, partnership accepted",
         in<FSS_NoNeededParts>(),
         [](World& w) { return w.s->partnerAccepted(w.c); },
         P,
         {OP71},
         0,
         1,
         0},
        {"unasked, a failed connect to its address",
         in<FSS_Unasked>(),
         [](World& w) {
             UserMeta* u = w.s->getUserMeta();
             return w.s->connectFailed(u->ip, u->port);
         },
         GONE,
         {},
         0,
         0,
         0},
        {"unasked, the peer asks for partnership",
         in<FSS_Unasked>(),
         [](World& w) { return w.s->gotPartnerRequest(w.c); },
         P,
         {OP71},
         0,
         1,
         0},
    };
    // One fresh peer and source per row. Only the globals below carry over between rows, so they
    // are cleared here.
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A slot or a recorded ask left by the previous row would change this row's partner checks
        // and askedDelta.
        thePartnerManager.clear();
        theSourceList.clear();
        connects.ports.clear();
        // pr and trailerValid come from the row, so the level-0 and invalid-trailer cases need no
        // fixture of their own.
        TestPeer* c = peer(0x21, r.pr, r.trailerValid);
        std::unique_ptr<FileSource> s = source(c);
        // Alone rows model a source that has no peer connection: they get no file status, and
        // their events have to dial or fail.
        if (r.alone) s->setConnection(nullptr);
        // Sources that transfer need crumbs to ask for.
        BoolArray all = bits({0, 1, 2, 3, 4}, 5);
        // All five crumbs are available, so states that transfer have ranges to ask for.
        if (!r.alone) s->gotFileStatus(c, &all);
        s->setState(r.start(s.get()));
        // Drains whatever setting up the state sent, so r.packets sees only the event's packets.
        c->sent();
        // Resets the freed-slot count, so r.freedSlots counts only the event's frees.
        freedSlots();
        // Baselines taken after setup, so the deltas compared below are the event's alone.
        int refs = c->refCount();
        int asked = theSourceList.count();
        World w{s.get(), c, this};
        EXPECT_EQ(r.answer, r.event(w));
        EXPECT_EQ(r.status, s->getStatus());
        EXPECT_EQ(r.packets, c->sent());
        EXPECT_EQ(r.askedDelta, theSourceList.count() - asked);
        EXPECT_EQ(r.refDelta, c->refCount() - refs);
        EXPECT_EQ(r.freedSlots, freedSlots());
        if (r.check) r.check(w);
    }
}

}  // namespace

namespace {

// Collects the source's held ranges, skipping unused pairs (end 0), and sorts them. Comparisons
// then do not depend on which of the three pairs a range landed in.
std::vector<std::pair<uint32_t, uint32_t>> rangesOf(FileSourceInterface* s) {
    uint32_t st[3], en[3];
    s->getRequests(st, en);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < 3; i++)
        if (en[i]) out.push_back({st[i], en[i]});
    std::sort(out.begin(), out.end());
    return out;
}

// A source and the peer it holds, both the download's.
struct Listed {
    // Built by list() and freed by reset() at the end of each case or by the fixture.
    TestPeer* peer;
    std::unique_ptr<FileSource> source;
};

struct SilentSourceTest : SourceFixture {
    // The destructor body runs before the members are destroyed, so each source leaves the
    // download's list before its unique_ptr deletes it.
    ~SilentSourceTest() override {
        for (Listed* l : {&silent, &owner})
            if (l->source) download->getSources()->remove(l->source.get());
    }
    // Builds the peer and the source, puts the source on the download, and gives it all five
    // crumbs, so it can ask for any range left free.
    void list(Listed& l, uint8_t seed) {
        l.peer = peer(seed);
        l.source = source(l.peer);
        download->getSources()->append(l.source.get());
        BoolArray all = bits({0, 1, 2, 3, 4}, 5);
        l.source->gotFileStatus(l.peer, &all);
    }
    // Every range of the crumb map is handed out but `left` of them: what the other sources
    // of a download near its end would have taken.
    void takeAllBut(size_t left) {
        // Drains every range as taken, then returns the first `left` of them. With left 3, exactly
        // three ranges remain for the next source that asks.
        DLProgress& progress = download->getProgress();
        BoolArray all = bits({0, 1, 2, 3, 4}, 5);
        std::vector<std::pair<uint32_t, uint32_t>> taken;
        uint32_t start, end;
        while (progress.nextRange(&all, start, end, 0)) taken.push_back({start, end});
        ASSERT_GE(taken.size(), left);
        for (size_t i = 0; i < left; i++) progress.refreshGaps(taken[i].first, taken[i].second);
    }
    // Ticks every source as the download does, in one-second steps.
    void tickFor(int ms) {
        // Steps of at most 1000 ms. For example, 2500 gives 1000, 1000 and 500. Each step ticks
        // the silent source before the owner, so the owner's tick sees any ranges handed back in
        // that step.
        for (int done = 0; done < ms;) {
            int step = ms - done < 1000 ? ms - done : 1000;
            silent.source->tick(step);
            owner.source->tick(step);
            done += step;
        }
    }

    Listed silent, owner;
};

// A source that holds the last ranges of the download and sends no block for longer than the
// idle limit hands them back to the crumb map, partner or not; a partner stays one (its trial
// counts towards the limit) and rests a while before it asks for ranges again. The owner,
// which found nothing to ask while they were held and went without needed parts, gets back
// to work and is asked for exactly those ranges. A block starts the count again.
TEST_F(SilentSourceTest, ASilentSourceHandsItsRangesBackAndTheOwnerTakesThem) {
    // The silence limit both sources count against. The test checks it at LIMIT and at LIMIT + 1.
    const int LIMIT = FSS_Transfering::IDLE_LIMIT_MS;
    struct Case {
        const char* what;
        std::function<FileSourceState*(FileSource*)> start;
        int after;         // its status once the ranges went back
        int blockAt = -1;  // ms after the start when one block comes, or none
    } cases[] = {
        {"transferring", in<FSS_Transfering>(), U},
        {"asking for partnership while transferring",
         [](FileSource* s) { return new FSS_TransferingAskingPartner(s, 0); }, U},
        {"a partner", in<FSS_Partner>(), P},
        {"a partner on trial", in<FSS_TestPartner>(), P},
        {"a partner that sent a block", in<FSS_Partner>(), P, 200000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        thePartnerManager.clear();
        theSourceList.clear();
        // Resets the crumb map, so each case starts with every range free.
        download->getProgress().init(download->getPartialFile());
        list(silent, 0x71);
        list(owner, 0x72);
        // The silent source, put in its state after this, picks up the three free ranges. The
        // owner, put in its state last, finds none and drops to NN.
        takeAllBut(3);
        silent.source->setState(k.start(silent.source.get()));
        std::vector<std::pair<uint32_t, uint32_t>> held = rangesOf(silent.source.get());
        ASSERT_EQ(3u, held.size());
        owner.source->setState(new FSS_Transfering(owner.source.get()));
        EXPECT_EQ(NN, owner.source->getStatus()) << "nothing left to ask";
        EXPECT_FALSE(download->getProgress().hasRangeFor(owner.source->getAvailability()));

        // Both paths wait a full LIMIT after the last event. In the block case the wait comes
        // after the block at 200,000 ms, so the total is 200,000 + LIMIT without the ranges going
        // back, which shows the block restarted the count.
        int quiet = LIMIT;
        if (k.blockAt >= 0) {
            tickFor(k.blockAt);
            silent.source->blockDone(silent.peer);
            EXPECT_EQ(held, rangesOf(silent.source.get())) << "a block of its first range";
            quiet = LIMIT;
        }
        tickFor(quiet);
        EXPECT_EQ(held, rangesOf(silent.source.get())) << "at the limit";
        EXPECT_EQ(NN, owner.source->getStatus());
        // One millisecond past the limit, the ranges go back to the crumb map.
        tickFor(1);
        EXPECT_TRUE(rangesOf(silent.source.get()).empty()) << "past the limit";
        EXPECT_EQ(k.after, silent.source->getStatus());
        // A partner stays one after handing back its ranges, and the other states lose nothing
        // here.
        EXPECT_EQ(k.after == P, thePartnerManager.isPartner(silent.peer));
        EXPECT_TRUE(download->getProgress().hasRangeFor(owner.source->getAvailability()));
        // A crumb the peer tells of does not make it take them back at once.
        silent.source->gotCrumbAvailable(silent.peer, 0);
        EXPECT_TRUE(rangesOf(silent.source.get()).empty()) << "taken back";

        // The owner's next look finds them; its peer grants it a slot, and it asks for them.
        tickFor(1);
        EXPECT_EQ(U, owner.source->getStatus());
        // The owner is moved to the queue by hand, so that openSlot makes it ask for ranges.
        owner.source->setState(new FSS_OnQueue(owner.source.get()));
        owner.peer->sent();
        EXPECT_TRUE(owner.source->openSlot(owner.peer));
        uint32_t st[3], en[3];
        // lastRanges reports whether the peer got a range request. The owner must now hold exactly
        // the ranges the silent source gave up.
        EXPECT_TRUE(owner.peer->lastRanges(st, en)) << "the owner asked for nothing";
        EXPECT_EQ(held, rangesOf(owner.source.get()));
        if (k.after == P) {
            // The owner lets them go again: the partner asks for them once its rest is over.
            owner.source->setState(new FSS_Unasked(owner.source.get()));
            // Counting the one-millisecond tick after the hand-back, this brings the time since
            // the hand-back to exactly REST_MS. The next millisecond is the first past it.
            tickFor(FSS_Partner::REST_MS - 1);
            EXPECT_TRUE(rangesOf(silent.source.get()).empty()) << "within its rest";
            tickFor(1);
            // Asked of the same peer again, a range may be cut in two (a peer may take the
            // very same range as a repeat): what it asks lies within what it handed back.
            std::vector<std::pair<uint32_t, uint32_t>> again = rangesOf(silent.source.get());
            ASSERT_FALSE(again.empty()) << "after its rest";
            // The earliest range asked again starts where the earliest one handed back did, even
            // where it is cut shorter.
            EXPECT_EQ(held[0].first, again[0].first) << "after its rest";
            for (const auto& r : again) {
                bool within = false;
                for (const auto& h : held) within |= h.first <= r.first && r.second <= h.second;
                EXPECT_TRUE(within) << "after its rest: [" << r.first << ", " << r.second << ")";
            }
        }

        // Both sources leave the download's list before they are freed, so the next case's list()
        // starts on an empty list.
        for (Listed* l : {&silent, &owner}) {
            download->getSources()->remove(l->source.get());
            l->source.reset();
        }
        // Resets the freed-slot count for the next case.
        freedSlots();
    }
}

}  // namespace

namespace {

// More than a part, so that a peer is asked for its file status whatever its level. The
// download lacks its hash sets, which its sources ask for on a timer of their own: the tests of
// status requests leave those out.
struct PartnerStatusTest : SourceFixture {
    // A download of 21 crumbs. This is why the status arrays below are built with 21 entries and
    // crumb 20 is the last.
    PartnerStatusTest() : SourceFixture(21) {}
};

// A partner with nothing asked of it asks for its file status again every STATUS_AGAIN_MS:
// the crumbs its peer gets are told only to the peers that peer uploads to, and a status asked
// before the peer's partial file was shared is answered "no such file". A partner that
// waits for ranges it asked for asks nothing more.
// A source whose peer had nothing needed asks for the peer's status again on the open
// connection: a peer that was downloading the file itself gets more of it, and nothing else
// would tell before the status went stale, fifteen minutes on.
using StatusAgainTest = PartnerStatusTest;

TEST_F(StatusAgainTest, ASourceWithoutNeededPartsAsksForTheStatusAgain) {
    // In whole-second ticks up to AGAIN. For an AGAIN that is a whole number of seconds the loop
    // lands exactly on it, and the tick(1) below is the first millisecond past it.
    const int AGAIN = FSS_NoNeededParts::STATUS_AGAIN_MS;
    TestPeer* c = peer(0x31);
    std::unique_ptr<FileSource> s = source(c);
    BoolArray had(21);
    had.fill(0);
    // A status with no crumb set puts the source in a state where nothing is needed before it
    // enters NN.
    s->gotFileStatus(c, &had);
    s->setState(new FSS_NoNeededParts(s.get()));
    for (int waited = 0; waited < AGAIN; waited += 1000) s->tick(1000);
    // Hash-set asks run on a timer of their own, so they are filtered out here.
    EXPECT_EQ(std::vector<int>{}, c->sentBesidesHashAsks()) << "within " << AGAIN << " ms";
    s->tick(1);
    EXPECT_EQ(std::vector<int>{OP79}, c->sentBesidesHashAsks());
    EXPECT_EQ(NN, s->getStatus());
    BoolArray now(21);
    now.fill(0);
    // Crumb 20 appears in the new status as one the peer got meanwhile.
    now.set(20, 1);
    EXPECT_TRUE(s->gotFileStatus(c, &now));
    EXPECT_EQ(U, s->getStatus()) << "the crumb it got is asked for";
}

TEST_F(PartnerStatusTest, APartnerWithNothingAskedAsksForTheStatusAgain) {
    const int AGAIN = FSS_Partner::STATUS_AGAIN_MS;
    struct Case {
        const char* what;
        std::function<FileSourceState*(FileSource*)> start;
        // A first entry of -1 means no status is given at all. An empty list means a status with
        // no crumb set.
        std::vector<int> crumbs;  // the peer's status before, or none asked (-1)
        std::vector<int> atStart;
        std::vector<int> again;  // sent once AGAIN ms went by without anything asked
    } cases[] = {
        {"a partner whose peer had nothing needed", in<FSS_Partner>(), {}, {}, {OP79}},
        {"a partner on trial told no such file", in<FSS_TestPartner>(), {-1}, {OP79}, {OP79}},
        {"a partner with ranges asked", in<FSS_Partner>(), {3, 4}, {OP71}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        thePartnerManager.clear();
        TestPeer* c = peer(0x31);
        std::unique_ptr<FileSource> s = source(c);
        // Only the -1 case skips the status, so that the trial partner starts with none and asks
        // for it at once.
        bool asked = k.crumbs.empty() || k.crumbs[0] >= 0;
        if (asked) {
            BoolArray had(21);
            had.fill(0);
            for (int i : k.crumbs) had.set((uint32_t)i, 1);
            s->gotFileStatus(c, &had);
        }
        s->setState(k.start(s.get()));
        EXPECT_EQ(k.atStart, c->sentBesidesHashAsks());
        if (!asked) {
            // A partner on trial answers false to "no such file" and stays a partner (checked by
            // the status P below).
            EXPECT_FALSE(s->noFile(c)) << "a partner ignores it";
        }
        for (int waited = 0; waited < AGAIN; waited += 1000) s->tick(1000);
        EXPECT_EQ(std::vector<int>{}, c->sentBesidesHashAsks()) << "within " << AGAIN << " ms";
        s->tick(1);
        EXPECT_EQ(k.again, c->sentBesidesHashAsks());
        EXPECT_EQ(P, s->getStatus());
        // The case with ranges asked sends nothing again, so there is no answer to feed it.
        if (k.again.empty()) continue;
        // The answer names a crumb it got meanwhile: it is asked for at once.
        BoolArray now(21);
        now.fill(0);
        now.set(20, 1);
        // The answer brings crumb 20. A partner asks for it at once with a range request (OP71),
        // not through a queue.
        EXPECT_TRUE(s->gotFileStatus(c, &now));
        EXPECT_EQ(std::vector<int>{OP71}, c->sentBesidesHashAsks());
    }
}

}  // namespace
