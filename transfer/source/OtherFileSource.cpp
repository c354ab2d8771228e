/*
 * Adapts a source that is not a peer to the FileSourceInterface a download drives, forwarding each
 * call to the OtherSourceInterface it owns. find asks the protocol handlers in turn and wraps the
 * first source one of them makes. Pause, disk full, shutdown and refound all reset the source,
 * while cancel and a finished download stop it.
 */
#include "transfer/source/OtherFileSource.h"

#include "transfer/source/OtherSourceInterface.h"
#include "transfer/web/ProtocolInterface.h"

// A null text is kept as an empty string, which getSourceText turns back into null.
OtherFileSource::OtherFileSource(OtherSourceInterface* s, const char* t)
    : source(s), text(t ? t : "") {}

OtherFileSource::~OtherFileSource() {}

OtherFileSource* OtherFileSource::find(
    const std::vector<std::unique_ptr<ProtocolInterface>>& protocols, DownloadInterface* download,
    const char* text) {
    // Handlers are tried in vector order. The first non-null source wins, and the wrapper takes
    // ownership of it.
    for (const auto& protocol : protocols)
        if (OtherSourceInterface* s = protocol->makeSource(download, text))
            return new OtherFileSource(s, text);
    return nullptr;
}

double OtherFileSource::getSpeed() {
    return source->rate();
}

int OtherFileSource::getStatus() {
    return source->displayState();
}

const char* OtherFileSource::getUserName() {
    return source->getSourceName();
}

const char* OtherFileSource::getFileName() {
    return source->getFileName();
}

// An empty text and a null one both come out as null.
const char* OtherFileSource::getSourceText() {
    return text.empty() ? nullptr : text.c_str();
}

void OtherFileSource::pause() {
    source->reset();
}

void OtherFileSource::diskFull() {
    source->reset();
}

void OtherFileSource::shutdown() {
    source->reset();
}

void OtherFileSource::cancel() {
    source->stop();
}

void OtherFileSource::downloadFinished() {
    source->stop();
}

void OtherFileSource::refound() {
    source->reset();
}

bool OtherFileSource::tryConnect() {
    return source->activate();
}

void OtherFileSource::getRequests(uint32_t starts[3], uint32_t ends[3]) {
    source->getRanges(starts, ends);
}

bool OtherFileSource::tick(int elapsedMs) {
    return source->tick(elapsedMs);
}
