#include "transfer/source/FSS_TestPartner.h"

#include "transfer/source/FSS_Partner.h"
#include "transfer/source/FSS_Transfering.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/PartnerManager.h"

FSS_TestPartner::FSS_TestPartner(FileSource* s, int idleMs) : FSS_Partner(s, idleMs), waited(0) {
    thePartnerManager.addPartner(s);
    // Partners ask without a grant, and the peer serves what was asked last.
    s->takeSlot();
}

bool FSS_TestPartner::tick(int elapsedMs) {
    if (yieldSlot()) return true;
    // On trial the partner's own timers run as well.
    FSS_Partner::tick(elapsedMs);
    waited += elapsedMs;
    if (waited <= TRIAL_MS) return true;
    waited = 0;
    FileSource* s = source;
    // Silent so far, silent still: the trial's time counts towards the idle limit.
    int silent = (int)idle;
    if (thePartnerManager.wantsPartner(s)) {
        registered = false;
        s->setState(new FSS_Partner(s, silent));
        thePartnerManager.dropLowest();
    } else {
        // Still registered: the ending trial sets the cool-down and leaves the manager.
        s->setState(new FSS_Transfering(s, silent));
    }
    return true;
}
