// The core task thread only, like every source state.
//
// A lasting partnership: weight 10 in the crumb map. A partner is never dropped for
// idleness, but ranges it was asked for and sends no block of within the idle limit go back
// to the crumb map, and it asks for none for a while so that the other sources take them up;
// and while it has nothing asked, its file status is asked again now and then.
#pragma once

#include "transfer/source/FSS_Transfering.h"

class FSS_Partner : public FSS_Transfering {
public:
    enum {
        WEIGHT = 10,
        ENDED_COOL_DOWN_MS = 600000,
        STATUS_AGAIN_MS = 30000,
        // After its ranges went back for silence, how long it asks for none.
        REST_MS = 60000
    };
    // idleMs carries the time since the last block over from a trial or a transfer.
    explicit FSS_Partner(FileSource* source, int idleMs = 0, int status = PARTNER);
    ~FSS_Partner() override;
    int getWeight() override;
    void onEnter() override;
    bool tick(int elapsedMs) override;
    bool noFile(Peer* connection) override;
    void partnerEnded() override;
    bool gotPartnerRequest(Peer* connection) override;
    void noNeededParts() override;
    void requestBlocks() override;
    void pause() override;
    void connectionLost() override;
    void askPartner() override;
    double partnerScore() override;

protected:
    bool registered;

private:
    int64_t sinceStatus;  // ms since the file status was last asked, while nothing is asked
    bool resting;         // asks for no range until it rested REST_MS
    int64_t rested;
};
