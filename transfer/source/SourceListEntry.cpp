/*
 * Copies the user's record and the 16-byte file hash, with the reported rank starting at zero.
 */
#include "transfer/source/SourceListEntry.h"

#include <cstring>

SourceListEntry::SourceListEntry(UserMeta* asked, const uint8_t askedFile[16], int64_t askedAt)
    : value(0), time(askedAt) {
    user.copy(asked);
    memcpy(file, askedFile, sizeof file);
}
