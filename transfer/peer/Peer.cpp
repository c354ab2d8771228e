/*
 * Peer is one TCP connection to another client. An outgoing one is made from an address and joins
 * the pool's callers; an accepted one joins the line of connections waiting for a hello. Its first
 * frame must be a hello or a hello answer (FIRST_ROUTES), which passes through
 * ClientPool::crossedBy and admit and then lists the peer or holds it in reserve. Later frames are
 * routed through ROUTES only while the peer is listed, and the handlers pass what they decode to
 * the pools in services(). References (addRef/release) and stayOpen decide when it closes, tick
 * enforces the reserve and idle limits, and the destructor reports its end to the pool.
 */
#include "transfer/peer/Peer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/CoreOptions.h"
#include "core/MessageQ.h"
#include "core/NetworkGateway.h"
#include "core/TransferUI.h"
#include "core/UIGateway.h"
#include "core/XMLStringTable.h"
#include "i4min/file/i4_field_reader.h"
#include "i4min/net/i4_address.h"
#include "i4min/net/i4_socket.h"
#include "meta/FileList.h"
#include "meta/FileMeta.h"
#include "meta/FileParts.h"
#include "meta/SpecialTagInfo.h"
#include "net/IpPort.h"
#include "transfer/peer/ClientPool.h"
#include "transfer/peer/PeerChat.h"
#include "transfer/peer/PeerDownloads.h"
#include "transfer/peer/PeerFrame.h"
#include "transfer/peer/PeerFriends.h"
#include "transfer/peer/PeerHello.h"
#include "transfer/peer/PeerPartners.h"
#include "transfer/peer/PeerShares.h"
#include "transfer/peer/PeerUploads.h"
#include "transfer/share/TransferOptions.h"
#include "util/BoolArray.h"
#include "util/LL.h"
#include "util/LLView.h"
#include "util/UniqueID.h"

namespace {

// Added to the shared directory names in sendSharedDirectories, and listed only when the shares
// pool has a non-empty list under this name.
const char* const kIncompleteFiles = "!Incomplete Files";

// The gateway's answers, or the settings' when no server side is attached (tests, and the
// start before the gateway is set).
uint16_t ownDoorPort() {
    // These three are read again on every hello sent, so a gateway attached later applies to each
    // hello from then on.
    return theNetworkGateway ? theNetworkGateway->getDoorPort() : theCoreOptions.getDoorPort();
}

uint32_t ownServerIp() {
    return theNetworkGateway ? theNetworkGateway->getServerIp() : theCoreOptions.getServerIp();
}

uint16_t ownServerPort() {
    return theNetworkGateway ? theNetworkGateway->getServerPort() : theCoreOptions.getServerPort();
}

// The other pools, as the client pool was handed them.
TransferServices& services() {
    // Looked up at each call and never kept, so a record handed over later reaches old and new
    // peers alike.
    return theClientPool.services();
}

// The entry of a route table for an opcode, null when it has none.
template <typename Route, size_t N>
const Route* routeFor(const Route (&table)[N], uint8_t opcode) {
    // A linear scan where the first match wins, so an opcode entered twice only ever reaches its
    // first entry.
    for (const Route& route : table)
        if (route.opcode == opcode) return &route;
    return nullptr;
}

void printLocalized(const char* key, const char* fallback) {
    // Localize starts from the fallback text, and a null c_str prints as an empty line.
    i4_string text(fallback);
    theXMLStringTable.localize(key, text);
    theUI->printLine("%s", text.c_str() ? text.c_str() : "");
}

}  // namespace

// An outgoing connection: user.ip and port start as the dialled address so the pool can match the
// user before any hello, and farIp is that dialled address for good.
Peer::Peer(uint32_t ipAddr, int portNo, bool open)
    : TCPConnection(ipAddr, portNo, PeerFrame::MARKER, MAX_PAYLOAD) {
    // init must run first because it resets stayOpen, outgoing and farIp, which the following
    // lines then set.
    init();
    stayOpen = open;
    outgoing = true;
    farIp = ipAddr;
    user.ip = ipAddr;
    user.port = (uint16_t)portNo;
    // Stays among the callers until gotHelloAnswer or the destructor calls ClientPool::called.
    theClientPool.calling(this);
}

// An accepted connection stays open without references and waits in the hello line until its first
// frame or its end takes it out.
Peer::Peer(i4_socket* accepted) : TCPConnection(accepted, PeerFrame::MARKER, MAX_PAYLOAD) {
    init();
    stayOpen = true;
    theClientPool.waitingForHello().started(this);
}

