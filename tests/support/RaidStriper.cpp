/*
 * Builds the member files of a striped array from a plain image and can stamp Linux md superblocks
 * on them. StripeImage cuts the image into blocks, asks PlaceBlock for the column of each block
 * and of the parities, computes P and Q, and writes one file per member. WriteMd12Superblock and
 * WriteMd090Superblock then patch metadata into those files, so they must run after StripeImage,
 * which truncates them. The geometry's offset and tail must leave room for that metadata, or it
 * lands on data.
 */
#include "support/RaidStriper.h"

#include <fstream>
#include <stdexcept>

namespace quendra::test {

namespace fs = std::filesystem;

// The default covers the layouts with a single parity block per stripe: Raid4, Raid5 and Hp.
int DataMembers(const StripeGeometry& geometry) {
    switch (geometry.layout) {
        case StripeLayout::Raid0: return geometry.members;
        case StripeLayout::Raid6:
        case StripeLayout::MdRaid6LeftSymmetric: return geometry.members - 2;
        default: return geometry.members - 1;
    }
}

namespace {

// The index-th member in column order that is neither p nor q.
int NthFree(int n, int p, int q, int index) {
    for (int c = 0; c < n; ++c) {
        if (c == p || c == q) continue;
        // With n = 5, p = 1, q = 2 and index = 1, column 0 uses up index 0, columns 1 and 2 are
        // skipped, and 3 is returned.
        if (index-- == 0) return c;
    }
    return -1;
}

}  // namespace

StripePlace PlaceBlock(const StripeGeometry& geometry, uint64_t stripe, int i) {
    const int n = geometry.members;
    // Rotation 0 is left and sync, 1 left and async, 2 right and sync, 3 right and async. Only
    // Raid5, Hp and Raid6 consult it.
    const bool left = geometry.rotation < 2, sync = geometry.rotation % 2 == 0;
    StripePlace place;
    switch (geometry.layout) {
        case StripeLayout::Raid0: place.data = i; break;
        case StripeLayout::Raid4: place.p = n - 1; place.data = i; break;
        case StripeLayout::Raid5:
        case StripeLayout::Hp: {
            // For Hp the parity stays put for hpRepeat stripes before it moves. With n = 4 and
            // hpRepeat = 16, stripes 0 to 15 give r = 0, 16 to 31 give 1, and 64 starts over.
            int r = geometry.layout == StripeLayout::Hp ? static_cast<int>(stripe % (uint64_t(n) * geometry.hpRepeat) / geometry.hpRepeat)
                                                    : static_cast<int>(stripe % n);
            place.p = left ? n - 1 - r : r;
            // With n = 5, stripe 1 and a left rotation, P is on 3. Sync places the data on 4, 0,
            // 1, 2, starting after P; async on 0, 1, 2, 4, stepping over it.
            place.data = sync ? (place.p + 1 + i) % n : (i < place.p ? i : i + 1);
            break;
        }
        case StripeLayout::Raid6: {
            int r = static_cast<int>(stripe % n);
            // Stripe 0 has P on n - 2 and Q on the last member. Adding 2n keeps the value from
            // going negative when r is n - 1.
            place.p = left ? (2 * n - 2 - r) % n : r;
            place.q = (place.p + 1) % n;
            place.data = sync ? (place.q + 1 + i) % n : NthFree(n, place.p, place.q, i);
            break;
        }
        case StripeLayout::MdRaid6LeftSymmetric: {
            int r = static_cast<int>(stripe % n);
            // Here stripe 0 has P on the last member and Q on member 0, one column further round
            // than the left rotations of Raid6.
            place.p = n - 1 - r;
            place.q = (place.p + 1) % n;
            place.data = (place.p + 2 + i) % n;
            break;
        }
    }
    return place;
}

namespace {

// Doubles a value in the RAID-6 Galois field: a bit shifted out at the top is folded back in as
// 0x1d, so 0x80 becomes 0x1d and 0x40 simply 0x80.
uint8_t GfMul2(uint8_t v) { return static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1d : 0)); }

}  // namespace

