/*
 * Puts a remote controller in front of the console and the next TransferUI. While no controller is
 * attached, prints go to the console and transfer events go to the next TransferUI. While one is
 * attached, they become packets sent through sendToController. That method holds controllerLock,
 * closes a controller whose unread queue has reached MAX_QUEUED_PACKETS, and frees any packet it
 * does not send. Some calls reach the console or next TransferUI only when that send returns
 * false. Downloads and slots get handles from their tables, which forget an object once it is
 * removed.
 */
#include "ui/TcpipUI.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "i4min/file/i4_field_writer.h"
#include "i4min/threads/linux/i4_lock.h"
#include "meta/FileMeta.h"
#include "net/TCPPacket.h"
#include "transfer/download/Download.h"
#include "transfer/peer/PeerFrame.h"
#include "ui/GUIController.h"

TcpipUI::TcpipUI(UIGateway* consoleUI, TransferUI* nextTransferUI)
    : console(consoleUI),
      nextTransfer(nextTransferUI),
      controller(nullptr),
      attached(false),
      waiting(MAX_WAITING_LOGINS) {
    // The flag is copied once here; setVerbose later keeps this copy and the console's in step.
    verbose = console->isVerbose();
    setLogFile(console->getLogFile().c_str());
}

TcpipUI::~TcpipUI() {
    // Frees the entries still in the list. copyResult hands out copies, so no caller holds one of
    // these entries.
    results.deleteAll();
}

bool TcpipUI::attachController(GUIController* c) {
    i4_lock hold(&controllerLock);
    // A second controller, or a null one, is refused and the present one is kept.
    if (controller || !c) return false;
    controller = c;
    attached = true;
    return true;
}

void TcpipUI::detachController(GUIController* c) {
    i4_lock hold(&controllerLock);
    // A stale or foreign controller cannot clear the one that is attached now.
    if (controller != c || !c) return;
    controller = nullptr;
    attached = false;
}

void TcpipUI::loginWaitStarted(GUIController* waiter) {
    waiting.started(waiter);
}

void TcpipUI::loginWaitEnded(GUIController* waiter) {
    waiting.ended(waiter);
}

bool TcpipUI::sendToController(TCPPacket* packet) {
    {
        i4_lock hold(&controllerLock);
        if (controller) {
            // Sending only queues the packet: the controller's reader may be slow or gone
            // quiet, and the client's printing must not pile up in memory for it.
            if (controller->queuedPackets() >= MAX_QUEUED_PACKETS) {
                // The packet falls through to the delete below and false is returned, so callers
                // that fall back send the event to the console or next TransferUI instead.
                controller->closeNow();
            } else {
                controller->send(packet);
                return true;
            }
        }
    }
    delete packet;
    return false;
}

TCPPacket* TcpipUI::textPacket(uint8_t opcode, const char* text) {
    // A controller shows these as its console lines: masked like the terminal's.
    std::string shown;
    // The masked copy lives in `shown` until the function returns, so `text` stays valid while the
    // packet is built.
    if (text && i4_mask_controls(text, (int)strlen(text), true, shown)) text = shown.c_str();
    i4_string cut(text);
    cutText(cut, PACKET_TEXT_ROOM);
    TCPPacket* p = GUIController::startPacket(opcode, 2 + cut.length());
    PeerFrame::writeString(p->file(), cut.c_str());
    return GUIController::finish(p);
}

FileMeta* TcpipUI::copyResult(const uint8_t hash[16]) {
    i4_lock hold(&results);
    FileMeta* found = results.findByHashNoLock(hash);
    // The copy is made while the list lock is held. The caller owns it and must delete it.
    return found ? new FileMeta(*found) : nullptr;
}

void TcpipUI::setVerbose(bool on) {
    verbose = on;
    console->setVerbose(on);
}

void TcpipUI::printLine(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    i4_string text;
    text.vformat(format, ap);
    va_end(ap);
    // A line goes to the console whether or not the controller got it.
    if (hasController()) sendToController(textPacket(GUIController::OUT_LINE, text.c_str()));
    console->printLine("%s", text.c_str());
}

void TcpipUI::print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    i4_string text;
    text.vformat(format, ap);
    va_end(ap);
    // Text without a line end is a command's answer to whoever gave it: the controller when
    // one is attached.
    if (hasController() && sendToController(textPacket(GUIController::OUT_TEXT, text.c_str())))
        return;
    console->print("%s", text.c_str());
}

void TcpipUI::debug(const char* format, ...) {
    // Uses the console's flag, not the local copy. Debug text never goes to a controller.
    if (!console->isVerbose()) return;
    va_list ap;
    va_start(ap, format);
    i4_string text;
    text.vformat(format, ap);
    va_end(ap);
    console->debug("%s", text.c_str());
}

void TcpipUI::printFlush(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    i4_string text;
    text.vformat(format, ap);
    va_end(ap);
    // Goes only to the console, even when a controller is attached.
    console->printFlush("%s", text.c_str());
}

void TcpipUI::downloadChanged(Download* download) {
    if (download && hasController())
        sendToController(GUIController::downloadPacket(download, downloadIds.handleFor(download)));
    // Always passed on, whether or not a packet was sent.
    nextTransfer->downloadChanged(download);
}

void TcpipUI::downloadRemoved(Download* download) {
    if (download && hasController()) {
        // 189: the file hash.
        TCPPacket* p = GUIController::startPacket(GUIController::OUT_DOWNLOAD_REMOVED, 16);
        i4_field_writer(p->file()).bytes(download->getFileId(), 16);
        sendToController(GUIController::finish(p));
    }
    nextTransfer->downloadRemoved(download);
    // The handle was already used for the packet above, so it is dropped only after the removal is
    // reported.
    downloadIds.forget(download);
}

void TcpipUI::uploadSlotRemoved(UploadSlot* slot) {
    bool sent = false;
    if (hasController()) {
        // 193: u32 slot handle.
        TCPPacket* p = GUIController::startPacket(GUIController::OUT_SLOT_REMOVED, 4);
        i4_field_writer(p->file()).u32(slotIds.handleFor(slot));
        sent = sendToController(GUIController::finish(p));
    }
    // The next TransferUI hears of the removal only when the controller was not sent it, for
    // example when none is attached or its queue was full.
    if (!sent) nextTransfer->uploadSlotRemoved(slot);
    slotIds.forget(slot);
}

void TcpipUI::uploadSlotChanged(UploadSlot* slot) {
    if (slot && hasController())
        sendToController(GUIController::slotPacket(slot, slotIds.handleFor(slot)));
    nextTransfer->uploadSlotChanged(slot);
}

void TcpipUI::hashingStatus(const char* status) {
    if (hasController() &&
        sendToController(textPacket(GUIController::OUT_HASHING, status ? status : "")))
        return;
    nextTransfer->hashingStatus(status);
}

void TcpipUI::friendsChanged() {
    if (hasController() && sendToController(GUIController::finish(
                               GUIController::startPacket(GUIController::OUT_FRIENDS_CHANGED))))
        return;
    nextTransfer->friendsChanged();
}

LLsafe* TcpipUI::getDownloadList() {
    return nextTransfer->getDownloadList();
}
