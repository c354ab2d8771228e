// The core task thread only, like every source state.
//
// The peer granted an upload slot: up to three ranges are asked of it at a time, the
// rarest needed crumbs first, or taken over from a much slower source.
#pragma once

#include "transfer/source/PeerInterestedFSS.h"

class FSS_Transfering : public PeerInterestedFSS {
public:
    enum { IDLE_LIMIT_MS = 360000 };
    // A turn in a slot that another download of this client waits for: long enough that the
    // switch (one request on the same connection, a new pipeline of ranges) costs next to
    // nothing, short enough that the one waiting goes on within seconds. By time alone: a
    // bound by data would only shorten turns on fast links, where nobody waits long anyway.
    enum { TURN_MS = 10000 };
    // idleMs carries the time since the last block over from a partner trial.
    explicit FSS_Transfering(FileSource* source, int idleMs = 0, int status = TRANSFERRING);
    ~FSS_Transfering() override;
    double getSpeed() override;
    void onEnter() override;
    bool openSlot() override;
    void requestBlocks() override;
    void blockDone(Peer* connection) override;
    void gotFileStatus() override;
    bool tick(int elapsedMs) override;
    bool queued(Peer* connection) override;
    void noNeededParts() override;
    bool noFile(Peer* connection) override;
    void cancel() override;
    void pause() override;
    void diskFull() override;
    void shutdown() override;
    void connectionLost() override;
    bool connectFailed(uint32_t ip, uint16_t port) override;
    void askPartner() override;

protected:
    // Takes over a range of a source at least 1.5 times slower; whether one was found.
    bool stealBlock(int slot);
    // Asks [start, end) in the slot; a range the peer was asked for lately (its bytes have
    // since been thrown away) is asked in another shape: its first half, the rest handed out
    // again.
    void ask(int slot, uint32_t start, uint32_t end);
    // A range that came back to the crumb map while it was asked (its crumb failed its check)
    // will not be sent again: its slot is freed.
    bool dropReturnedRanges();
    // After a slot was freed: the ranges still asked stay in the slots first, in the order
    // they were asked, so that a range asked now goes last. The peer sends what it was asked
    // in that order, and a slot is retired only from the first: a range asked now ahead of
    // one already on its way would keep that one in the slots once its bytes were in, and
    // every request after would ask for it again.
    void keepAskedOrder();
    // Counts the time since the last block; whether it passed the idle limit.
    bool idleTooLong(int elapsedMs);
    // The peer serves this client one file at a time: once the turn is over (the slot served
    // the file that long, whichever state of this source it went through) and another
    // download waits in the peer's queue, the slot goes to the downloads that wait, this one
    // back to the queue. What it still had asked is handed back: with several downloads from
    // one slow peer, waiting for it would make each turn minutes long (what is on its way is
    // still written). A partner keeps its slot. True when the slot was handed over: the state
    // is gone then.
    bool turnOver();
    bool handOverTurn();

    int64_t idle;
};
