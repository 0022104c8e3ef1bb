#pragma once
// Linux software RAID metadata on array members: the 0.90 superblock (64 KiB-aligned, in the last
// 64..128 KiB of the member) and the 1.x superblocks (1.0 near the end, 1.1 at the start, 1.2 at
// 4 KiB). From them come level, layout, chunk size, data offset and each member's role, and from
// those the form's parameters or, where no generated grid matches, a grid of the md placement.
// Members are only read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/RaidForm.h"

namespace quendra {

inline constexpr uint32_t kMdMagic = 0xa92b4efc;
inline constexpr int kMdRoleSpare = -1;
inline constexpr int kMdRoleFaulty = -2;
inline constexpr int kMdRoleJournal = -3;

struct MdSuperblock {
    std::string version;           // "0.90", "1.0", "1.1", "1.2"
    uint64_t superblockOffset = 0; // bytes on the member
    bool checksumOk = false;
    bool bigEndian = false;        // a 0.90 superblock written on a big-endian machine
    std::string arrayUuid;         // 32 hex digits
    std::string name;              // 1.x set name
    int32_t level = 0;             // -1 linear, 0, 1, 4, 5, 6, 10
    uint32_t layout = 0;
    uint64_t chunkBytes = 0;
    uint32_t raidDisks = 0;
    int role = kMdRoleSpare;       // slot in the array, or one of the kMdRole values
    uint64_t dataOffset = 0;       // bytes on the member where the array data begins
    uint64_t usedBytes = 0;        // bytes of each member the array uses
    uint64_t events = 0;
    bool reshaping = false;        // a reshape was under way; the layout is mixed
};

// Reads length bytes at position of the member into out; false on failure.
using MemberReader = std::function<bool(uint64_t position, uint32_t length, uint8_t* out)>;

// Every md superblock found on a member of size bytes, 1.2, 1.1, 1.0, 0.90 in that order.
std::vector<MdSuperblock> FindMdSuperblocks(const MemberReader& read, uint64_t size);
// The same for a file or block device, opened read-only. False when it cannot be read.
bool FindMdSuperblocks(const std::string& path, std::vector<MdSuperblock>& found, uint64_t& size,
                       std::string& error);

// Decodes one superblock of the given format from its bytes (4096 of them); nullopt when the
// magic or version does not fit. offset is where the bytes were read.
std::optional<MdSuperblock> DecodeMd1(const uint8_t* bytes, std::size_t length, uint64_t offset);
std::optional<MdSuperblock> DecodeMd090(const uint8_t* bytes, std::size_t length, uint64_t offset);

// Where each format keeps its superblock on a member of size bytes.
uint64_t Md090Offset(uint64_t size);
uint64_t Md10Offset(uint64_t size);
inline constexpr uint64_t kMd11Offset = 0;
inline constexpr uint64_t kMd12Offset = 4096;

// The layout grid of md's placement for a level and layout over n members: one row per stripe of
// one cycle. nullopt for levels and layouts without a striped placement (linear, 1, 10, unknown).
std::optional<RaidGrid> MdPlacementGrid(int32_t level, uint32_t layout, int n);
// md's name of a layout ("left-symmetric", ...), or its number.
std::string MdLayoutName(int32_t level, uint32_t layout);

// The form's values for an md array: type, rotation, block, offset; matchesForm says whether the
// grid the form generates from them equals md's placement. When it does not, grid is the one to
// submit (save it as .qxd and load it).
struct MdFormValues {
    bool usable = false;
    std::string why;          // when not usable
    RaidParameters params;
    bool matchesForm = false;
    RaidGrid grid;            // md's placement
};
MdFormValues MdToForm(const MdSuperblock& sb);

}  // namespace quendra
