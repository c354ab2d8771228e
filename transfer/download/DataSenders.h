// No lock of its own: its partial file's lock guards it.
//
// Who sent which bytes of a download until the part hash has judged them, and how each
// sender's bytes fared in the checks. Bytes that fail cost their sender: of the bytes of a
// failed range, those that were there already when it failed before go first, being the one
// thing both failures share, unless what came since is from a sender whose data fails more
// often than it passes; else those of the senders with the worst record (all of them when they
// stand alike). A failure goes on a sender's record only when it is its own: its bytes were
// alone in the range, or its record was worse than that of every other sender there. Senders
// that share a failure lose their bytes, not their standing. So a sender is never charged for
// a range that also holds bytes of a sender standing no better than it. But a record counts
// passes and failures in the whole file, not in the range at hand: a sender that spoils one
// part and sends the others right earns passes with them, and a good sender with fewer to its
// name that fills ranges of that part beside it is the worse record there. Its bytes go, the
// failures are charged to it, and once they outnumber its passes it is refused like any
// sender whose own failures keep coming. A refused sender is refused for the file until the
// download pardons it: then its old record, with the bytes it holds, stays with the refusal
// and takes the blame for them, and the sender is judged anew on what it sends from then on.
// Kept in memory only: after a restart the bytes on disk belong to nobody known, and what
// nobody known sent is judged like any sender's, but never refused.
#pragma once

#include <array>
#include <map>
#include <stdint.h>
#include <vector>

#include "transfer/download/GapList.h"

class UserMeta;

class DataSenders {
public:
    // A sender's name: its user hash, or for a peer without one the byte 1, its address and
    // its port; all zero for nobody known.
    typedef std::array<uint8_t, 16> Key;
    // Failed checks before a sender whose failures outnumber its passes is refused.
    enum { FAILURES_TO_REFUSE = 3 };

    static Key keyOf(const UserMeta* user);

    // Bytes [start, end) were written as sent by from.
    void wrote(uint32_t start, uint32_t end, const Key& from);
    // Bytes [start, end) were judged for good (their part passed) or are gone.
    void forget(uint32_t start, uint32_t end);
    // The bytes of [start, end) passed a check: each of their senders gains a pass, and the
    // failures the bytes stayed through count no more. Passes earned from crumb hashes
    // (byPart false) are taken back when those hashes are dropped.
    void passed(uint32_t start, uint32_t end, bool byPart);
    void revokeCrumbPasses();
    // The bytes of [start, end), all present, failed: answers the ranges to throw away, in
    // order, which are forgotten here; the senders whose failure it is alone are charged.
    std::vector<Gap> failed(uint32_t start, uint32_t end);
    // A failure on the sender's record that no bytes of it answer for: the crumb hash set it
    // sent was shown wrong.
    void charge(const Key& from);
    bool refuses(const Key& from) const;
    // A refused sender is taken back with a clean record; its earlier bytes stay on the old one.
    void pardon(const Key& from);
    // The senders refused since the last call.
    std::vector<Key> takeNewlyRefused();

private:
    struct Record {
        Key key;
        int crumbPasses = 0;
        int partPasses = 0;
        int failures = 0;  // failed checks that were its own
        bool refused = false;
        // Pardoned: its bytes still answer here, but the sender's new ones go to a new record.
        bool retired = false;
        int passes() const { return crumbPasses + partPasses; }
        int standing() const { return passes() - failures; }
    };
    struct Piece {
        uint32_t end;
        int sender;
        int survived;  // failed checks of its range that it stayed through
    };
    // A run of bytes in a range: its start and what its piece says.
    struct Run {
        uint32_t start;
        Piece piece;
    };

    int senderOf(const Key& key);
    // The sender's current record, 0 when it has none.
    int currentOf(const Key& key) const;
    void chargeRecord(int sender);
    // The runs of [start, end) in order; bytes no piece covers are nobody known's.
    std::vector<Run> runsIn(uint32_t start, uint32_t end) const;
    void put(uint32_t start, const Piece& piece);

    std::vector<Record> records{Record()};  // records[0]: nobody known
    std::map<uint32_t, Piece> pieces;       // by start; never overlapping
    std::vector<Key> newlyRefused;
};
