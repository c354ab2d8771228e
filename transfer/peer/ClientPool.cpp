#include "transfer/peer/ClientPool.h"

#include <cstring>

#include "core/Core.h"
#include "core/CoreOptions.h"
#include "core/NetworkGateway.h"
#include "core/UIGateway.h"
#include "i4min/threads/linux/i4_lock.h"
#include "i4min/threads/linux/i4_time.h"
#include "net/Connector.h"
#include "net/TCPPacket.h"
#include "transfer/peer/Peer.h"
#include "transfer/peer/PeerEventHandler.h"
#include "transfer/share/TransferOptions.h"
#include "util/LLView.h"
#include "util/UniqueID.h"

ClientPool theClientPool;

namespace {
// The four listeners of the transfer side, with room to spare.
const int kMaxListeners = 16;
// Peers' addresses called again after a crossing that are remembered, each with the time of
// the call.
const size_t kMaxCalledAgain = 64;
}  // namespace

ClientPool::ClientPool()
    : serviceRecord(&TransferServices::beforeStart()),
      stopping(false),
      helloLine(MAX_WAITING_HELLOS) {}

ClientPool::~ClientPool() {}

int ClientPool::copyListeners(PeerEventHandler** out, int max) {
    int n = 0;
    i4_lock hold(&listeners);
    for (void* item : LLView<void>(listeners)) {
        if (n < max) out[n++] = static_cast<PeerEventHandler*>(item);
    }
    return n;
}

void ClientPool::addListener(PeerEventHandler* listener) {
    if (listener && listeners.count() < kMaxListeners) listeners.append(listener);
}

void ClientPool::removeListener(PeerEventHandler* listener) {
    listeners.remove(listener);
}

bool ClientPool::isSelf(UserMeta* user) {
    if (!user) return false;
    uint32_t id = theCoreOptions.getClientId();
    if (UserMeta::isLowId(id))
        return user->ip == id && user->serverIp == theCoreOptions.getServerIp();
    return user->ip == id && user->port == (uint16_t)theTransferOptions.getDoorPort();
}

Peer* ClientPool::find(UserMeta* user) {
    return findListed(user, false);
}

Peer* ClientPool::findConnection(UserMeta* user) {
    return findListed(user, true);
}

Peer* ClientPool::findListed(UserMeta* user, bool closing) {
    if (!user) return nullptr;
    Peer* found = nullptr;
    i4_lock hold(&peers);
    for (Peer* p : LLView<Peer>(peers)) {
        if (user->isSameUser(p->getUser()) && (closing || !p->isClosing())) {
            found = p;
            break;
        }
    }
    return found;
}

Peer* ClientPool::findByHash(const uint8_t userHash[16]) {
    Peer* found = nullptr;
    i4_lock hold(&peers);
    for (Peer* p : LLView<Peer>(peers)) {
        if (UniqueID::equals(p->getUser()->hash, userHash)) {
            found = p;
            break;
        }
    }
    return found;
}

Peer* ClientPool::findBySerial(uint32_t serial) {
    Peer* found = nullptr;
    i4_lock hold(&peers);
    for (Peer* p : LLView<Peer>(peers)) {
        if (p->getSerial() == serial) {
            found = p;
            break;
        }
    }
    return found;
}

bool ClientPool::contains(Peer* peer) {
    if (!peer) return false;
    i4_lock hold(&peers);
    return peers.LL::contains(peer);
}

bool ClientPool::makeRoom() {
    int maxCon = theCoreOptions.maxCon;
    int n = theCore.connectionCount();
    if (n < maxCon) return true;
    int excess = n - maxCon;
    i4_lock hold(&peers);
    LLNode* cursor = nullptr;
    while (excess > 0) {
        Peer* p = static_cast<Peer*>(LL::next(&peers, &cursor));
        if (!p) break;
        // A peer already closing still counts until the pool removes it: it cannot make room
        // a second time.
        if (!p->isDead() || p->isClosing()) continue;
        theUI->debug("Too many peers dropping: %s\n", p->getName());
        p->closeWhenSent();
        excess--;
    }
    return excess <= 0;
}