void Peer::init() {
    // The counter is shared by all peers and pre-incremented, so the first serial is 1 and each
    // later peer gets the next number.
    static std::atomic<uint32_t> serials{0};
    serial = ++serials;
    refs = 0;
    stayOpen = false;
    outgoing = false;
    keep = false;
    closing = false;
    greeted = false;
    listed = false;
    inReserve = false;
    reserveMs = 0;
    crossedAtMs = -1;
    usedSince = false;
    idleMs = IDLE_AT_START_MS;
    prLevel = 0;
    askedIp = 0;
    askedPort = 0;
    farIp = 0;
    serving = false;
    everServed = false;
    servedMs = 0;
    memset(served, 0, sizeof served);
}

void Peer::setServedFile(const uint8_t hash[16]) {
    // The serve time restarts only for a different file or after serving stopped. Setting the same
    // file twice in a row keeps its servedMs.
    if (!serving || memcmp(served, hash, sizeof served) != 0) servedMs = 0;
    memcpy(served, hash, sizeof served);
    serving = true;
    // everServed stays true after clearServedFile.
    everServed = true;
}

void Peer::clearServedFile(const uint8_t hash[16]) {
    // A clear for any file other than the one being served changes nothing.
    if (serving && memcmp(served, hash, sizeof served) == 0) serving = false;
}

void Peer::setWaiting(const uint8_t hash[16], bool on) {
    std::array<uint8_t, 16> file;
    memcpy(file.data(), hash, 16);
    // Counted: a source's new waiting state marks the file before the old one lets it go.
    if (on) {
        // Every call adds an entry, even for a hash already present. A sequence of on, on, off for
        // the same file leaves one entry, so the file still counts as waited for.
        waiting.push_back(file);
        return;
    }
    auto at = std::find(waiting.begin(), waiting.end(), file);
    if (at != waiting.end()) waiting.erase(at);
}

// This ignores entries equal to the given hash. With waiting {A, A}, othersWait(A) is false; with
// {A, B} it is true.
bool Peer::othersWait(const uint8_t hash[16]) const {
    for (const auto& file : waiting)
        if (memcmp(file.data(), hash, 16) != 0) return true;
    return false;
}

Peer::~Peer() {
    // The peer leaves the hello line and the callers before peerEnded, which may list a reserve or
    // start a new call for the same user.
    theClientPool.waitingForHello().ended(this);
    theClientPool.called(this);
    theClientPool.peerEnded(this);
    // Only an outgoing connection is connected here; one whose connect failed never was.
    if (connected && !greeted) theClientPool.notifyClosedBeforeHello(ip, (uint16_t)port);
}

void Peer::addRef(const char*) {
    // The tag is not used; only the count matters.
    ++refs;
}

void Peer::release(const char*) {
    --refs;
    // Because the test is <= 0, a surplus release still closes the connection. A peer with
    // stayOpen set, which includes every accepted one, is never closed this way. The close waits
    // until queued frames are sent.
    if (refs <= 0 && !stayOpen) closeWhenSent();
}

void Peer::closeWhenSent() {
    // The closing flag makes closeAfterSend run once; ClientPool::find skips peers that are
    // closing.
    if (closing) return;
    closing = true;
    closeAfterSend();
}

void Peer::holdInReserve() {
    // reserveMs restarts so that RESERVE_MS counts from this hold. Frames that arrive meanwhile
    // stay unread until leaveReserve.
    inReserve = true;
    reserveMs = 0;
    pauseReading(true);
}

void Peer::leaveReserve() {
    inReserve = false;
    // reserveMs is left as it is; tick counts it only while inReserve.
    pauseReading(false);
}

void Peer::setKeep(bool on) {
    keep = on;
    // tick never counts idle time while keep is set. Zeroing it here lets a later setKeep(false)
    // count from the start.
    if (on) idleMs = 0;
}

uint32_t Peer::socketFarEnd() {
    // The remote address object is deleted here once its IP has been read.
    i4_address* remote = sock ? sock->remote_address() : nullptr;
    uint32_t far = addressToIP(remote);
    delete remote;
    return far;
}

void Peer::setIp(uint32_t id) {
    // An id of 0 takes the socket's far end. ip, user.ip and ipText are always set together.
    if (id == 0) id = socketFarEnd();
    user.ip = id;
    ip = id;
    ipToText(id, ipText);
}

