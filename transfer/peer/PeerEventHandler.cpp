/*
 * Default bodies that ignore each pool event, so a listener overrides only those it needs.
 */
#include "transfer/peer/PeerEventHandler.h"

void PeerEventHandler::peerClosed(Peer*) {}

void PeerEventHandler::connectFailed(uint32_t, uint16_t) {}

void PeerEventHandler::newPeer(Peer*) {}

void PeerEventHandler::closedBeforeHello(uint32_t, uint16_t) {}