int ClientPool::connect(UserMeta* user, Peer** out, bool stayOpen) {
    if (!user || isSelf(user)) return REFUSED;
    if (Peer* existing = find(user)) {
        if (out) *out = existing;
        return CONNECTED;
    }
    if (!makeRoom()) {
        theUI->debug("Can't make new connection.\n");
        return NO_ROOM;
    }
    if (user->ip <= LAST_LOW_ID) {
        // Two clients behind firewalls cannot reach each other.
        if (theCoreOptions.getClientId() <= LAST_LOW_ID) return BOTH_LOW;
        return theNetworkGateway && theNetworkGateway->requestCallback(user) ? UNDER_WAY : REFUSED;
    }
    Connector* connector = theCore.connector;
    if (!start && !connector) {
        theUI->debug("Can't make new connection.\n");
        return NO_ROOM;
    }
    Peer* peer = new Peer(user->ip, user->port, stayOpen);
    // A connect to the same address already under way: that one answers for both.
    if ((start ? start(peer) : connector->connect(peer)) == 0) delete peer;
    return UNDER_WAY;
}

void ClientPool::connectRequested(Peer* asking, uint32_t ip, uint16_t port) {
    if (!asking || UserMeta::isLowId(ip)) return;
    Connector* connector = theCore.connector;
    if (!connector) return;
    // A peer's word must not turn into threads: one connect at a time per asking peer, and
    // only a few for all of them together.
    if (asking->requestedIp() != 0 &&
        connector->isPending(asking->requestedIp(), asking->requestedPort()))
        return;
    if (connector->pendingCount() >= MAX_REQUESTED_PENDING) return;
    UserMeta target;
    target.ip = ip;
    target.port = port;
    Peer* out = nullptr;
    if (connect(&target, &out, true) == UNDER_WAY) asking->setRequested(ip, port);
}

bool ClientPool::keepsNewer(Peer* newer, Peer* older, bool* decided) {
    *decided = false;
    if (newer->isOutgoing() == older->isOutgoing()) return false;
    int order = memcmp(theCoreOptions.getOwnUser()->hash, newer->getUser()->hash, 16);
    if (order == 0) return false;
    *decided = true;
    return newer->isOutgoing() == (order < 0);
}

void ClientPool::crossedBy(Peer* incoming) {
    i4_lock hold(&callers);
    for (Peer* p : LLView<Peer>(callers)) {
        bool decided = false;
        if (p->isSameUser(incoming->getUser()) && !keepsNewer(incoming, p, &decided) && decided)
            p->stayOpenFromNowOn();
    }
}

ClientPool::Admission ClientPool::admit(Peer* newer, bool answer) {
    Peer* older = findConnection(newer->getUser());
    if (!older || older == newer) return LIST;
    if (older->isDropping()) {
        // Gone but for its deletion at the end of the pass: it gives way now, so that the
        // listeners hear of its end before they hear of the new one.
        removePeer(older);
        // Its users come over by way of the older one's end, and not all of them hold the
        // new one at once: it must not close under the peer's side meanwhile.
        newer->stayOpenFromNowOn();
        return LIST;
    }
    bool decided = false;
    bool newerStays = keepsNewer(newer, older, &decided);
    if (!decided) return answer ? LIST : REFUSE;
    int64_t now = i4_now_ms();
    if (!newerStays) {
        // The peer's side keeps it too, whoever holds it here.
        older->stayOpenFromNowOn();
        older->markCrossed(now);
        return HOLD;
    }
    theUI->debug("Two connections with %s crossed: keeping the newer\n", newer->getName());
    removePeer(older);
    holdInReserve(older);
    newer->stayOpenFromNowOn();
    newer->markCrossed(now);
    return LIST;
}

void ClientPool::addPeer(Peer* peer) {
    if (!peer) return;
    bool listed;
    {
        i4_lock hold(&peers);
        listed = peers.LL::contains(peer);
        if (!listed) peers.appendNoLock(peer);
        peer->setListed(true);
    }
    if (listed) {
        theUI->debug("Peer already on list\n");
        return;
    }
    PeerEventHandler* told[kMaxListeners];
    int n = copyListeners(told, kMaxListeners);
    peer->addRef("ClientPool::addPeer");
    for (int i = 0; i < n; i++) told[i]->newPeer(peer);
    // A peer that no listener kept and that may close does so once its answer is out.
    peer->release("ClientPool::addPeer");
}

