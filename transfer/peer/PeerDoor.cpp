#include "transfer/peer/PeerDoor.h"

#include "core/Core.h"
#include "core/CoreOptions.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/Peer.h"

PeerDoor* thePeerDoor = nullptr;

PeerDoor::PeerDoor(int port) : TCPDoor(port) {
    thePeerDoor = this;
}

PeerDoor::~PeerDoor() {
    if (thePeerDoor == this) thePeerDoor = nullptr;
}

int PeerDoor::acceptLimit(int maxCon) {
    int a = maxCon + 10;
    int b = 2 * maxCon;
    return a < b ? a : b;
}

bool PeerDoor::acceptAllowed() {
    if (theCore.connectionCount() < acceptLimit(theCoreOptions.maxCon)) return true;
    // Full: a connection that has not said hello makes way for the new one; those that did
    // are never touched.
    return theClientPool.waitingForHello().closeOldest();
}

Connection* PeerDoor::createConnection(i4_socket* accepted) {
    return accepted ? new Peer(accepted) : nullptr;
}
