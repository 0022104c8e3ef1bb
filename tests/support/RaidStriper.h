#pragma once
// A small RAID writer for the suites, kept apart from the engine's grid code: it lays an image's
// bytes out over member files by closed-form placement rules (the form's types and rotations,
// and md's RAID6 left-symmetric), with P as the XOR of the stripe and Q as the GF(2^8)
// Reed-Solomon syndrome, and can put md 0.90 and 1.2 superblocks on the members.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quendra::test {

enum class StripeLayout { Raid0, Raid4, Raid5, Raid6, Hp, MdRaid6LeftSymmetric };

struct StripeGeometry {
    StripeLayout layout = StripeLayout::Raid5;
    int rotation = 0;       // 0 left sync, 1 left async, 2 right sync, 3 right async
    int members = 4;
    uint32_t block = 65536;
    uint64_t offset = 0;    // bytes before the array data on every member
    int hpRepeat = 0;
    uint64_t tail = 0;      // bytes after the data on every member (room for end superblocks)
};

// Where stripe s keeps data block i, and its P and Q members (-1 when it has none).
struct StripePlace {
    int data = -1, p = -1, q = -1;
};
StripePlace PlaceBlock(const StripeGeometry& geometry, uint64_t stripe, int index);
int DataMembers(const StripeGeometry& geometry);

// Writes image's bytes (padded with zeros to whole stripes) to the member files; returns the
// bytes of data each member holds (from the offset).
uint64_t StripeImage(const StripeGeometry& geometry, const std::string& image, const std::vector<std::filesystem::path>& members);

// md superblocks as the kernel writes them (little-endian, checksummed), for raid-detect.
struct MdSpec {
    int32_t level = 5;
    uint32_t layout = 2;      // left-symmetric
    uint32_t chunkBytes = 65536;
    uint32_t raidDisks = 4;
    uint64_t dataOffset = 0;  // bytes
    uint64_t usedBytes = 0;   // per member
    uint64_t events = 10;
    std::string uuid = std::string(16, '\x5a');
};
// 1.2 superblock at 4 KiB, for member role.
void WriteMd12Superblock(const std::filesystem::path& member, const MdSpec& geometry, int role);
// 0.90 superblock in the 64 KiB-aligned area before the end of the member.
void WriteMd090Superblock(const std::filesystem::path& member, const MdSpec& geometry, int role);

}  // namespace quendra::test
