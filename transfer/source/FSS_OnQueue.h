// The core task thread only, like every source state.
//
// Waiting in the peer's upload queue. The connection is kept (with a reference) only until
// the peer tells the place in its queue. The connection knows the file waits on it. A request
// whose connection closed before a place was told may never have been read (the peer closes
// its own connection once its upload to us is done): it is asked again soon, a few times in a
// row, and then waits as long as for an untrusted peer.
#pragma once

#include "transfer/source/FileSourceState.h"

class FSS_OnQueue : public FileSourceState {
public:
    enum { LIMIT_MS = 900000, TRUSTED_LIMIT_MS = 43200000, REASK_MS = 5000, MAX_UNANSWERED = 3 };
    explicit FSS_OnQueue(FileSource* source);
    ~FSS_OnQueue() override;
    void placeInQueue(Peer* connection, int rank) override;
    // A new connection to the peer: asked again for the file, whenever it was asked last.
    void newPeer(Peer* connection) override;
    bool tick(int elapsedMs) override;
    void pause() override;
    bool tryConnect() override;
    void connectionLost() override;

private:
    int64_t waited;
    Peer* kept;
    bool unanswered;  // the connection closed before a place was told
    Peer* waitsOn;
};
