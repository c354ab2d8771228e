#include "server/ExServerList.h"

#include "server/ExServer.h"

Meta* ExServerList::newMeta() {
    return new ExServer();
}

ExServer* ExServerList::atNoLock(int index) {
    return index < 0 ? nullptr : static_cast<ExServer*>(list.getAt(index));
}

ExServer* ExServerList::findNoLock(uint32_t ip, uint16_t port) {
    // Every record of this list is made by newMeta or the pool: all are ExServers.
    return static_cast<ExServer*>(findByAddress(ip, port));
}
