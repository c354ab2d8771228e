// The core task thread only, like every source state.
//
// A lasting partnership: weight 10 in the crumb map. A partner is never dropped for
// idleness, but ranges it was asked for and sends no block of within the idle limit go back
// to the crumb map for the other sources; and while it has nothing asked, its file status
// is asked again now and then, since the crumbs it gets are told only to peers it uploads
// to.
#pragma once

#include "transfer/source/FSS_Transfering.h"

class FSS_Partner : public FSS_Transfering {
public:
    enum { WEIGHT = 10, ENDED_COOL_DOWN_MS = 600000, STATUS_AGAIN_MS = 30000 };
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
    void pause() override;
    void connectionLost() override;
    void askPartner() override;
    double partnerScore() override;

protected:
    bool registered;

private:
    int64_t sinceStatus;  // ms since the file status was last asked, while nothing is asked
};