uint64_t StripeImage(const StripeGeometry& geometry, const std::string& image, const std::vector<fs::path>& members) {
    const int n = geometry.members, ndata = DataMembers(geometry);
    const uint64_t B = geometry.block;
    // Both divisions round up. With 65536-byte blocks and three data members, 200000 bytes make 4
    // blocks and 2 stripes, so each member holds 131072 data bytes.
    const uint64_t blocks = (image.size() + B - 1) / B;
    const uint64_t stripes = (blocks + ndata - 1) / ndata;
    const uint64_t perMember = stripes * B;
    std::vector<std::string> out(n, std::string(geometry.offset + perMember + geometry.tail, '\0'));
    std::string p(B, '\0'), q(B, '\0');
    for (uint64_t s = 0; s < stripes; ++s) {
        std::fill(p.begin(), p.end(), '\0');
        std::fill(q.begin(), q.end(), '\0');
        StripePlace parity;
        // Q = sum of g^slot * D, where a data block's slot counts the members from the one after
        // Q round the stripe, skipping P and Q (md's order; for the sync rotations it is the
        // block's index in the stripe).
        for (int i = ndata - 1; i >= 0; --i) {
            StripePlace place = PlaceBlock(geometry, s, i);
            // P and Q depend on the stripe alone, so the place of any one block tells where to
            // store them after the loop.
            parity = place;
            const uint64_t b = s * ndata + i;
            std::string data(B, '\0');
            // Blocks past the end of the image stay zero and the last one is padded with zeros.
            // Zeros change neither P nor Q.
            if (b * B < image.size()) data = image.substr(b * B, B), data.resize(B, '\0');
            out[place.data].replace(geometry.offset + s * B, B, data);
            // With n = 5, P on 1 and Q on 2, the count starts at member 3: it gets slot 0, member
            // 4 slot 1 and member 0 slot 2, although async rotation puts the stripe's first block
            // on member 0.
            int slot = 0;
            if (place.q >= 0)
                for (int c = (place.q + 1) % n; c != place.data; c = (c + 1) % n)
                    if (c != place.p && c != place.q) ++slot;
            for (uint64_t k = 0; k < B; ++k) {
                p[k] = static_cast<char>(p[k] ^ data[k]);
                auto v = static_cast<uint8_t>(data[k]);
                for (int t = 0; t < slot; ++t) v = GfMul2(v);
                q[k] = static_cast<char>(q[k] ^ v);
            }
        }
        if (parity.p >= 0) out[parity.p].replace(geometry.offset + s * B, B, p);
        if (parity.q >= 0) out[parity.q].replace(geometry.offset + s * B, B, q);
    }
    for (int m = 0; m < n; ++m) {
        std::ofstream f(members.at(m), std::ios::binary | std::ios::trunc);
        f.write(out[m].data(), static_cast<std::streamsize>(out[m].size()));
        if (!f) throw std::runtime_error("cannot write " + members[m].string());
    }
    return perMember;
}

