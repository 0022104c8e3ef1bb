#pragma once
// The header tests of carving, one per signature, tried at every sector start. A sector is
// dispatched on its first and fifth bytes to the few signatures that can match there, so the
// per-sector cost stays a couple of table loads for sectors that start nothing.
#include <cstdint>
#include <optional>

#include "core/Bytes.h"
#include "fs/FileTypes.h"

namespace quendra {

struct SignatureMatch {
    uint32_t type = 0;    // type code
    uint64_t size = 0;    // what the header states, 0 when it states nothing
    int64_t shift = 0;    // added to the sector's offset for the hit (ISO: the volume starts 32 KiB earlier)
};

// Which signatures the selection asks for (bit i = signature i in test order).
uint32_t SignatureMask(const FileTypeSelection& selection);

// Tests the bytes at a sector start (at: from the sector start to the end of the buffer; a
// test that needs bytes beyond it fails) against the signatures of mask in test order and
// returns the first match whose type (or its sibling, see below) is selected. With exactEnds
// the ZIP test takes any local header (the archive's central directory then decides) and the
// uncompressed flash movie ("FWS") is looked for too.
std::optional<SignatureMatch> MatchSector(Bytes at, uint32_t mask, const FileTypeSelection& selection);

// The table's own ZIP test (first member without data); exact runs also take other archives.
bool StrictZipHeader(Bytes at);

}  // namespace quendra
