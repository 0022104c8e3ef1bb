#pragma once
// The model behind the RAID form, without widgets: the parameters, the layout grid and its
// generation, submitting a grid as the layout of a VirtualRaid record, and the .qxd file that
// keeps parameters and grid. The GUI form and the command line both build arrays through here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "devices/WriteGuard.h"

namespace quendra {

// Combo indices of the form, kept as the .qxd file stores them.
enum class RaidType : int { Raid0 = 0, Raid4 = 1, Raid5 = 2, Raid6 = 3, HpDoubleCycle = 4 };
enum class RaidRotation : int { LeftSync = 0, LeftAsync = 1, RightSync = 2, RightAsync = 3 };

inline constexpr int kRaidTypeCount = 5;
inline constexpr int kRaidRotationCount = 4;
inline constexpr int kRaidBlockIndexCount = 17;  // 512 B << 0 .. 16 (32 MiB)
inline constexpr int kRaidDefaultBlockIndex = 7;  // 64 KiB

// Bounds of a grid we build or load: row numbers are 16-bit and every cell is a string the
// form shows, so a file or an HP count must not make us build millions of them.
inline constexpr int kMaxRaidColumns = 1024;
inline constexpr int kMaxRaidRows = 65536;
inline constexpr std::size_t kMaxRaidCells = std::size_t{1} << 21;

// Texts of the combos, in index order.
extern const char* const kRaidTypeNames[kRaidTypeCount];
extern const char* const kRaidRotationNames[kRaidRotationCount];
// "512 B", "1 KB" ... "32 MB".
std::string RaidBlockLabel(int index);
inline uint32_t RaidBlockBytes(int index) { return 512u << index; }
// The index of a block size in bytes, or -1 when it is not one of the form's sizes.
int RaidBlockIndex(uint64_t bytes);

struct RaidParameters {
    int type = 0;                       // a RaidType
    int rotation = 0;                   // a RaidRotation
    int blockIndex = kRaidDefaultBlockIndex;
    std::string offsetText = "0";       // member offset in bytes, decimal
    std::string hpText = "16";          // repeat count of the HP layout

    bool operator==(const RaidParameters&) const = default;
};

// One text per cell: a decimal data block number, "P", "Q", or "D" (not yet assigned).
struct RaidGrid {
    int columns = 0;
    std::vector<std::vector<std::string>> rows;  // a loaded row may hold fewer cells than columns

    bool operator==(const RaidGrid&) const = default;
};

// The leading decimal value of a text as the form's edits read it ("12x" is 12, "x" is 0);
// saturates instead of wrapping.
uint64_t LeadingDecimal(std::string_view text);
// The repeat count the HP layout uses for these parameters: 0 unless the type is HP.
int64_t HpRepeat(const RaidParameters& params);

// Regenerates the grid for members members. Nothing changes for 0 members (false). A shape over
// the bounds above leaves the grid alone too and says why in error.
bool GenerateRaidGrid(int members, const RaidParameters& params, RaidGrid& grid, std::string* error = nullptr);

struct RaidMember {
    std::string path;      // opened by OpenDevice
    uint64_t size = 0;     // bytes
    bool missing = false;  // absent: its blocks are rebuilt from parity, or the read fails
};

enum class RaidSubmitResult { Refused, OpenFailed, Submitted };

// Turns the grid into raid's layout (the record must be the bound VirtualRaid record): resets
// it, builds one RaidRow per grid row with its RecoveryCode, sets block size, member offset,
// cycle and stripe bytes and the size, then opens it and detects its partitions. Refusals and
// the open failure are logged as the form logs them; rows whose missing blocks cannot be rebuilt
// are named in a warning.
RaidSubmitResult SubmitRaid(DeviceRecord& raid, const std::vector<RaidMember>& members, const RaidGrid& grid,
                            const RaidParameters& params, ReportTarget* log);

// A fresh VirtualRaid record, named "Virtual Raid<number>".
DeviceRecord MakeRaidRecord(int number);

// The .qxd text: UTF-16LE without byte-order mark or line breaks, header
// "cols\ttype\trot\tblock\toffset\thp\t;" then every row as "cell\t..." and ";".
std::string FormatQxd(const RaidParameters& params, const RaidGrid& grid);

// What a .qxd file held. Loading applies the header fields in order and stops at the first one
// that is absent or unusable; fields lists how many were applied (0..6). The grid is only
// present when all six were.
struct QxdContents {
    int fields = 0;
    int columns = 0;
    RaidParameters params;
    std::optional<RaidGrid> grid;  // columns set, rows as stored
};
QxdContents ParseQxd(std::string_view utf16leBytes);
// The parameters of contents applied over current, as the form applies a partial header.
RaidParameters ApplyQxd(const QxdContents& contents, RaidParameters current);

// The file is opened through guard, which names the members the grid is for (and whatever
// else the caller reads): a configuration never lands on a member.
bool SaveQxdFile(const std::string& path, const RaidParameters& params, const RaidGrid& grid, std::string& error,
                 const WriteGuard& guard);
bool LoadQxdFile(const std::string& path, QxdContents& contents, std::string& error);

}  // namespace quendra
