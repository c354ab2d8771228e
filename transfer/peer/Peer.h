// The core task thread, except: a sender that builds its frame from its arguments alone only
// queues it, so any thread may call it (those that look up shared files or downloads, and
// sendChat and sendPing, which restart the idle clock, belong to the core task thread); the
// constructors run on the thread that makes the peer; an outgoing peer whose connect fails
// runs onConnectFailed and its destructor on its connect thread, before any pool has it.
// Nothing here has a lock of its own (the send queue has one).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "meta/UserMeta.h"
#include "net/TCPConnection.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/PeerProtocol.h"

class i4_field_reader;

// One connection between two clients. The opening side says hello (1) once the connect
// succeeds, the other answers (76); both carry the sender's user record and a 4-byte checksum
// trailer (PeerHello). The peer keeps no transfer state: it reads each later packet
// (PeerFrame), hands it to the downloads, uploads, friends, chat or partners through one
// handler per opcode, and offers one sender per outgoing opcode.
class Peer : public TCPConnection, public PeerProtocol {
public:
    // The largest payload a peer may announce: the biggest legitimate frames are data blocks
    // (at most a crumb) and a friend's file list of a large directory.
    static constexpr uint32_t MAX_PAYLOAD = 2u << 20;
    static constexpr int64_t IDLE_AT_START_MS = 60000;
    static constexpr int64_t IDLE_LIMIT_MS = 120000;

    // Outgoing, to ip:port (first octet in the lowest byte); the user record's id and port
    // are the target's until its hello answer tells more.
    Peer(uint32_t ip, int port, bool stayOpen);
    // Accepted by the door; such a peer stays open without references.
    explicit Peer(i4_socket* accepted);
    // Unlists the peer, which tells the connection pool's listeners; an outgoing one that
    // never ended its hello exchange is told to them as such.
    ~Peer() override;

    // References decide when an outgoing connection that nobody needs is closed; the label
    // names the holder for the reader of the code only.
    void addRef(const char* label);
    void release(const char* label);
    int refCount() const { return refs; }
    // Every holder heard of its end (the pool unlisted it), while it lives on: their
    // references went with it.
    void forgetRefs() { refs = 0; }
    // Unique for the life of the process, never reused: names the connection in a message
    // that may be handled after it closed and its address was reused.
    uint32_t getSerial() const { return serial; }
    // stayOpen and no references: the first to go when connections run short.
    bool isDead() const { return stayOpen && refs <= 0; }
    bool isStayOpen() const { return stayOpen; }
    // From now on open without references, as an accepted peer is, until idle or dropped.
    void stayOpenFromNowOn() { stayOpen = true; }
    // Opened by this client rather than accepted at the door.
    bool isOutgoing() const { return outgoing; }
    // Asked to close (released for good, dropped for room, silent too long) or dropped
    // already: a frame queued on it now may never go out.
    bool isClosing() const { return closing || isDropping(); }
    // Closes once the frames queued so far have gone out.
    void closeWhenSent();

    // A partner connection is kept open while silent; setting it restarts the idle clock.
    void setKeep(bool on);
    bool isKept() const { return keep; }
    int64_t getIdleMs() const { return idleMs; }
    // Data going out counts as activity: an upload keeps its connection.
    void resetIdle() { idleMs = 0; }

    // The user record's id, the connection's ip and its text; 0 takes the socket's address.
    void setIp(uint32_t id);
    // The address the connection really came from, which no hello changes: the one dialled
    // for an outgoing connection, the socket's far end for an accepted one, read at its hello
    // while the socket is surely up (0 before). getIp() and the user record are what the
    // hello names.
    uint32_t farEndIp() const { return farIp; }
    UserMeta* getUser() { return &user; }
    int getPrLevel() const { return prLevel; }
    bool isSameUser(UserMeta* other) { return user.isSameUser(other); }

    // The idle clock, then the rate samples. The clock stops at its limit while frames wait on
    // the upload limit for a peer that has taken all written to it.
    void tick(int ms) override;
    const char* describe(i4_string& out) override;
    bool handlePacket(uint8_t opcode, i4_file* payload) override;
    bool handleFirstPacket(uint8_t opcode, i4_file* payload) override;
    Connection* createConnection(i4_socket* accepted) override;
    // Says hello.
    void onConnected() override;
    // Posts queue message 35 with the address.
    void onConnectFailed() override;
    // The name tag of the user record, "????" without one.
    const char* getName() override;

