// The core task thread; the console listings and other readers walk getConnections() under
// the list's own lock. Each list (peers, listeners) has its own lock; none is held while a
// listener runs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "net/WaitingLine.h"
#include "transfer/share/TransferServices.h"
#include "util/LLsafe.h"

class Peer;
class PeerEventHandler;
class TCPPacket;
class UserMeta;

// The registry of open peer connections, and the one place that decides whether and how the
// client may open a connection to a user. Its listeners hear of every peer that finished its
// hello, every peer that closes and every outgoing connect that failed, in the order they
// were added.
class ClientPool {
public:
    // What connect answers.
    enum ConnectResult {
        CONNECTED = 0,  // already connected; the connection is in *out
        UNDER_WAY = 1,  // a connect or a callback request is under way
        BOTH_LOW = 2,   // the user and this client both have low ids
        REFUSED = 3,    // the user is this client, or the callback request was refused
        NO_ROOM = 4
    };
    // Ids up to this one are reached through a callback; 0xFFFFFF itself is connected to.
    static constexpr uint32_t LAST_LOW_ID = 0xFFFFFE;
    // At most this many connects under way before a peer's connect request (90) is ignored.
    static constexpr int MAX_REQUESTED_PENDING = 4;
    // A peer says hello as soon as it has connected: more than a few accepted connections
    // without one at once are a flood, and the newest are the likeliest to speak.
    static constexpr int MAX_WAITING_HELLOS = 10;
    // Hands a new outgoing peer to be connected: 0 when an attempt to the same address is
    // already under way (the peer is then the caller's to delete).
    typedef std::function<int(Peer*)> Starter;

    ClientPool();
    ~ClientPool();

    // Writes *out only for CONNECTED, never with a connection that is closing: a new one is
    // made instead. A connect under way is learnt of later through the listeners (newPeer or
    // connectFailed) or the server side's callback-failed notice.
    int connect(UserMeta* user, Peer** out, bool stayOpen);
    // A peer's opcode 90: a connect to ip:port, made only with room, with few connects under
    // way and none still under way that the same peer asked for.
    void connectRequested(Peer* asking, uint32_t ip, uint16_t port);

    // The user's connection to send on: one that is closing would swallow what is sent.
    Peer* find(UserMeta* user);
    // Any listed connection of the user, closing or not: the hello's test for a second one.
    Peer* findConnection(UserMeta* user);
    Peer* findByHash(const uint8_t userHash[16]);
    // The listed peer with this serial (Peer::getSerial), or null once it is gone.
    Peer* findBySerial(uint32_t serial);
    bool contains(Peer* peer);
    // The list itself: walk it under its lock.
    LLsafe* getConnections() { return &peers; }
    int count() { return peers.count(); }

    void addListener(PeerEventHandler* listener);
    void removeListener(PeerEventHandler* listener);
    bool isSelf(UserMeta* user);
    // True while connections fit "maxCon"; beyond it closes idle accepted peers (those
    // without references) until they would, and answers whether they do.
    bool makeRoom();