void Peer::tick(int ms) {
    // Only positive ticks count. Once the sum passes RESERVE_MS the connection closes at once,
    // without sending what is queued.
    if (inReserve && ms > 0) {
        reserveMs += ms;
        if (reserveMs > RESERVE_MS) closeNow();
    }
    if (!keep && ms > 0) {
        idleMs += ms;
        if (idleMs > IDLE_LIMIT_MS) {
            // Frames that wait on our own upload limit while the peer has taken all written
            // are not its silence: at a tiny limit one block may take minutes to go out.
            if (queuedPackets() > 0 && bytesTaken() == bytesWritten())
                idleMs = 0;
            else
                closeNow();
        }
    }
    TCPConnection::tick(ms);
}

const char* Peer::describe(i4_string& out) {
    i4_string rates;
    // Receive average first, then send, each with two decimals.
    rates.format("(%.2f,%.2f)", receiveAverage(), sendAverage());
    out.format("%s [%s:%d] (%d) %d %s [%d] keep: %d", getName(),
               ipText.c_str() ? ipText.c_str() : "", (int)user.port, (int)idleMs,
               (int)user.getSpecialInt(SpecialTagInfo::VERSION), rates.c_str(), user.trailerValid,
               keep ? 1 : 0);
    return out.c_str();
}

const char* Peer::getName() {
    return user.getName();
}

Connection* Peer::createConnection(i4_socket* accepted) {
    return new Peer(accepted);
}

void Peer::onConnected() {
    // The outgoing side speaks first; an accepted connection answers in gotHello.
    sendHello();
}

void Peer::onConnectFailed() {
    // The dialled address travels with the message so the pool can tell which connect failed.
    theMessageQ.post(MSG_CONNECT_FAILED, std::make_unique<IpPort>(ip, (uint32_t)port));
}

// ---- hello

void Peer::sendHello() {
    // The flag separates a hello (false) from an answer (true); both carry the server's address
    // and this client's door port.
    queue(PeerHello::write(false, ownServerIp(), ownServerPort(), ownDoorPort()));
}

void Peer::sendHelloAnswer() {
    queue(PeerHello::write(true, ownServerIp(), ownServerPort(), ownDoorPort()));
}

bool Peer::gotHello(const uint8_t*, i4_field_reader& in) {
    // A malformed head fails the frame before the pool hears of the hello.
    if (!PeerHello::readHead(in, false, user)) return false;
    // A "pr" of 1 makes requestFileStatus and sendFileStatus work in crumbs instead of parts.
    prLevel = user.getTagInt("pr");
    // crossedBy must see the hello before admit, so that an outgoing connection to the same user
    // still in its hello exchange is settled first.
    theClientPool.crossedBy(this);
    ClientPool::Admission admitted = theClientPool.admit(this, false);
    // A refused hello gets no answer, and its tail is never read.
    if (admitted == ClientPool::REFUSE) return false;
    // This uses the ip the hello named; 0 falls back to the socket's far end.
    setIp(user.ip);
    PeerHello::readTail(in, user);
    // Answered also when it goes to the reserve: the peer may keep this one.
    sendHelloAnswer();
    // The check runs after setIp, so it compares the claimed ip with the socket's far end.
    checkAddress();
    // An outgoing peer keeps the dialled address. An accepted one takes the socket's far end once,
    // and the pool's call-again limit goes by that address.
    if (!farIp) farIp = socketFarEnd();
    // This is set before greetedAs lists the peer. It also stops the destructor from reporting a
    // close before hello.
    greeted = true;
    greetedAs(admitted);
    return true;
}

bool Peer::gotHelloAnswer(const uint8_t*, i4_field_reader& in) {
    // The whole answer is read before admission, unlike a hello; the pool's hash rule reads the
    // newer peer's record.
    if (!PeerHello::readHead(in, true, user)) return false;
    PeerHello::readTail(in, user);
    prLevel = user.getTagInt("pr");
    // The outgoing hello exchange ends here, whatever the admission.
    theClientPool.called(this);
    // A repeated answer on a listed connection is read again, nothing more.
    ClientPool::Admission admitted = greeted ? ClientPool::LIST : theClientPool.admit(this, true);
    if (admitted == ClientPool::REFUSE) return false;
    setIp(user.ip);
    checkAddress();
    if (!farIp) farIp = socketFarEnd();
    greeted = true;
    greetedAs(admitted);
    return true;
}

