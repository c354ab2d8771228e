// The core task thread only, like every source state.
//
// The peer has nothing the download still needs, as far as its last file status tells.
#pragma once

#include <cstdint>

#include "transfer/source/FileSourceState.h"

class FSS_NoNeededParts : public FileSourceState {
public:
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
};
