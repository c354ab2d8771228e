// A known index server as the server pool keeps it: the record plus the source requests
// still pending there. Touched on the core task thread under the server list's lock.
#pragma once

#include <stdint.h>
#include <vector>

#include "server/HashRequest.h"
#include "server/ServerMeta.h"

class ExServerAnnex;
class MainServer;

class ExServer : public ServerMeta {
public:
    // A server is pinged when its last ping is this old.
    static const int64_t PING_EVERY_MS = 5400000;
    // A source request is forgotten when it is this old.
    static const int64_t REQUEST_EXPIRY_MS = 1200000;
    // More unanswered pings than this make a server dead, unless it is preferred.
    static const uint32_t MAX_UNANSWERED = 5;

    ExServer();
    ExServer(uint32_t ip, uint16_t port);
    ~ExServer() override;

    // Ages the server and its requests by ms and pings it when its time has come; false
    // when the ping finds it dead (removeDead set, too many unanswered, not preferred).
    // unheardPings: how many servers never heard from may still be pinged in this pass; a
    // ping to one takes one, and with none left it waits for a later pass.
    bool tick(int64_t ms, ExServerAnnex* annex, bool removeDead, int& unheardPings);
    // Sends a status request; false, and nothing sent, when the server counts as dead. The
    // ping counts as unanswered only when the next one is due and no answer came between.
    bool pingServer(ExServerAnnex* annex, bool removeDead);
    // A status answer: the round trip in ms (not 0) and the server's figures.
    void answered(int32_t ping, uint32_t users, uint32_t files);
    // Too many pings went unanswered and the server is not preferred (with removeDead set).
    bool isDead(bool removeDead) const;
    // Asks this server for sources of the file, unless it was asked already and the
    // request is still pending: over TCP when it is the connected server, else over UDP.
    bool askSources(const uint8_t hash[16], MainServer* connection, ExServerAnnex* annex);
    // The pending request for the file, if any, is dropped.
    void forgetRequest(const uint8_t hash[16]);
    int pendingRequests() const { return (int)requests.size(); }

    // The server has answered a status request in this run. Until then it is only an
    // address that some list named, perhaps to aim the client's datagrams at someone.
    bool heard = false;
    // A ping of this run is still waiting for its answer.
    bool awaitingAnswer() const { return pingOut; }

private:
    std::vector<HashRequest> requests;
    // Not kept in server.met: a ping cut short by a quit had no time to be answered.
    bool pingOut = false;
};