void ClientPool::removePeer(Peer* peer) {
    if (!peer) return;
    peer->setListed(false);
    if (!peers.remove(peer)) return;
    PeerEventHandler* told[kMaxListeners];
    int n = copyListeners(told, kMaxListeners);
    for (int i = 0; i < n; i++) told[i]->peerClosed(peer);
}

void ClientPool::holdInReserve(Peer* peer) {
    if (Peer* former = takeReserve(peer->getUser())) former->closeNow();
    theUI->debug("Holding a second connection of %s in reserve\n", peer->getName());
    peer->forgetRefs();
    peer->holdInReserve();
    reserves.append(peer);
}

Peer* ClientPool::takeReserve(UserMeta* user) {
    Peer* found = nullptr;
    i4_lock hold(&reserves);
    for (Peer* p : LLView<Peer>(reserves)) {
        if (p->isSameUser(user)) {
            found = p;
            break;
        }
    }
    if (found) reserves.LL::remove(found);
    return found;
}

bool ClientPool::mayCallAgain(Peer* ended) {
    // A connection the peer used after the crossing was the one it kept: its close is an
    // ordinary one.
    int64_t crossed = ended->getCrossedAtMs();
    int64_t now = i4_now_ms();
    if (crossed < 0 || ended->usedSinceCrossing() || now - crossed > CROSSING_AFTERMATH_MS)
        return false;
    // A peer that crosses every call and closes what this client keeps would be called
    // without end: once within CALL_AGAIN_GAP_MS by the address its connection came from. Its
    // hello may name another hash, port or address at each call; one peer has one address
    // and any number of ports.
    uint32_t from = ended->farEndIp();
    for (CalledAgain& c : calledAgain) {
        if (c.ip != from) continue;
        if (now - c.atMs <= CALL_AGAIN_GAP_MS) return false;
        c.atMs = now;
        return true;
    }
    CalledAgain entry;
    entry.ip = from;
    entry.atMs = now;
    calledAgain.push_back(entry);
    if (calledAgain.size() > kMaxCalledAgain) calledAgain.erase(calledAgain.begin());
    return true;
}

void ClientPool::peerEnded(Peer* peer) {
    if (peer->isInReserve()) {
        reserves.remove(peer);
        return;
    }
    bool wasListed = peer->isListed();
    removePeer(peer);
    if (!wasListed) return;
    Peer* reserve = takeReserve(peer->getUser());
    if (peer->closedOnPurpose() || stopping) {
        // This client let the kept one go: it needs no other.
        if (reserve) reserve->closeNow();
        return;
    }
    if (reserve && !reserve->isDropping()) {
        theUI->debug("%s closed the connection kept: taking the one in reserve\n", peer->getName());
        reserve->leaveReserve();
        reserve->stayOpenFromNowOn();
        addPeer(reserve);
        return;
    }
    if (!mayCallAgain(peer)) return;
    theUI->debug("%s closed the connection kept at a crossing: calling again\n", peer->getName());
    UserMeta user;
    user.copy(peer->getUser());
    Peer* out = nullptr;
    connect(&user, &out, true);
}

void ClientPool::broadcast(TCPPacket* packet) {
    if (!packet) return;
    {
        i4_lock hold(&peers);
        for (Peer* p : LLView<Peer>(peers)) p->send(static_cast<TCPPacket*>(packet->clone()));
    }
    delete packet;
}

void ClientPool::notify(uint32_t ip, uint16_t port) {
    PeerEventHandler* told[kMaxListeners];
    int n = copyListeners(told, kMaxListeners);
    for (int i = 0; i < n; i++) told[i]->connectFailed(ip, port);
}

void ClientPool::notifyClosedBeforeHello(uint32_t ip, uint16_t port) {
    PeerEventHandler* told[kMaxListeners];
    int n = copyListeners(told, kMaxListeners);
    for (int i = 0; i < n; i++) told[i]->closedBeforeHello(ip, port);
}
