#pragma once
// Scan-information files (".qxscn"): the scan maps and the scan-made partitions of one device,
// kept between sessions. The file is UTF-16LE text records with every byte XOR-scrambled: the
// header record by a fixed mask, everything after it by a one-byte key the header carries.
//
//   header   "ENY;" K ";DNE"                       (masked with kScanInfoHeaderMask)
//   records  "EOD;" items "DNE"  ExtInodeRuns         "%I64d;%I32u;"
//            "EIR;" ...          ExtDirBlocks
//            "ROD;" ...          ReiserLeafBlocks
//            "XOD;" ...          XfsInodeRuns
//            "XIR;" ...          XfsDirBlocks
//            "TYP;" ...          CarvingHits          "%I64u;%I32u;%I64u;"
//            "TAP;" ...          partitions whose origin is not 0, sixteen fields each
//   (scrambled with K; no byte-order mark, line ends, lengths or padding)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "devices/WriteGuard.h"

namespace quendra {

// XOR value of every byte of the header record. It is part of the file format: files are
// exchangeable only between builds that use the same value, so it never changes.
inline constexpr uint8_t kScanInfoHeaderMask = 0xA7;

inline constexpr std::string_view kScanInfoExtension = "qxscn";
inline constexpr std::string_view kScanInfoDefaultName = "quendra";
// File-dialog filter in the "text|pattern|...||" form; front ends translate it to their own.
inline constexpr std::string_view kScanInfoFilter = "qxscn files(*.qxscn)|*.qxscn|All files(*.*)|*.*||";

// The four text fields of a partition item have no escape, so a ";" in them would end the
// field early and make the rest of the file unreadable. Writing puts this character (U+FF1B
// FULLWIDTH SEMICOLON, which reads alike and is no separator) in its place.
inline constexpr std::string_view kScanInfoSemicolonStandIn = "\xEF\xBC\x9B";

// Items of text built before each write while saving.
inline constexpr std::size_t kScanInfoItemsPerWrite = 15000;
// Bytes the reader holds at a time.
inline constexpr uint32_t kScanInfoWindowBytes = 0x100000;

// The per-file key: 128 plus a pseudo-random number modulo the seconds of the local time (15
// when they are 0), so 128..186; its high bit keeps scrambled digits, letters and ";" nonzero.
uint8_t ChooseScanInfoKey();

// Writes the scan results and the scan-made partitions of device to path (created or
// truncated). Failures are logged ("error", level 3); false when the file is not complete.
// The key is chosen by ChooseScanInfoKey unless given (tests).
// The file is opened through the device's write guard: never the device's own files or disks,
// nor (unless allowSameDevice) a file system mounted from them.
bool SaveScanInformation(const DeviceRecord& device, const std::string& path, ReportTarget* log,
                         std::optional<uint8_t> key = std::nullopt, bool allowSameDevice = false);
// The refusal record for a scan-information file the guard refused, or empty.
std::string ScanInfoRefusalText(const DeviceRecord& device, const WriteVerdict& verdict);

// What a load met; the log says the same in words.
struct ScanInfoLoadResult {
    enum class Status : uint8_t {
        Complete,     // all seven records read whole
        Partial,      // stopped early (cut short, malformed, records missing); what was read is kept
        NotScanInfo,  // the header is not one of ours; nothing loaded
        OpenFailed,   // the file cannot be opened; nothing loaded
    };
    Status status = Status::OpenFailed;
    uint64_t stoppedAt = 0;        // byte offset where reading ended
    std::size_t itemsAdded = 0;    // map items inserted (existing keys keep their values)
    std::size_t partitionsAdded = 0;
    std::size_t itemsRead = 0;     // complete items parsed, added or not
    std::size_t itemsRefused = 0;  // of those, items naming bytes the device does not have (logged)
};

// Reads path and merges it into device: map items whose key is new are inserted, partition
// items not already in the list (equal in all sixteen fields) are appended. Partitions keep the
// device path stored in the file for display, but they belong to this device and are read
// from it. Failures are logged; true only when the whole file was read.
bool OpenScanInformation(DeviceRecord& device, const std::string& path, ReportTarget* log,
                         ScanInfoLoadResult* result = nullptr);

}  // namespace quendra