void Peer::greetedAs(ClientPool::Admission admitted) {
    // REFUSE never gets here, because both callers return first.
    if (admitted == ClientPool::HOLD)
        theClientPool.holdInReserve(this);
    else
        theClientPool.addPeer(this);
}

void Peer::checkAddress() {
    // A low id is not an address, so there is nothing to compare.
    if (UserMeta::isLowId(user.ip)) return;
    // The far side's gotAddressDiffers passes this on to its gateway.
    if (socketFarEnd() != user.ip) queue(PeerFrame::bare(OP_ADDRESS_DIFFERS));
}

// ---- incoming packets

const Peer::Route Peer::FIRST_ROUTES[] = {
    {OP_HELLO, false, &Peer::gotHello},
    {OP_HELLO_ANSWER, false, &Peer::gotHelloAnswer},
};

// A hello after the first packet is not here: the base reports it as unknown.
const Peer::Route Peer::ROUTES[] = {
    {OP_OUT_OF_DATE, false, &Peer::gotOutOfDate},
    {OP_DATA, true, &Peer::gotData},
    {OP_REQUEST_RANGES, true, &Peer::gotRangeRequest},
    {OP_NO_SUCH_FILE, true, &Peer::gotNoSuchFile},
    {OP_CANCEL, true, &Peer::gotCancel},
    {OP_HELLO_ANSWER, false, &Peer::gotHelloAnswer},
    {OP_ID_CHANGE, false, &Peer::gotIdChange},
    {OP_CHAT, false, &Peer::gotChat},
    {OP_FILE_STATUS_REQUEST, true, &Peer::gotFileStatusRequest},
    {OP_FILE_STATUS, true, &Peer::gotFileStatus},
    // Its hash is not even read: a short one passes.
    {OP_PART_HASH_REQUEST, false, &Peer::ignore},
    {OP_PART_HASHES, true, &Peer::gotPartHashes},
    {OP_NO_CHAT, false, &Peer::gotNoChat},
    {OP_UPLOAD_REQUEST, true, &Peer::gotUploadRequest},
    {OP_SLOT_GRANTED, false, &Peer::gotSlotGranted},
    {OP_CANCEL_TRANSFER, false, &Peer::gotCancel},
    {OP_OUT_OF_PARTS, false, &Peer::gotOutOfParts},
    {OP_FILE_NAME_REQUEST, true, &Peer::gotFileNameRequest},
    {OP_FILE_NAME, true, &Peer::gotFileName},
    {OP_CONNECT_REQUEST, false, &Peer::gotConnectRequest},
    {OP_SOURCE_OFFER, true, &Peer::gotSourceOffer},
    {OP_QUEUE_RANK, false, &Peer::gotQueueRank},
    {OP_DIRECTORY_LIST_REQUEST, false, &Peer::gotDirectoryListRequest},
    {OP_DIRECTORY_FILES_REQUEST, false, &Peer::gotDirectoryFilesRequest},
    {OP_DIRECTORY_LIST, false, &Peer::gotDirectoryList},
    {OP_DIRECTORY_FILES, false, &Peer::gotDirectoryFiles},
    {OP_NO_FILE_VIEW, false, &Peer::gotNoFileView},
    {OP_PING, false, &Peer::gotPing},
    {OP_PING_ANSWER, false, &Peer::ignore},
    {OP_NOTICE, false, &Peer::gotNotice},
    {OP_PARTNER_REQUEST, true, &Peer::gotPartnerRequest},
    {OP_PARTNER_DENIED, true, &Peer::gotPartnerDenied},
    {OP_PARTNER_ACCEPTED, true, &Peer::gotPartnerAccepted},
    {OP_CRUMB_HASHES, true, &Peer::gotCrumbHashes},
    {OP_CRUMB_HASH_REQUEST, true, &Peer::gotCrumbHashRequest},
    {OP_CRUMB_AVAILABLE, true, &Peer::gotCrumbAvailable},
    {OP_ADDRESS_DIFFERS, false, &Peer::gotAddressDiffers},
};

// An unknown first opcode finds no route and fails. A hello repeated later is not in ROUTES.
bool Peer::handleFirstPacket(uint8_t opcode, i4_file* payload) {
    // Whatever it says, this connection no longer waits for its hello.
    theClientPool.waitingForHello().ended(this);
    // Any frame resets the idle count.
    idleMs = 1;
    const Route* route = routeFor(FIRST_ROUTES, opcode);
    return route && run(*route, *payload);
}