    // What admit makes of a connection that ends its hello exchange.
    enum Admission {
        LIST = 0,    // listed
        HOLD = 1,    // greeted, and kept in reserve for the one listed instead
        REFUSE = 2,  // dropped unanswered
    };
    // Before a good hello or hello answer lists the peer. Two connections that two clients
    // opened to each other at once are settled by keepsNewer: the other one is held in
    // reserve (holdInReserve), the older one unlisted first (its users hear it close and
    // find the new one listed at once). Any other pair keeps the older one, but a hello
    // answer is listed beside it, as every answer is, and a hello is refused.
    Admission admit(Peer* newer, bool answer);
    // Of two connections between the same two clients, one opened by each, both clients
    // keep the one opened by the client with the lower user hash: each knows both hashes,
    // so they agree without a word, and the other loses its users on both sides at once.
    // Set when that rule decides, with whether it keeps the newer one; the peer's hash is
    // read from the newer one's record (an outgoing one has none before its answer). The
    // one kept stays open without references from then on: the peer's side counts on it.
    static bool keepsNewer(Peer* newer, Peer* older, bool* decided);
    // Outgoing peers from their making to the end of their hello exchange.
    void calling(Peer* peer) { callers.append(peer); }
    void called(Peer* peer) { callers.remove(peer); }
    // A hello from a user on a connection of its own while a connection to the user is in
    // its hello exchange: the two cross, and when the outgoing one is the one both keep it
    // stays open without references, as the user's side counts on it.
    void crossedBy(Peer* incoming);
    // The end of a good hello or hello answer: lists the peer and tells the listeners.
    void addPeer(Peer* peer);
    // Unlists the peer and tells the listeners, if it was listed: from peerEnded, or earlier
    // for a connection that another of its user's takes the place of.
    void removePeer(Peer* peer);
    // A connection that lost a crossing. The peer's software may keep it rather than the one
    // this client keeps, and close that one: then this one is listed in its place. Until
    // then it reads nothing, and once Peer::RESERVE_MS have passed it closes. One a user.
    void holdInReserve(Peer* peer);
    // From the peer's destructor. A listed connection that the peer or the line closed lists
    // the user's reserve in its place. One that was kept at a crossing, that the peer closed
    // unused and that has no reserve left is called again at once, at the address and port
    // its hello named: its sources are not to wait for long because the peer closed what this
    // client kept. So once a minute at most by the address the connection came from
    // (Peer::farEndIp), whatever hash, port or address its hellos name.
    void peerEnded(Peer* peer);
    // How long after a crossing a close of the kept connection is taken for its aftermath.
    static constexpr int64_t CROSSING_AFTERMATH_MS = 60000;
    // How long after a call made for such a close no peer at the same address is called again
    // so.
    static constexpr int64_t CALL_AGAIN_GAP_MS = 60000;
    // Forgets the calls again made so far, as a new start does; for the tests.
    void forgetCallsAgain() { calledAgain.clear(); }
    // Accepted peers that have not said hello yet, oldest first, at most MAX_WAITING_HELLOS:
    // a new one beyond them closes the longest-waiting. The client's own outgoing peers and
    // those that said hello are never in it.
    WaitingLine& waitingForHello() { return helloLine; }

    // A copy of the packet to every listed peer; the packet is deleted.
    void broadcast(TCPPacket* packet);
    // An outgoing connect to ip:port failed (queue message 35).
    void notify(uint32_t ip, uint16_t port);
    // An outgoing connection to ip:port closed before its hello exchange ended.
    void notifyClosedBeforeHello(uint32_t ip, uint16_t port);
    // From then on a connection that ends takes no other's place and calls nobody: the
    // pools that would hear of it are going.
    void shutdown() { stopping = true; }
    // The core's connector by default; tests see the peers that would be connected.
    void setStarter(Starter starter) { start = starter; }
    // What the peers ask of and hand the other pools: the stand-ins until the transfer side's
    // start hands over its record.
    TransferServices& services() { return *serviceRecord; }
    void useServices(TransferServices* record) { serviceRecord = record; }

private:
    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    // The first listed connection of the user; one that is closing only when asked for.
    Peer* findListed(UserMeta* user, bool closing);
    // Takes the user's connection in reserve off its list; null when there is none.
    Peer* takeReserve(UserMeta* user);
    // Whether the user of a connection kept at a crossing may be called again now.
    bool mayCallAgain(Peer* ended);
    // A snapshot, so that no lock is held while the listeners run.
    int copyListeners(PeerEventHandler** out, int max);

    Starter start;
    TransferServices* serviceRecord;
    LLsafe listeners;
    LLsafe peers;
    LLsafe callers;
    LLsafe reserves;
    // The addresses that connections kept at a crossing came from (Peer::farEndIp) whose peers
    // were called again, with the time of the call: bounded, oldest first out.
    struct CalledAgain {
        uint32_t ip;
        int64_t atMs;
    };
    std::vector<CalledAgain> calledAgain;
    bool stopping;
    WaitingLine helloLine;
};

extern ClientPool theClientPool;
