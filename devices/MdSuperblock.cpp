/*
 * Reads Linux md superblocks from an array member and works out which member holds which block, so
 * that the RAID form can be filled in. Candidate offsets come from the member size;
 * FindMdSuperblocks reads 4 KiB at each and hands it to the decoder for that format, and both
 * decoders yield the same MdSuperblock with sizes in bytes. MdToForm takes one decoded superblock,
 * has MdPlacementGrid lay out one cycle of stripes, and searches the form's own grids for an equal
 * one. A wrong checksum does not stop decoding; it only leaves checksumOk false.
 */
#include "devices/MdSuperblock.h"

#include <fmt/format.h>

#include "core/Bytes.h"
#include "platform/File.h"

namespace quendra {

namespace {

constexpr std::size_t kSuperblockBytes = 4096;
// Returned by the offset functions when the member is too small for the format; FindMdSuperblocks
// tests for it before reading.
constexpr uint64_t kNone = UINT64_MAX;

// 1.x superblock fields (little-endian, byte offsets).
namespace md1 {
// Units differ between fields: kSize, kChunk and kDataOffset count 512-byte sectors, so DecodeMd1
// multiplies them by 512.
constexpr uint64_t kMagic = 0, kMajor = 4, kFeatures = 8, kUuid = 16, kName = 32, kLevel = 72, kLayout = 76,
                   kSize = 80, kChunk = 88, kRaidDisks = 92, kDataOffset = 128, kDevNumber = 160,
                   kEvents = 200, kCsum = 216, kMaxDev = 220, kRoles = 256;
constexpr uint32_t kReshapeActive = 4;
// Roles are 16-bit slots after the 256-byte header, within the 4 KiB the format reserves.
constexpr uint32_t kMaxDevLimit = (kSuperblockBytes - kRoles) / 2;
}  // namespace md1

// 0.90 superblock fields, in 32-bit words of the writer's byte order.
namespace md090 {
// kDiskRaidSlot and kDiskState are relative to kThisDisk: the slot is word 992 + 3 = 995, the
// state word 996.
constexpr uint32_t kMagic = 0, kMajor = 1, kMinor = 2, kUuid0 = 5, kLevel = 7, kSizeKib = 8, kRaidDisks = 10,
                   kUuid1 = 13, kCsum = 38, kEventsLo = 39, kEventsHi = 40, kLayout = 64, kChunk = 65,
                   kThisDisk = 992, kDiskRaidSlot = 3, kDiskState = 4;
constexpr uint32_t kStateFaulty = 1;
// Must stay a power of two, because Md090Offset rounds with a mask made from it.
constexpr uint64_t kReserved = 64 * 1024;
}  // namespace md090

std::string Hex(const uint8_t* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += fmt::format("{:02x}", p[i]);
    return s;
}

// Adds the carries above bit 31 back into the low half, once; a carry out of that addition is
// dropped. A sum of 0x200000005 folds to 7.
uint32_t Fold(uint64_t sum) { return static_cast<uint32_t>((sum & 0xffffffff) + (sum >> 32)); }

}  // namespace

// Rounds the size down to 64 KiB and steps back one more 64 KiB block. For 1000000 bytes, aligned
// is 983040 and the result 917504. A member below 64 KiB gives kNone, since the subtraction would
// wrap.
uint64_t Md090Offset(uint64_t size) {
    const uint64_t aligned = size & ~(md090::kReserved - 1);
    return aligned < md090::kReserved ? kNone : aligned - md090::kReserved;
}

// Steps back 16 sectors from the end, then rounds down to a multiple of 8 sectors (4 KiB). For
// 1000000 bytes: 1953 sectors, less 16 is 1937, rounded 1936, so byte 991232. Fewer than 16
// sectors would wrap, hence kNone.
uint64_t Md10Offset(uint64_t size) {
    const uint64_t sectors = size / 512;
    return sectors < 16 ? kNone : ((sectors - 16) & ~uint64_t{7}) * 512;
}

std::optional<MdSuperblock> DecodeMd1(const uint8_t* data, std::size_t length, uint64_t offset) {
    Bytes b(data, length);
    if (!b.has(0, md1::kRoles) || b.u32le(md1::kMagic) != kMdMagic || b.u32le(md1::kMajor) != 1) return std::nullopt;
    MdSuperblock sb;
    // The version is told from where the bytes were read, not from a field, so callers must pass
    // the true offset; anything but the two fixed offsets counts as 1.0.
    sb.version = offset == kMd11Offset ? "1.1" : offset == kMd12Offset ? "1.2" : "1.0";
    sb.superblockOffset = offset;
    sb.arrayUuid = Hex(data + md1::kUuid, 16);
    sb.name = b.cstr(md1::kName, 32);
    sb.level = static_cast<int32_t>(b.u32le(md1::kLevel));
    sb.layout = b.u32le(md1::kLayout);
    sb.chunkBytes = uint64_t{b.u32le(md1::kChunk)} * 512;
    sb.raidDisks = b.u32le(md1::kRaidDisks);
    sb.dataOffset = b.u64le(md1::kDataOffset) * 512;  // sectors, far below 2^55 on any real disk
    sb.usedBytes = b.u64le(md1::kSize) * 512;
    sb.events = b.u64le(md1::kEvents);
    sb.reshaping = (b.u32le(md1::kFeatures) & md1::kReshapeActive) != 0;
    // The unsigned products above may already have wrapped for an absurd count, so such a
    // superblock is refused before its values leave here. The largest count accepted, 2^54
    // sectors, makes 2^63 bytes, which still fits.
    if (b.u64le(md1::kDataOffset) > (uint64_t{1} << 54) || b.u64le(md1::kSize) > (uint64_t{1} << 54)) return std::nullopt;

    // The role table and the checksum cover max_dev slots; a count beyond the reserved space
    // is a damaged superblock, read without the table.
    const uint32_t maxDev = b.u32le(md1::kMaxDev);
    // When the table does not fit, role stays kMdRoleSpare and checksumOk stays false, but the
    // other fields are still returned.
    if (maxDev <= md1::kMaxDevLimit && b.has(md1::kRoles, uint64_t{maxDev} * 2)) {
        const uint32_t devNumber = b.u32le(md1::kDevNumber);
        // The member's own device number indexes the role table; a number beyond the table leaves
        // the role as spare.
        if (devNumber < maxDev) {
            const uint16_t role = b.u16le(md1::kRoles + uint64_t{devNumber} * 2);
            sb.role = role == 0xFFFF ? kMdRoleSpare : role == 0xFFFE ? kMdRoleFaulty : role == 0xFFFD ? kMdRoleJournal : role;
        }
        const uint64_t covered = md1::kRoles + uint64_t{maxDev} * 2;
        uint64_t sum = 0;
        uint64_t i = 0;
        // The checksum field counts as zero, as it cannot cover itself. An odd slot count leaves
        // two bytes over: 3 slots cover 256 + 6 = 262 bytes, so the loop stops at 260 and the last
        // role is added as a 16-bit value.
        for (; i + 4 <= covered; i += 4) sum += i == md1::kCsum ? 0 : b.u32le(i);
        if (covered - i == 2) sum += b.u16le(i);
        sb.checksumOk = Fold(sum) == b.u32le(md1::kCsum);
    }
    return sb;
}

std::optional<MdSuperblock> DecodeMd090(const uint8_t* data, std::size_t length, uint64_t offset) {
    Bytes b(data, length);
    if (!b.has(0, kSuperblockBytes)) return std::nullopt;
    bool big = false;
    // The magic read in either byte order tells which one the writer used; word() then applies
    // that order to each later field.
    if (b.u32le(0) != kMdMagic) {
        if (b.u32be(0) != kMdMagic) return std::nullopt;
        big = true;
    }
    auto word = [&](uint32_t w) { return big ? b.u32be(uint64_t{w} * 4) : b.u32le(uint64_t{w} * 4); };
    if (word(md090::kMajor) != 0 || word(md090::kMinor) != 90) return std::nullopt;
    MdSuperblock sb;
    sb.version = "0.90";
    sb.bigEndian = big;
    sb.superblockOffset = offset;
    std::string uuid;
    // The four UUID words are not contiguous: word 5, then words 13 to 15. They are printed as
    // values, so the text does not depend on the byte order.
    for (uint32_t w : {md090::kUuid0, md090::kUuid1, md090::kUuid1 + 1, md090::kUuid1 + 2})
        uuid += fmt::format("{:08x}", word(w));
    sb.arrayUuid = uuid;
    sb.level = static_cast<int32_t>(word(md090::kLevel));
    sb.layout = word(md090::kLayout);
    // Already in bytes here, unlike the sector count of the 1.x format.
    sb.chunkBytes = word(md090::kChunk);
    sb.raidDisks = word(md090::kRaidDisks);
    sb.usedBytes = uint64_t{word(md090::kSizeKib)} * 1024;
    sb.dataOffset = 0;
    sb.events = (uint64_t{word(md090::kEventsHi)} << 32) | word(md090::kEventsLo);
    const uint32_t state = word(md090::kThisDisk + md090::kDiskState);
    sb.role = (state & md090::kStateFaulty) ? kMdRoleFaulty : static_cast<int>(word(md090::kThisDisk + md090::kDiskRaidSlot));
    // A slot at or past raidDisks is not part of the striping: slot 4 of a 4-disk array is a
    // spare. The negative role values pass through untouched.
    if (sb.role >= 0 && static_cast<uint32_t>(sb.role) >= sb.raidDisks) sb.role = kMdRoleSpare;
    uint64_t sum = 0;
    for (uint32_t w = 0; w < kSuperblockBytes / 4; ++w) sum += w == md090::kCsum ? 0 : word(w);
    sb.checksumOk = Fold(sum) == word(md090::kCsum);
    return sb;
}

std::vector<MdSuperblock> FindMdSuperblocks(const MemberReader& read, uint64_t size) {
    std::vector<MdSuperblock> found;
    std::vector<uint8_t> buf(kSuperblockBytes);
    auto at = [&](uint64_t offset) {
        // The order matters: offset > size is ruled out before size - offset, which would
        // otherwise wrap and let a read past the end through.
        if (offset == kNone || offset > size || size - offset < kSuperblockBytes) return false;
        return read(offset, kSuperblockBytes, buf.data());
    };
    // All places are tried even after a hit, so one member can yield several superblocks and the
    // caller has to choose. A failed read only skips that place. buf is reused, so each result is
    // decoded before the next read.
    for (uint64_t offset : {kMd12Offset, kMd11Offset, Md10Offset(size)})
        if (at(offset))
            if (auto sb = DecodeMd1(buf.data(), buf.size(), offset)) found.push_back(*sb);
    if (at(Md090Offset(size)))
        if (auto sb = DecodeMd090(buf.data(), buf.size(), Md090Offset(size))) found.push_back(*sb);
    return found;
}

// Only a failed open returns false, leaving found and size untouched. Otherwise found is replaced,
// and it may be empty. A short read counts as a failed one.
bool FindMdSuperblocks(const std::string& path, std::vector<MdSuperblock>& found, uint64_t& size, std::string& error) {
    File f;
    if (!f.open(path, File::Mode::ReadOnly)) {
        error = fmt::format("{}: {}", path, SystemErrorText(f.error()));
        return false;
    }
    size = f.size();
    found = FindMdSuperblocks([&](uint64_t pos, uint32_t len, uint8_t* out) { return f.readAt(out, len, pos) == len; },
                              size);
    return true;
}

namespace {

// md's layout numbers.
enum : uint32_t {
    kLeftAsymmetric = 0,
    kRightAsymmetric = 1,
    kLeftSymmetric = 2,
    kRightSymmetric = 3,
    kParity0 = 4,
    kParityN = 5,
    kRotatingZeroRestart = 8,
    kRotatingNRestart = 9,
    kRotatingNContinue = 10,
    // The RAID5 numbers 0 to 3 plus 16; Place6 subtracts this value to get back to them.
    kLeftAsymmetric6 = 16,
    kRightAsymmetric6 = 17,
    kLeftSymmetric6 = 18,
    kRightSymmetric6 = 19,
    kParity06 = 20,
};

// Member of data block dd of stripe, and the P and Q members, as md places them. False for a
// layout md does not have.
bool Place5(uint32_t layout, int n, int64_t stripe, int& dd, int& pd) {
    // dd comes in as the block's index among the n - 1 data blocks of the stripe and leaves as a
    // member index. Asymmetric layouts keep data in member order and step over P; symmetric ones
    // start just after P and wrap. With n = 4 and stripe 1, left-symmetric gives pd = 2 and sends
    // blocks 0, 1, 2 to members 3, 0, 1, while left-asymmetric sends them to 0, 1, 3.
    const int data = n - 1;
    const int s = static_cast<int>(stripe % n);
    switch (layout) {
        case kLeftAsymmetric: pd = data - s; if (dd >= pd) ++dd; return true;
        case kRightAsymmetric: pd = s; if (dd >= pd) ++dd; return true;
        case kLeftSymmetric: pd = data - s; dd = (pd + 1 + dd) % n; return true;
        case kRightSymmetric: pd = s; dd = (pd + 1 + dd) % n; return true;
        case kParity0: pd = 0; ++dd; return true;
        case kParityN: pd = data; return true;
        default: return false;
    }
}

bool Place6(uint32_t layout, int n, int64_t stripe, int& dd, int& pd, int& qd) {
    const int data = n - 2;
    // Puts Q right after P and moves dd past both. It reads pd by reference, so each case must set
    // pd before calling it.
    auto asymmetricQ = [&] {
        qd = pd + 1;
        if (pd == n - 1) {
            ++dd;  // Q D D D P
            qd = 0;
        } else if (dd >= pd) {
            dd += 2;  // D D P Q D
        }
    };
    switch (layout) {
        case kLeftAsymmetric: pd = n - 1 - static_cast<int>(stripe % n); asymmetricQ(); return true;
        case kRightAsymmetric:
        case kRotatingZeroRestart: pd = static_cast<int>(stripe % n); asymmetricQ(); return true;
        // Left-asymmetric rotation one stripe ahead: with n = 5, stripe 0 has P on member 3 and Q
        // on 4, and stripe 4 has P on 4 with Q wrapped to 0.
        case kRotatingNRestart: pd = n - 1 - static_cast<int>((stripe + 1) % n); asymmetricQ(); return true;
        case kLeftSymmetric:
            pd = n - 1 - static_cast<int>(stripe % n);
            qd = (pd + 1) % n;
            dd = (pd + 2 + dd) % n;
            return true;
        case kRightSymmetric:
            pd = static_cast<int>(stripe % n);
            qd = (pd + 1) % n;
            dd = (pd + 2 + dd) % n;
            return true;
        case kRotatingNContinue:
            pd = n - 1 - static_cast<int>(stripe % n);
            // Q sits just before P here, and data starts just after P. With n = 5 and stripe 1, P
            // is on 3, Q on 2, and the data goes to 4, 0, 1.
            qd = (pd + n - 1) % n;
            dd = (pd + 1 + dd) % n;
            return true;
        case kParity0: pd = 0; qd = 1; dd += 2; return true;
        case kParityN: pd = data; qd = data + 1; return true;
        // RAID5 layouts over the first n - 1 members, Q on the last.
        case kLeftAsymmetric6:
        case kRightAsymmetric6:
        case kLeftSymmetric6:
        case kRightSymmetric6:
        case kParity06:
            qd = n - 1;
            // Passing n - 1 makes Place5 rotate over the first members only and keeps its results
            // off the Q member.
            return Place5(layout == kParity06 ? kParity0 : layout - kLeftAsymmetric6, n - 1, stripe, dd, pd);
        default: return false;
    }
}

int CycleRows(int32_t level, uint32_t layout, int n) {
    // Q never moves in these layouts and P rotates over n - 1 members, so the pattern repeats
    // after n - 1 stripes. With 5 members, a fifth row would repeat the first and put the next
    // cycle out of step.
    if (level == 6 && layout >= kLeftAsymmetric6 && layout <= kParity06) return n - 1;
    return n;
}

}  // namespace

std::optional<RaidGrid> MdPlacementGrid(int32_t level, uint32_t layout, int n) {
    const int minimum = level == 0 ? 1 : level == 6 ? 4 : 2;
    if (n < minimum || n > kMaxRaidColumns || (level != 0 && level != 4 && level != 5 && level != 6)) return std::nullopt;
    const int parity = level == 0 ? 0 : level == 6 ? 2 : 1;
    const int data = n - parity;
    RaidGrid grid;
    grid.columns = n;
    const int rows = CycleRows(level, layout, n);
    uint64_t block = 0;
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row(n, "D");
        for (int i = 0; i < data; ++i) {
            // The placement functions rewrite dd, so they get a copy of i. A pd or qd still at -1
            // means that the level has no such parity.
            int dd = i, pd = -1, qd = -1;
            bool ok = true;
            if (level == 0) dd = i;
            else if (level == 4) pd = data;  // md's RAID4 keeps parity on the last member
            else if (level == 5) ok = Place5(layout, n, r, dd, pd);
            else ok = Place6(layout, n, r, dd, pd, qd);
            if (!ok || dd < 0 || dd >= n) return std::nullopt;
            if (pd >= 0) row[pd] = 'P';
            if (qd >= 0) row[qd] = 'Q';
            // Numbers run on across rows in logical order: a 4-member RAID5 cycle has 4 rows
            // holding blocks 0 to 11. The parity cells are written again for each block of the
            // row, with the same value.
            row[dd] = std::to_string(block++);
        }
        grid.rows.push_back(std::move(row));
    }
    return grid;
}