bool Peer::handlePacket(uint8_t opcode, i4_file* payload) {
    // An unlisted connection is on its way out, and no listener would hear of its end: it
    // must hand itself to nobody.
    if (!listed) {
        theUI->debug("Frame %d from %s on a connection it no longer has\n", opcode, getName());
        // The frame is dropped while the connection itself carries on.
        return true;
    }
    idleMs = 1;
    // usedSince records that the connection carried a frame after its listing.
    usedSince = true;
    const Route* route = routeFor(ROUTES, opcode);
    // Opcodes with no route go to the base class, which reports them as unknown.
    if (!route) return TCPConnection::handlePacket(opcode, payload);
    return run(*route, *payload);
}

bool Peer::run(const Route& route, i4_file& payload) {
    i4_field_reader in(payload);
    uint8_t hash[PeerFrame::HASH_SIZE];
    // Routes marked aboutFile get the leading file hash read off first; the others get a null hash
    // and the whole payload.
    if (route.aboutFile) PeerFrame::readHash(in, hash);
    return (this->*route.handle)(route.aboutFile ? hash : nullptr, in);
}

bool Peer::ignore(const uint8_t*, i4_field_reader&) {
    return true;
}

bool Peer::gotOutOfDate(const uint8_t*, i4_field_reader&) {
    printLocalized("clientOld", "Either your client or one you are connected to is out of date.");
    return true;
}

bool Peer::gotData(const uint8_t* hash, i4_field_reader& in) {
    PeerFrame::Data data;
    // A malformed data frame fails the connection's frame handling.
    if (!PeerFrame::readData(in, data)) return false;
    services().downloads->gotData(hash, data.start, data.end, data.bytes, this);
    return true;
}

bool Peer::gotRangeRequest(const uint8_t* hash, i4_field_reader& in) {
    // The downloads side asks for up to three ranges at a time, as requestRanges shows.
    PeerFrame::Ranges r = PeerFrame::readRanges(in);
    services().uploads->handleRequest(this, hash, r.starts, r.ends);
    return true;
}

bool Peer::gotNoSuchFile(const uint8_t* hash, i4_field_reader&) {
    services().downloads->noFile(hash, this);
    return true;
}

bool Peer::gotCancel(const uint8_t*, i4_field_reader&) {
    // Both cancel opcodes land here; the hash is not read, and the uploads pool is told about the
    // peer as a whole.
    services().uploads->peerCancelled(this);
    return true;
}

bool Peer::gotIdChange(const uint8_t*, i4_field_reader& in) {
    PeerFrame::IdChange change = PeerFrame::readIdChange(in);
    // An id of 0 takes the socket's far end, as in setIp.
    setIp(change.id);
    user.serverIp = change.serverIp;
    return true;
}

bool Peer::gotChat(const uint8_t*, i4_field_reader& in) {
    i4_string text = PeerFrame::readChat(in);
    // If the chat pool turns the message down, the peer gets OP_NO_CHAT, which its gotNoChat
    // records.
    if (!services().chat->gotMessage(&user, text.c_str())) queue(PeerFrame::bare(OP_NO_CHAT));
    return true;
}

bool Peer::gotFileStatusRequest(const uint8_t* hash, i4_field_reader&) {
    sendFileStatus(hash);
    return true;
}

bool Peer::gotFileStatus(const uint8_t* hash, i4_field_reader& in) {
    BoolArray bits;
    PeerFrame::readFileStatus(in, bits);
    uint32_t size = 0, crumbs = 0;
    // Status for a file that is not being downloaded is accepted and dropped.
    if (!services().downloads->partialFile(hash, &size, &crumbs)) return true;

    // Peers count the parts of an exact multiple of the part size either way.
    const FileParts file(size);
    // parts is one higher whenever size is an exact multiple of PART_SIZE. At 2 × PART_SIZE it is
    // 3, and at 2 × PART_SIZE + 1 it is also 3. Accepting either count covers both ways of
    // counting.
    uint32_t parts = (uint32_t)(size / FileParts::PART_SIZE + 1);
    uint32_t partsCeil = (uint32_t)file.partCount();
    uint32_t count = bits.size();
    // An empty status means a complete file, so every crumb is marked present.
    if (count == 0) {
        bits.resize(crumbs);
        bits.fill(1);
    } else if (count == parts || count == partsCeil) {
        BoolArray spread(crumbs);
        for (uint32_t j = 0; j < crumbs; j++) {
            uint32_t part = (uint32_t)FileParts::partOfCrumb(j);
            if (part < count) spread.set(j, bits.get(part));
        }
        bits = spread;
    } else if (count != crumbs) {
        i4_string text("Peer sent bad file gaps:");
        theXMLStringTable.localize("peerSentBadGaps", text);
        theUI->printLine("%s %s (%d[%d or %d])", text.c_str() ? text.c_str() : "", getName(),
                         (int)count, (int)parts, (int)crumbs);
        return false;
    }
    services().downloads->gotFileStatus(hash, this, &bits);
    return true;
}

