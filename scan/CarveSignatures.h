#pragma once
// The header tests of carving, one per signature, tried at every sector start. A sector is
// dispatched on its first and fifth bytes to the few signatures that can match there, so the
// per-sector cost stays a couple of table loads for sectors that start nothing.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Bytes.h"
#include "fs/FileTypes.h"

namespace quendra {

struct SignatureMatch {
    uint32_t type = 0;    // type code
    uint64_t size = 0;    // what the header states, 0 when it states nothing
    int64_t shift = 0;    // added to the sector's offset for the hit (ISO: the volume starts 32 KiB earlier)
};

// Which signatures the selection asks for (bit i = signature i in test order).
uint64_t SignatureMask(const FileTypeSelection& selection);

// Tests the bytes at a sector start (at: from the sector start to the end of the buffer; a
// test that needs bytes beyond it fails) against the signatures of mask in test order and
// returns the first match whose type (or the general type of its family: ZIP for an office
// document, ASF for WMA, MP4 for the ISO media kinds) is selected. With exactEnds the
// uncompressed flash movie ("FWS") is looked for too, and an archive whose first member does
// not tell its kind is returned as ZIP when any kind of archive is selected (its central
// directory decides then).
std::optional<SignatureMatch> MatchSector(Bytes at, uint64_t mask, const FileTypeSelection& selection);

// The table's own ZIP test (first member without data).
bool StrictZipHeader(Bytes at);
// A local header any writer could have written: version, flags, method and name plausible.
bool PlausibleLocalHeader(Bytes at);
// The kind of archive (ZIP, DOCX-XLSX-PPTX, ODT-ODS-ODP, EPUB, JAR-APK code) a member's name
// tells; data: the start of the member's stored content, for "mimetype".
uint32_t ZipKindFromName(std::string_view name, std::string_view data);
// An Ogg page at the start of at, whole and with its CRC right; length: the page's bytes.
bool OggPageAt(Bytes at, uint64_t& length);
// The length of the MPEG audio frame whose header starts at at, 0 when none starts there.
uint32_t MpegFrameLength(Bytes b, uint64_t at);

}  // namespace quendra
