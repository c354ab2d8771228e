// The core task thread only, like every source state.
//
// Given up: the download deletes the source at its next tick. Until then nothing brings it
// back: a cancelled source is often a refused sender's, and one revived by its peer's next
// connection would ask for ranges whose bytes are thrown away on arrival, keeping them from
// every other source while the refusal lasts.
#pragma once

#include "transfer/source/FileSourceState.h"

class FSS_BadSource : public FileSourceState {
public:
    explicit FSS_BadSource(FileSource* source);
    bool tick(int elapsedMs) override;
    void newPeer(Peer* connection) override;
    bool openSlot() override;
    void connectionLost() override;
    bool connectFailed(uint32_t ip, uint16_t port) override;
    bool gotPartnerRequest(Peer* connection) override;
    void askPartner() override;
    double partnerScore() override;
};