bool Peer::gotPartHashes(const uint8_t* hash, i4_field_reader& in) {
    PeerFrame::checkPartHashes(in);
    // The rest of the payload goes to the downloads pool unparsed.
    services().downloads->gotPartHashes(hash, in.file());
    return true;
}

bool Peer::gotNoChat(const uint8_t*, i4_field_reader&) {
    services().chat->notAcceptingCalls(&user);
    return true;
}

bool Peer::gotUploadRequest(const uint8_t* hash, i4_field_reader&) {
    // Only a shared file earns a place in the queue.
    if (services().shares->isShared(hash))
        services().uploads->enqueue(this, hash);
    else
        sendNoSuchFile(hash);
    return true;
}

bool Peer::gotSlotGranted(const uint8_t*, i4_field_reader&) {
    // The tagged reference is held for the granted slot, so a release elsewhere cannot close a
    // peer with no references while it is in use.
    addRef("ICLT_SLOT_OPEN");
    services().downloads->openSlot(this);
    return true;
}

bool Peer::gotOutOfParts(const uint8_t*, i4_field_reader&) {
    services().downloads->queued(this);
    return true;
}

bool Peer::gotFileNameRequest(const uint8_t* hash, i4_field_reader&) {
    FileMeta shared;
    // An unshared file gets no answer at all.
    if (services().shares->copyShared(hash, &shared)) sendFileName(hash, shared.getName());
    return true;
}

bool Peer::gotFileName(const uint8_t* hash, i4_field_reader& in) {
    i4_string name = PeerFrame::readFileName(in);
    services().downloads->gotFileName(hash, name.c_str(), this);
    return true;
}

bool Peer::gotConnectRequest(const uint8_t*, i4_field_reader& in) {
    PeerFrame::Address target = PeerFrame::readConnectRequest(in);
    // The pool decides whether to act on the request, with the limits set out in its header.
    theClientPool.connectRequested(this, target.ip, target.port);
    return true;
}

bool Peer::gotSourceOffer(const uint8_t* hash, i4_field_reader&) {
    services().downloads->addSourceFor(hash, &user, this);
    return true;
}

bool Peer::gotQueueRank(const uint8_t*, i4_field_reader& in) {
    services().downloads->placeInQueue(this, PeerFrame::readQueueRank(in));
    return true;
}

bool Peer::gotDirectoryListRequest(const uint8_t*, i4_field_reader&) {
    // A null directory asks for the directory list rather than the files of one directory.
    answerShareView(nullptr);
    return true;
}

bool Peer::gotDirectoryFilesRequest(const uint8_t*, i4_field_reader& in) {
    i4_string directory = PeerFrame::readDirectory(in);
    // An empty string keeps a files request from turning into a list request.
    answerShareView(directory.c_str() ? directory.c_str() : "");
    return true;
}

bool Peer::gotDirectoryList(const uint8_t*, i4_field_reader& in) {
    std::vector<i4_string> read = PeerFrame::readDirectoryList(in);
    LL* names = new LL;
    for (i4_string& name : read) names->append(new i4_string(name));
    // Receiving any listing marks the user as giving out files.
    services().friends->setGivesFiles(&user, true);
    services().friends->gotDirectories(&user, names);
    return true;
}

bool Peer::gotDirectoryFiles(const uint8_t*, i4_field_reader& in) {
    i4_string directory = PeerFrame::readDirectory(in);
    services().friends->setGivesFiles(&user, true);
    FileList* files = new FileList;
    // A list that fails to parse is freed together with its files, and the frame fails.
    if (!PeerFrame::readFileList(in, *files)) {
        files->deleteAll();
        delete files;
        return false;
    }
    services().friends->gotFiles(&user, directory.c_str() ? directory.c_str() : "", files);
    return true;
}

bool Peer::gotNoFileView(const uint8_t*, i4_field_reader&) {
    printLocalized("clientDoesntGiveOutFiles", "Client does not give out files");
    theTransferUI->fileListRefused(&user);
    services().friends->setGivesFiles(&user, false);
    return true;
}