std::string MdLayoutName(int32_t level, uint32_t layout) {
    // Only levels 5 and 6 use these names; the same number at another level means something else,
    // so it is shown as a number.
    if (level != 5 && level != 6) return std::to_string(layout);
    static const std::pair<uint32_t, const char*> names[] = {
        {kLeftAsymmetric, "left-asymmetric"},   {kRightAsymmetric, "right-asymmetric"},
        {kLeftSymmetric, "left-symmetric"},     {kRightSymmetric, "right-symmetric"},
        {kParity0, "parity-first"},             {kParityN, "parity-last"},
        {kRotatingZeroRestart, "ddf-zero-restart"}, {kRotatingNRestart, "ddf-N-restart"},
        {kRotatingNContinue, "ddf-N-continue"}, {kLeftAsymmetric6, "left-asymmetric-6"},
        {kRightAsymmetric6, "right-asymmetric-6"}, {kLeftSymmetric6, "left-symmetric-6"},
        {kRightSymmetric6, "right-symmetric-6"}, {kParity06, "parity-first-6"},
    };
    for (const auto& [value, name] : names)
        if (value == layout) return name;
    return std::to_string(layout);
}

MdFormValues MdToForm(const MdSuperblock& sb) {
    MdFormValues v;
    // A count above the limit becomes kMaxRaidColumns + 1, which MdPlacementGrid refuses, so a
    // huge raidDisks cannot overflow the cast.
    const int n = static_cast<int>(std::min<uint32_t>(sb.raidDisks, kMaxRaidColumns + 1u));
    if (sb.level == 1) {
        v.why = "RAID1: every member holds the whole array; read one member from the data offset";
        return v;
    }
    if (sb.level != 0 && sb.level != 4 && sb.level != 5 && sb.level != 6) {
        v.why = sb.level == -1 ? "linear arrays are concatenations, not stripes (use --volume pieces)"
                               : fmt::format("md level {} is not a striped layout the RAID form builds", sb.level);
        return v;
    }
    const int blockIndex = RaidBlockIndex(sb.chunkBytes);
    if (blockIndex < 0) {
        v.why = fmt::format("chunk size {} bytes is not one of the form's block sizes", sb.chunkBytes);
        return v;
    }
    auto grid = MdPlacementGrid(sb.level, sb.layout, n);
    if (!grid) {
        v.why = fmt::format("md level {} layout {} over {} members has no known placement", sb.level,
                            MdLayoutName(sb.level, sb.layout), sb.raidDisks);
        return v;
    }
    v.usable = true;
    v.grid = *grid;
    v.params.blockIndex = blockIndex;
    v.params.offsetText = std::to_string(sb.dataOffset);
    // The form's type index: levels 0, 4, 5 and 6 become 0, 1, 2 and 3.
    v.params.type = sb.level == 0 ? 0 : sb.level == 4 ? 1 : sb.level == 5 ? 2 : 3;
    // The nearest rotation of the form, for display; the grid decides.
    switch (sb.layout) {
        case kLeftAsymmetric: case kLeftAsymmetric6: v.params.rotation = 1; break;
        case kRightAsymmetric: case kRightAsymmetric6: v.params.rotation = 3; break;
        case kRightSymmetric: case kRightSymmetric6: v.params.rotation = 2; break;
        default: v.params.rotation = 0; break;
    }
    // Search the form's own grids for md's placement, the nearest type first.
    const int natural = v.params.type;
    // Whole grids are compared, so a match may come from a type other than the array's own level;
    // type and rotation are then both replaced. The natural type appears twice, which only repeats
    // a search that already failed.
    for (int t : {natural, 0, 1, 2, 3}) {
        for (int r = 0; r < kRaidRotationCount; ++r) {
            RaidParameters p = v.params;
            p.type = t;
            p.rotation = r;
            RaidGrid g;
            if (GenerateRaidGrid(n, p, g) && g == *grid) {
                v.params = p;
                v.matchesForm = true;
                return v;
            }
        }
    }
    // No generated grid matched: usable stays true and matchesForm false, and params holds only
    // the nearest settings, so the caller must submit grid instead.
    return v;
}

}  // namespace quendra