    // Senders, one per outgoing opcode.
    void sendHello();
    void sendHelloAnswer();
    void requestRanges(const uint8_t hash[16], const uint32_t starts[3], const uint32_t ends[3]);
    void sendNoSuchFile(const uint8_t hash[16]);
    void sendIdChange();
    void sendChat(const char* text);
    // Sends 79 only when the partial file is big enough to have more than one bit: above a
    // crumb for a peer of level 1, above a part for others. Returns whether it sent.
    bool requestFileStatus(const uint8_t hash[16], uint64_t partialFileSize);
    void sendFileStatus(const uint8_t hash[16]);
    // Asks for the hash sets: 105 the part and crumb hashes, which only a peer of level 1
    // answers; 81 the part hashes alone.
    void requestCrumbHashes(const uint8_t hash[16]);
    void requestPartHashes(const uint8_t hash[16]);
    void sendUploadRequest(const uint8_t hash[16]);
    void sendSlotGranted();
    void sendCancelTransfer();
    void sendOutOfParts();
    void requestFileName(const uint8_t hash[16]);
    void sendConnectRequest(uint32_t ip, uint16_t port);
    void sendSourceOffer(const uint8_t hash[16]);
    void sendQueueRank(uint32_t rank);
    // 94 with a directory, 93 without.
    void requestSharedFiles(const char* directory);
    void sendSharedDirectories();
    void sendSharedFiles(const char* directory);
    void sendNoShareView();
    void sendPing();
    void sendNotice();
    void sendPartnerRequest(const uint8_t hash[16]);
    void sendCrumbHashes(const uint8_t hash[16]);
    void sendCrumbAvailable(const uint8_t hash[16], uint32_t crumb);
    // 107 when the record's id is an address other than the socket's.
    void checkAddress();

    // The connect this peer asked for with opcode 90, so that it has one at a time.
    uint32_t requestedIp() const { return askedIp; }
    uint16_t requestedPort() const { return askedPort; }
    void setRequested(uint32_t ip, uint16_t port) {
        askedIp = ip;
        askedPort = port;
    }

    // Listed in the connection pool: only a listed connection hands itself to anyone (its
    // frames are dispatched), as only its end is told to the pool's listeners. Set by the pool.
    bool isListed() const { return listed; }
    void setListed(bool on) { listed = on; }
    // Kept in reserve after two connections of the user crossed: greeted but unlisted, it reads
    // nothing until the pool lists it in place of the one kept, should that one end first, and
    // closes once RESERVE_MS have passed without that.
    static constexpr int64_t RESERVE_MS = 10000;
    void holdInReserve();
    void leaveReserve();
    bool isInReserve() const { return inReserve; }
    // Kept at a crossing, with the time it was (the core's clock): a peer that keeps another
    // connection than this client may close it at once.
    void markCrossed(int64_t atMs) {
        crossedAtMs = atMs;
        usedSince = false;
    }
    int64_t getCrossedAtMs() const { return crossedAtMs; }
    // A frame came on it since it was kept at a crossing.
    bool usedSinceCrossing() const { return usedSince; }
    // Asked to close by this client (closeWhenSent), not by the peer or the line.
    bool closedOnPurpose() const { return closing; }

    // The file of this client's that the peer's upload slot serves: the peer serves a client
    // one file at a time, the one asked for last on the connection, and its grant (85) and
    // out of parts (87) name no file. Null while no download of this client holds the slot.
    const uint8_t* servedFile() const { return serving ? served : nullptr; }
    void setServedFile(const uint8_t hash[16]);
    // The download of that file lets the slot go; another file's keeps it.
    void clearServedFile(const uint8_t hash[16]);
    // How long the slot has served that file, by the ticks of the download it serves; 0
    // while none.
    int64_t servedForMs() const { return serving ? servedMs : 0; }
    void addServedMs(int ms) {
        if (serving && ms > 0) servedMs += ms;
    }
    // The file the slot served last, held or let go; null before any.
    const uint8_t* lastServedFile() const { return everServed ? served : nullptr; }
    // The files of this client whose sources wait in the peer's queue on this connection: a
    // download served by the slot gives it up after its turn only to one of them.
    void setWaiting(const uint8_t hash[16], bool on);
    bool othersWait(const uint8_t hash[16]) const;

private:
    // A handler gets the payload past the opcode, and past the hash for a frame about a file,
    // which it gets read (hash is null otherwise); false drops the connection.
    using Handler = bool (Peer::*)(const uint8_t* hash, i4_field_reader& in);
    struct Route {
        uint8_t opcode;
        bool aboutFile;
        Handler handle;
    };
    // The first packet, then every later one; an opcode in neither is refused first and
    // left to the base later.
    static const Route FIRST_ROUTES[];
    static const Route ROUTES[];
    bool run(const Route& route, i4_file& payload);