bool Peer::gotPing(const uint8_t*, i4_field_reader&) {
    queue(PeerFrame::bare(OP_PING_ANSWER));
    return true;
}

bool Peer::gotNotice(const uint8_t*, i4_field_reader&) {
    // This is passed to the gateway only when one is attached; without one the notice is dropped.
    if (theNetworkGateway) theNetworkGateway->peerNotice(0);
    return true;
}

bool Peer::gotPartnerRequest(const uint8_t* hash, i4_field_reader&) {
    // The asker is recorded as a source before the partner decision, and the answer carries the
    // same hash.
    services().downloads->addSourceFor(hash, &user, this);
    bool accepted = services().partners->acceptPartner(this, hash);
    queue(PeerFrame::withHash(accepted ? OP_PARTNER_ACCEPTED : OP_PARTNER_DENIED, hash));
    return true;
}

bool Peer::gotPartnerDenied(const uint8_t* hash, i4_field_reader&) {
    services().downloads->partnerDenied(hash, this);
    return true;
}

bool Peer::gotPartnerAccepted(const uint8_t* hash, i4_field_reader&) {
    services().downloads->partnerAccepted(hash, this);
    return true;
}

bool Peer::gotCrumbHashes(const uint8_t* hash, i4_field_reader& in) {
    uint32_t size, crumbs;
    // Crumb hashes are passed on only for a file being downloaded; otherwise they are dropped.
    if (services().downloads->partialFile(hash, &size, &crumbs))
        services().downloads->gotCrumbHashes(hash, in.file(), this);
    return true;
}

bool Peer::gotCrumbHashRequest(const uint8_t* hash, i4_field_reader&) {
    sendCrumbHashes(hash);
    return true;
}

bool Peer::gotCrumbAvailable(const uint8_t* hash, i4_field_reader& in) {
    services().downloads->gotCrumbAvailable(hash, this, PeerFrame::readCrumbAvailable(in));
    return true;
}

bool Peer::gotAddressDiffers(const uint8_t*, i4_field_reader&) {
    if (theNetworkGateway) theNetworkGateway->addressDiffers();
    return true;
}

void Peer::answerShareView(const char* directory) {
    bool allowed;
    // A frAllow of 0 allows everyone, 1 allows friends only and 2 allows no one. Any other value
    // leaves the request unanswered.
    switch (theTransferOptions.frAllow) {
    case 0:
        allowed = true;
        break;
    case 1:
        allowed = services().friends->isFriend(&user);
        break;
    case 2:
        allowed = false;
        break;
    default:
        return;
    }
    if (!allowed)
        sendNoShareView();
    else if (directory)
        sendSharedFiles(directory);
    else
        sendSharedDirectories();
}

// ---- senders

void Peer::requestRanges(const uint8_t hash[16], const uint32_t starts[3], const uint32_t ends[3]) {
    queue(PeerFrame::ranges(hash, starts, ends));
}

void Peer::sendNoSuchFile(const uint8_t hash[16]) {
    queue(PeerFrame::withHash(OP_NO_SUCH_FILE, hash));
}

void Peer::sendIdChange() {
    queue(PeerFrame::idChange(theCoreOptions.getClientId(), theCoreOptions.getServerIp()));
}

void Peer::sendChat(const char* text) {
    queue(PeerFrame::chat(text));
    // Sending a chat message counts as activity for the idle limit, as sending a ping does.
    idleMs = 1;
}

bool Peer::requestFileStatus(const uint8_t hash[16], uint64_t partialFileSize) {
    // A file of at most one bit's worth has nothing to tell.
    uint64_t oneBit = prLevel == 1 ? FileParts::CRUMB_SIZE : FileParts::PART_SIZE;
    if (partialFileSize <= oneBit) return false;
    queue(PeerFrame::withHash(OP_FILE_STATUS_REQUEST, hash));
    return true;
}

void Peer::sendFileStatus(const uint8_t hash[16]) {
    FileMeta shared;
    if (!services().shares->copyShared(hash, &shared)) {
        sendNoSuchFile(hash);
        return;
    }
    BoolArray bits;
    const char* path = shared.getPath();
    // A non-empty path marks a complete shared file. Otherwise the downloads pool supplies done
    // bits, in crumbs when prLevel is 1, or the file is reported missing.
    bool complete = path && *path;
    if (!complete && !services().downloads->doneBits(hash, prLevel == 1, &bits)) {
        sendNoSuchFile(hash);
        return;
    }
    // A complete file's status has no bits.
    queue(PeerFrame::fileStatus(hash, bits));
}

