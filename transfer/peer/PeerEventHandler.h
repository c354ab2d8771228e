// Called on the core task thread only, by the connection pool.
#pragma once

#include <cstdint>

class Peer;

// A listener of the connection pool: learns of every peer connection that finished its hello,
// that closes, of every outgoing peer connect that failed, and of every outgoing connection
// that closed before its hello exchange ended. The bodies do nothing.
class PeerEventHandler {
public:
    virtual ~PeerEventHandler() {}
    // A listed connection is being destroyed; drop every pointer to it.
    virtual void peerClosed(Peer* peer);
    virtual void connectFailed(uint32_t ip, uint16_t port);
    // A connection finished its hello exchange and was listed.
    virtual void newPeer(Peer* peer);
    // An outgoing connection to ip:port was made but closed before the hello exchange
    // ended: the peer refused it (it still holds an older connection it has not yet seen
    // close) or the exchange failed. Nothing of it was listed.
    virtual void closedBeforeHello(uint32_t ip, uint16_t port);
};