    void init();
    // Steps of a hello and its answer; false refuses the connection.
    bool gotHello(const uint8_t* hash, i4_field_reader& in);
    bool gotHelloAnswer(const uint8_t* hash, i4_field_reader& in);
    // The end of a hello exchange the pool admitted: listed, or held in reserve.
    void greetedAs(ClientPool::Admission admitted);

    bool gotOutOfDate(const uint8_t* hash, i4_field_reader& in);
    bool gotData(const uint8_t* hash, i4_field_reader& in);
    bool gotRangeRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotNoSuchFile(const uint8_t* hash, i4_field_reader& in);
    bool gotCancel(const uint8_t* hash, i4_field_reader& in);
    bool gotIdChange(const uint8_t* hash, i4_field_reader& in);
    bool gotChat(const uint8_t* hash, i4_field_reader& in);
    bool gotFileStatusRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotFileStatus(const uint8_t* hash, i4_field_reader& in);
    bool gotPartHashes(const uint8_t* hash, i4_field_reader& in);
    bool gotNoChat(const uint8_t* hash, i4_field_reader& in);
    bool gotUploadRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotSlotGranted(const uint8_t* hash, i4_field_reader& in);
    bool gotOutOfParts(const uint8_t* hash, i4_field_reader& in);
    bool gotFileNameRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotFileName(const uint8_t* hash, i4_field_reader& in);
    bool gotConnectRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotSourceOffer(const uint8_t* hash, i4_field_reader& in);
    bool gotQueueRank(const uint8_t* hash, i4_field_reader& in);
    bool gotDirectoryListRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotDirectoryFilesRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotDirectoryList(const uint8_t* hash, i4_field_reader& in);
    bool gotDirectoryFiles(const uint8_t* hash, i4_field_reader& in);
    bool gotNoFileView(const uint8_t* hash, i4_field_reader& in);
    bool gotPing(const uint8_t* hash, i4_field_reader& in);
    bool gotNotice(const uint8_t* hash, i4_field_reader& in);
    bool gotPartnerRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotPartnerDenied(const uint8_t* hash, i4_field_reader& in);
    bool gotPartnerAccepted(const uint8_t* hash, i4_field_reader& in);
    bool gotCrumbHashes(const uint8_t* hash, i4_field_reader& in);
    bool gotCrumbHashRequest(const uint8_t* hash, i4_field_reader& in);
    bool gotCrumbAvailable(const uint8_t* hash, i4_field_reader& in);
    bool gotAddressDiffers(const uint8_t* hash, i4_field_reader& in);
    // Frames that ask for nothing: 81 (this client never sends part hashes) and 99.
    bool ignore(const uint8_t* hash, i4_field_reader& in);

    // The socket's far end, 0 without one.
    uint32_t socketFarEnd();
    void answerShareView(const char* directory);
    void sendFileName(const uint8_t hash[16], const char* name);
    void queue(TCPPacket* packet) { send(packet); }

    UserMeta user;
    int refs;
    bool stayOpen;
    bool outgoing;
    bool keep;
    bool closing;
    // The hello exchange ended and the peer was listed.
    bool greeted;
    bool listed;
    bool inReserve;
    int64_t reserveMs;
    int64_t crossedAtMs;
    bool usedSince;
    int64_t idleMs;
    int prLevel;
    uint32_t serial;
    uint32_t askedIp;
    uint16_t askedPort;
    uint32_t farIp;
    bool serving;
    bool everServed;
    int64_t servedMs;
    uint8_t served[16];
    std::vector<std::array<uint8_t, 16>> waiting;
};