void Peer::requestCrumbHashes(const uint8_t hash[16]) {
    queue(PeerFrame::withHash(OP_CRUMB_HASH_REQUEST, hash));
}

void Peer::requestPartHashes(const uint8_t hash[16]) {
    queue(PeerFrame::withHash(OP_PART_HASH_REQUEST, hash));
}

void Peer::sendUploadRequest(const uint8_t hash[16]) {
    queue(PeerFrame::withHash(OP_UPLOAD_REQUEST, hash));
}

void Peer::sendSlotGranted() {
    queue(PeerFrame::bare(OP_SLOT_GRANTED));
}

void Peer::sendCancelTransfer() {
    queue(PeerFrame::bare(OP_CANCEL_TRANSFER));
}

void Peer::sendOutOfParts() {
    queue(PeerFrame::bare(OP_OUT_OF_PARTS));
}

void Peer::requestFileName(const uint8_t hash[16]) {
    queue(PeerFrame::withHash(OP_FILE_NAME_REQUEST, hash));
}

void Peer::sendFileName(const uint8_t hash[16], const char* name) {
    queue(PeerFrame::fileName(hash, name));
}

void Peer::sendConnectRequest(uint32_t targetIp, uint16_t targetPort) {
    queue(PeerFrame::connectRequest(targetIp, targetPort));
}

void Peer::sendSourceOffer(const uint8_t hash[16]) {
    queue(PeerFrame::withHash(OP_SOURCE_OFFER, hash));
}

void Peer::sendQueueRank(uint32_t rank) {
    queue(PeerFrame::queueRank(rank));
}

void Peer::requestSharedFiles(const char* directory) {
    queue(directory ? PeerFrame::directoryFilesRequest(directory)
                    : PeerFrame::bare(OP_DIRECTORY_LIST_REQUEST));
}

void Peer::sendSharedDirectories() {
    theUI->log("Sending Shared Directory List: %s", getName());
    LL names;
    services().shares->getSharedDirectories(&names);
    // The incomplete-files entry goes through the same test as the shared directories, so it is
    // listed only when non-empty.
    names.append(new i4_string(kIncompleteFiles));
    std::vector<i4_string> listed;
    // The list is emptied from the front until removeAt returns null, and each name is deleted
    // once checked. Only directories holding at least one file are kept.
    while (i4_string* name = static_cast<i4_string*>(names.removeAt(0))) {
        FileList* files = services().shares->findSharedDirectory(name->c_str());
        if (files && files->getList()->count() > 0) listed.push_back(*name);
        delete name;
    }
    queue(PeerFrame::directoryList(listed));
}

void Peer::sendSharedFiles(const char* directory) {
    theUI->log("Sending Shared File List (%s): %s", directory, getName());
    FileList* files = services().shares->findSharedDirectory(directory);
    // An unknown directory gets no answer.
    if (!files) return;
    FileList copies;
    // Tags are stripped from copies so the shared list is untouched, and the copies are freed
    // after sending. An empty directory sends nothing.
    copies.copyFrom(files);
    for (FileMeta* m : LLView<FileMeta>(copies.getList())) m->stripTransientTags();
    if (copies.getList()->count() > 0) queue(PeerFrame::directoryFiles(directory, copies));
    copies.deleteAll();
}

void Peer::sendNoShareView() {
    queue(PeerFrame::bare(OP_NO_FILE_VIEW));
}

void Peer::sendPing() {
    queue(PeerFrame::bare(OP_PING));
    // Sending a ping counts as activity for the idle limit.
    idleMs = 1;
}

void Peer::sendNotice() {
    queue(PeerFrame::bare(OP_NOTICE));
}

void Peer::sendPartnerRequest(const uint8_t hash[16]) {
    queue(PeerFrame::withHash(OP_PARTNER_REQUEST, hash));
}

void Peer::sendCrumbHashes(const uint8_t hash[16]) {
    FileMeta shared;
    // A file that is not shared gets OP_NO_SUCH_FILE instead of hashes.
    if (!services().shares->copyShared(hash, &shared)) {
        sendNoSuchFile(hash);
        return;
    }
    queue(PeerFrame::crumbHashes(hash, shared));
}

void Peer::sendCrumbAvailable(const uint8_t hash[16], uint32_t crumb) {
    queue(PeerFrame::crumbAvailable(hash, crumb));
}
