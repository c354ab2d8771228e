// The core task thread only, like every source state.
//
// The peer has nothing the download still needs, as far as its last file status tells.
#pragma once

#include <cstdint>

#include "transfer/source/FileSourceState.h"

class FSS_NoNeededParts : public FileSourceState {
public:
    // A peer that was downloading the file itself gets more of it: on a connection still
    // open, its status is asked again this often instead of only when it goes stale.
    enum { STATUS_AGAIN_MS = 60000 };
    explicit FSS_NoNeededParts(FileSource* source);
    bool tick(int elapsedMs) override;
    void gotFileStatus() override;
    bool partnerAccepted(Peer* connection) override;
    bool openSlot() override;
    void connectionLost() override;

private:
    // What the peer has may be needed again once another source gives ranges back: the crumb
    // map's count of returns when this source last looked.
    uint32_t lookedAt;
    int64_t sinceStatus;
};