namespace {

// Stores the low byte first whatever the host's byte order. The string must already reach to at +
// 4.
void Put32(std::string& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put64(std::string& b, std::size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t Get32(const std::string& b, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

void WriteAt(const fs::path& path, uint64_t at, const std::string& bytes) {
    // Opening for both reading and writing keeps the existing content and does not create a
    // missing file.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The block occupies bytes 4096 to 8191 of the member, so dataOffset has to be at least 8192.
// Sizes and offsets are stored in 512-byte sectors; the 8 at byte 144 is the superblock's own
// position, 4096.
void WriteMd12Superblock(const fs::path& member, const MdSpec& geometry, int role) {
    const uint64_t size = fs::file_size(member);
    std::string sb(4096, '\0');
    Put32(sb, 0, 0xa92b4efc);
    Put32(sb, 4, 1);
    // The uuid must be exactly 16 bytes long: replace() with another length would shift every
    // field behind it.
    sb.replace(16, 16, geometry.uuid);
    sb.replace(32, 6, "testmd");
    Put64(sb, 64, 1700000000);
    Put32(sb, 72, static_cast<uint32_t>(geometry.level));
    Put32(sb, 76, geometry.layout);
    Put64(sb, 80, geometry.usedBytes / 512);
    Put32(sb, 88, geometry.chunkBytes / 512);
    Put32(sb, 92, geometry.raidDisks);
    Put64(sb, 128, geometry.dataOffset / 512);
    Put64(sb, 136, (size - geometry.dataOffset) / 512);
    Put64(sb, 144, 8);
    Put32(sb, 160, static_cast<uint32_t>(role));
    // Gives each member its own device id: role 2 gets the bytes 32 to 47.
    for (int i = 0; i < 16; ++i) sb[168 + i] = static_cast<char>(role * 16 + i);
    Put64(sb, 192, 1700000100);
    Put64(sb, 200, geometry.events);
    Put64(sb, 208, ~uint64_t{0});
    const uint32_t maxDev = geometry.raidDisks + 1;
    Put32(sb, 220, maxDev);
    for (uint32_t d = 0; d < maxDev; ++d) {
        // The table has one entry more than there are disks, and that last one is marked 0xFFFF,
        // not an active role.
        const uint16_t r = d < geometry.raidDisks ? static_cast<uint16_t>(d) : 0xFFFF;
        sb[256 + 2 * d] = static_cast<char>(r & 0xFF);
        sb[257 + 2 * d] = static_cast<char>(r >> 8);
    }
    uint64_t sum = 0;
    // The checksum covers only the header and the role table, and is summed while its own field at
    // 216 is still zero. Four disks give 256 + 10 = 266 bytes: 66 words and a last half word,
    // added separately.
    const std::size_t covered = 256 + 2 * maxDev;
    std::size_t i = 0;
    for (; i + 4 <= covered; i += 4) sum += Get32(sb, i);
    if (covered - i == 2) sum += static_cast<uint8_t>(sb[i]) | (static_cast<uint8_t>(sb[i + 1]) << 8);
    Put32(sb, 216, static_cast<uint32_t>((sum & 0xffffffff) + (sum >> 32)));
    WriteAt(member, 4096, sb);
}

void WriteMd090Superblock(const fs::path& member, const MdSpec& geometry, int role) {
    const uint64_t size = fs::file_size(member);
    // This format sits in the last whole 64 KiB block of the member: 1000000 bytes round down to
    // 983040, so it starts at 917504. The member must be at least 64 KiB long.
    const uint64_t at = (size & ~uint64_t{0xFFFF}) - 0x10000;
    std::string sb(4096, '\0');
    auto w = [&](uint32_t word, uint32_t v) { Put32(sb, word * 4, v); };
    w(0, 0xa92b4efc);
    w(1, 0);
    w(2, 90);
    w(5, Get32(geometry.uuid, 0));
    w(6, 1700000000);
    w(7, static_cast<uint32_t>(geometry.level));
    w(8, static_cast<uint32_t>(geometry.usedBytes / 1024));
    w(9, geometry.raidDisks);
    // Unlike the 1.2 format, the used size is in KiB here and the chunk size further down in
    // bytes.
    w(10, geometry.raidDisks);
    for (int k = 0; k < 3; ++k) w(13 + k, Get32(geometry.uuid, 4 + 4 * k));
    w(32, 1700000100);
    w(34, geometry.raidDisks);
    w(35, geometry.raidDisks);
    w(39, static_cast<uint32_t>(geometry.events));
    w(40, static_cast<uint32_t>(geometry.events >> 32));
    w(64, geometry.layout);
    w(65, geometry.chunkBytes);
    // Disk descriptors take 32 words each from word 128. At most 27 fit before word 992, where
    // this member's own descriptor starts.
    for (uint32_t d = 0; d < geometry.raidDisks; ++d) {
        w(128 + 32 * d, d);
        w(128 + 32 * d + 3, d);
        w(128 + 32 * d + 4, 6);  // active, in sync
    }
    w(992, static_cast<uint32_t>(role));
    w(995, static_cast<uint32_t>(role));
    w(996, 6);
    uint64_t sum = 0;
    // Sums all 1024 words while word 38 is still zero, so this must stay the last step before the
    // checksum is stored.
    for (uint32_t k = 0; k < 1024; ++k) sum += Get32(sb, k * 4);
    w(38, static_cast<uint32_t>((sum & 0xffffffff) + (sum >> 32)));
    WriteAt(member, at, sb);
}

}  // namespace quendra::test
