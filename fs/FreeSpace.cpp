#include "fs/FreeSpace.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <vector>

#include "core/Bytes.h"
#include "devices/Device.h"
#include "devices/FileSystemId.h"
#include "formats/ExtFormat.h"
#include "formats/ReiserFormat.h"
#include "fs/xfs/XfsRead.h"
#include "fs/Engines.h"
#include "fs/Save.h"
#include "platform/File.h"

namespace quendra {

namespace {

constexpr uint32_t kChunkBytes = 0x200000;
constexpr const char* kTitle = "error";
constexpr uint64_t kMaxLoggedRanges = 1000;
// More groups than a 512 TiB file system of 4 KiB blocks has: a damaged superblock must not
// make us walk billions of them.
constexpr uint64_t kMaxExtGroups = 1ull << 22;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// Bytes from the partition start that can be read: the partition's own size, cut at the end of
// the device. A superblock may claim far more; nothing past this is read or written.
uint64_t ReadableBytes(const DeviceRecord& device, const PartitionRecord& part) {
    uint64_t n = part.size != 0 ? part.size : UINT64_MAX;
    if (device.size != 0) n = std::min(n, device.size > part.start ? device.size - part.start : 0);
    return n;
}

// Copies free ranges of the partition into the output. A chunk that fails is read again one
// allocation unit at a time: an unreadable unit is logged and becomes zeros (packed, so that
// every later block keeps its place in the count) or a hole (layout). What lies past the
// readable end is left out: the walks go in block order, so nothing after it moves.
class Copier {
public:
    Copier(DeviceHandle& h, const DeviceRecord& device, const PartitionRecord& part, File& out, FreeSpaceMode mode,
           ReportTarget* log)
        : m_h(h), m_device(device), m_start(part.start), m_end(ReadableBytes(device, part)), m_out(out), m_mode(mode),
          m_log(log), m_buffer(kChunkBytes) {}

    // Bytes from the partition start that can be read.
    uint64_t end() const { return m_end; }

    // False once a write failed or the operator stopped.
    bool copy(uint64_t rel, uint64_t bytes, uint32_t unit) {
        if (rel >= m_end) return m_result.ok;
        bytes = std::min(bytes, m_end - rel);
        m_result.freeBytes += bytes;
        for (uint64_t done = 0; done < bytes;) {
            if (!m_result.ok) return false;
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, bytes - done));
            std::vector<bool> bad;
            read(rel + done, want, unit, bad);
            if (!write(rel + done, want, unit, bad)) return false;
            done += want;
            if (Cancelled()) return false;
        }
        return m_result.ok;
    }

    bool finish(uint64_t fileSystemBytes) {
        // A layout stopped part way ends at its last written byte: holes up to the file
        // system's size would pass for used space.
        if (m_result.ok && !Cancelled() && m_mode == FreeSpaceMode::KeepLayout && !m_out.setLength(fileSystemBytes))
            writeFailed(0);
        if (!m_out.close() && m_result.ok) writeFailed(0);
        return m_result.ok;
    }
    FreeSpaceResult& result() { return m_result; }
    uint64_t layoutEnd() const { return m_layoutEnd; }
    void readFailed(uint64_t position) {
        if (++m_loggedRanges <= kMaxLoggedRanges) LogReadFailed(m_log, kTitle, m_device.displayName, 3, static_cast<int64_t>(position));
    }

private:
    void read(uint64_t rel, uint32_t want, uint32_t unit, std::vector<bool>& bad) {
        uint8_t* b = m_buffer.data();
        ReadResult r = ReadDeviceResult(m_h, b, want, m_start + rel);
        if (r.bytes >= want) return;
        bad.assign(CeilDiv(want, unit), false);
        bool inRun = false;
        for (uint32_t u = 0; u < bad.size(); ++u) {
            const uint32_t at = u * unit, len = std::min<uint32_t>(unit, want - at);
            if (at + len <= r.bytes) continue;
            ReadResult s = ReadDeviceResult(m_h, b + at, len, m_start + rel + at);
            if (s.bytes >= len) {
                inRun = false;
                continue;
            }
            std::fill(b + at, b + at + len, 0);
            bad[u] = true;
            m_result.unreadBytes += len;
            if (!inRun) readFailed(m_start + rel + at);
            inRun = true;
        }
    }

    bool write(uint64_t rel, uint32_t want, uint32_t unit, const std::vector<bool>& bad) {
        const uint8_t* b = m_buffer.data();
        if (m_mode == FreeSpaceMode::Packed) {
            const uint32_t put = m_out.writeAt(b, want, m_packed);
            if (put != want) return writeFailed(m_packed + put);
            m_packed += want;
            return true;
        }
        // Layout: runs of units that hold something; unreadable and all-zero units stay holes.
        auto keep = [&](uint32_t u) {
            if (!bad.empty() && bad[u]) return false;
            const uint32_t at = u * unit, len = std::min<uint32_t>(unit, want - at);
            return std::any_of(b + at, b + at + len, [](uint8_t c) { return c != 0; });
        };
        const uint32_t units = static_cast<uint32_t>(CeilDiv(want, unit));
        for (uint32_t u = 0; u < units;) {
            if (!keep(u)) {
                ++u;
                continue;
            }
            uint32_t end = u + 1;
            while (end < units && keep(end)) ++end;
            const uint32_t at = u * unit, len = std::min<uint32_t>(end * unit, want) - at;
            const uint32_t put = m_out.writeAt(b + at, len, rel + at);
            if (put > 0) m_layoutEnd = std::max<uint64_t>(m_layoutEnd, rel + at + put);
            if (put != len) return writeFailed(rel + at + put);
            u = end;
        }
        return true;
    }

    bool writeFailed(uint64_t at) {
        if (m_result.ok)
            SendLog(m_log, kTitle,
                    fmt::format("Extract free space: writing the output failed at {} ({}); the output is incomplete",
                                at, SystemErrorText(m_out.error() ? m_out.error() : EIO)),
                    3);
        m_result.ok = false;
        return false;
    }

    DeviceHandle& m_h;
    const DeviceRecord& m_device;
    uint64_t m_start, m_end;
    File& m_out;
    FreeSpaceMode m_mode;
    ReportTarget* m_log;
    std::vector<uint8_t> m_buffer;
    uint64_t m_packed = 0;
    uint64_t m_layoutEnd = 0;  // end of the furthest byte written in layout mode
    uint64_t m_loggedRanges = 0;
    FreeSpaceResult m_result;
};

// Runs of clear bits among the first bits of a bitmap, each as (first bit, count).
template <typename Visit>
bool ForFreeRuns(const std::vector<uint8_t>& bitmap, uint64_t bits, Visit visit) {
    auto used = [&](uint64_t i) { return (bitmap[i / 8] >> (i % 8)) & 1; };
    for (uint64_t i = 0; i < bits;) {
        if (used(i)) {
            ++i;
            continue;
        }
        uint64_t end = i + 1;
        while (end < bits && !used(end)) ++end;
        if (!visit(i, end - i)) return false;
        i = end;
    }
    return true;
}

bool ReadAll(DeviceHandle& h, std::vector<uint8_t>& buffer, uint64_t position) {
    return ReadDevice(h, buffer.data(), static_cast<uint32_t>(buffer.size()), position) == buffer.size();
}

// --- Ext --------------------------------------------------------------------------------------

bool HasSuperBackup(uint64_t g) {
    for (uint64_t base : {3u, 5u, 7u}) {
        uint64_t p = 1;
        while (p < g) p *= base;
        if (p == g) return true;
    }
    return false;
}

struct ExtLayout {
    ext::Superblock sb;
    uint64_t blockSize = 0, unit = 0, ratio = 1;  // unit: the bytes one bitmap bit stands for
    uint64_t groups = 0, descBytes = 32, perBlock = 0, contiguous = 0;
    uint32_t reservedGdt = 0, firstMetaBg = 0, backupBgs[2] = {0, 0};
    bool metaBg = false, csum = false;

    uint64_t groupFirst(uint64_t g) const { return sb.firstDataBlock + g * sb.blocksPerGroup; }
    // Where group g's superblock copy would lie: its first block, except with 1 KiB blocks and
    // bigalloc, where group 0 starts at block 0 but the superblock stays at byte 1024.
    uint64_t superBlock(uint64_t g) const {
        const uint64_t first = groupFirst(g);
        return first == 0 && blockSize == 1024 ? 1 : first;
    }
    bool hasSuper(uint64_t g) const {
        if (g == 0) return true;
        if (sb.compat & ext::kCompatSparseSuper2) return g == backupBgs[0] || g == backupBgs[1];
        return !(sb.roCompat & ext::kRoCompatSparseSuper) || HasSuperBackup(g);
    }
    // The block holding group g's descriptor.
    uint64_t descriptorBlock(uint64_t g) const {
        if (g < contiguous) return superBlock(0) + 1 + g / perBlock;
        const uint64_t first = g / perBlock * perBlock;
        return superBlock(first) + (hasSuper(first) ? 1 : 0);
    }
};

struct ExtGroup {
    uint64_t blockBitmap = 0, inodeBitmap = 0, inodeTable = 0;
    uint16_t flags = 0;
};

// The bitmap of a group whose bitmap was never written: its superblock copy, descriptor blocks
// and its own bitmaps and inode table where they lie inside it; everything else is free.
void UninitBitmap(const ExtLayout& L, uint64_t g, const ExtGroup& d, std::vector<uint8_t>& bitmap, uint64_t bits) {
    std::fill(bitmap.begin(), bitmap.end(), 0);
    const uint64_t first = L.groupFirst(g);
    auto mark = [&](uint64_t block, uint64_t count) {
        for (uint64_t b = block; b < block + count; ++b) {
            if (b < first) continue;
            const uint64_t bit = (b - first) / L.ratio;
            if (bit >= bits) return;
            bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
    };
    const bool super = L.hasSuper(g);
    const uint64_t sbBlock = L.superBlock(g);
    if (super) mark(first, sbBlock - first + 1);
    if (!L.metaBg || g / L.perBlock < L.firstMetaBg) {
        if (super) mark(sbBlock + 1, L.metaBg ? L.firstMetaBg : CeilDiv(L.groups, L.perBlock) + L.reservedGdt);
    } else {
        const uint64_t inMeta = g % L.perBlock;
        if (inMeta == 0 || inMeta == 1 || inMeta == L.perBlock - 1) mark(sbBlock + (super ? 1 : 0), 1);
    }
    const uint64_t tableBlocks =
        CeilDiv(static_cast<uint64_t>(L.sb.inodesPerGroup) * L.sb.inodeSize, L.blockSize);
    if (d.blockBitmap) mark(d.blockBitmap, 1);
    if (d.inodeBitmap) mark(d.inodeBitmap, 1);
    if (d.inodeTable) mark(d.inodeTable, tableBlocks);
}

bool ExtFreeSpace(DeviceHandle& h, const PartitionRecord& part, Copier& copier, ReportTarget* log,
                  ReportTarget* progress, uint64_t& fsBytes) {
    std::vector<uint8_t> sbBytes(ext::kSuperblockBytes);
    if (!ReadAll(h, sbBytes, part.start + ext::kSuperblockOffset)) {
        copier.readFailed(part.start + ext::kSuperblockOffset);
        return false;
    }
    Bytes raw(sbBytes.data(), sbBytes.size());
    ExtLayout L;
    if (!ext::ParseSuperblock(raw, L.sb)) {
        SendLog(log, kTitle, "Extract free space: the partition holds no readable Ext superblock", 3);
        return false;
    }
    L.blockSize = L.sb.blockSize;
    L.unit = L.sb.clusterSize;
    L.ratio = L.unit / L.blockSize;
    if (L.ratio == 0 || L.sb.blockCount <= L.sb.firstDataBlock) return false;
    L.groups = CeilDiv(L.sb.blockCount - L.sb.firstDataBlock, L.sb.blocksPerGroup);
    if (L.groups > kMaxExtGroups) return false;
    if ((L.sb.incompat & ext::kIncompat64Bit) && L.sb.descSize >= ext::kWideDescBytes && IsPowerOfTwo(L.sb.descSize))
        L.descBytes = L.sb.descSize;
    if (L.descBytes > L.blockSize) return false;
    L.perBlock = L.blockSize / L.descBytes;
    L.metaBg = (L.sb.incompat & ext::kIncompatMetaBg) != 0;
    L.firstMetaBg = raw.u32le(ext::kSbFirstMetaBg);
    L.contiguous = L.metaBg ? std::min<uint64_t>(L.groups, uint64_t{L.firstMetaBg} * L.perBlock) : L.groups;
    L.reservedGdt = raw.u16le(ext::kSbReservedGdtBlocks);
    L.backupBgs[0] = raw.u32le(ext::kSbBackupBgs);
    L.backupBgs[1] = raw.u32le(ext::kSbBackupBgs + 4);
    L.csum = (L.sb.roCompat & (ext::kRoCompatGdtCsum | ext::kRoCompatMetadataCsum)) != 0;
    fsBytes = MulSat(L.sb.blockCount, L.blockSize);
    // Groups that start past the readable end hold nothing we can read (the layout still
    // counts every group the superblock names).
    const uint64_t readableBlocks = CeilDiv(std::min(copier.end(), fsBytes), L.blockSize);
    const uint64_t groups = readableBlocks > L.sb.firstDataBlock
                                ? std::min(L.groups, CeilDiv(readableBlocks - L.sb.firstDataBlock, L.sb.blocksPerGroup))
                                : 0;
    // Bits of the whole file system; those of the last group past its end are padding.
    const uint64_t totalBits = CeilDiv(L.sb.blockCount - L.sb.firstDataBlock, L.ratio);
    const uint64_t bitsPerGroup = std::min<uint64_t>(L.sb.clustersPerGroup, 8 * L.blockSize);

    SetProgressRange(progress, static_cast<uint32_t>(groups));
    std::vector<uint8_t> descBlock(L.blockSize), bitmap(L.blockSize);
    uint64_t cachedDescBlock = UINT64_MAX;
    bool descOk = false;
    for (uint64_t g = 0; g < groups; ++g) {
        const uint64_t db = L.descriptorBlock(g);
        if (db != cachedDescBlock) {
            cachedDescBlock = db;
            descOk = db < L.sb.blockCount && ReadAll(h, descBlock, part.start + db * L.blockSize);
            if (!descOk) copier.readFailed(part.start + db * L.blockSize);
        }
        if (descOk) {
            Bytes d = Bytes(descBlock.data(), descBlock.size()).sub((g % L.perBlock) * L.descBytes, L.descBytes);
            const bool wide = L.descBytes >= ext::kWideDescBytes;
            ExtGroup grp;
            grp.blockBitmap = d.u32le(ext::kGdBlockBitmapLo) | (wide ? uint64_t{d.u32le(ext::kGdBlockBitmapHi)} << 32 : 0);
            grp.inodeBitmap = d.u32le(ext::kGdInodeBitmapLo) | (wide ? uint64_t{d.u32le(ext::kGdInodeBitmapHi)} << 32 : 0);
            grp.inodeTable = d.u32le(ext::kGdInodeTableLo) | (wide ? uint64_t{d.u32le(ext::kGdInodeTableHi)} << 32 : 0);
            grp.flags = d.u16le(ext::kGdFlags);
            const uint64_t firstBit = g * L.sb.clustersPerGroup;
            const uint64_t bits = std::min<uint64_t>(bitsPerGroup, totalBits - firstBit);
            bool have = true;
            if (L.csum && (grp.flags & ext::kBgBlockUninit)) {
                UninitBitmap(L, g, grp, bitmap, bits);
            } else if (grp.blockBitmap == 0 || grp.blockBitmap >= L.sb.blockCount ||
                       !ReadAll(h, bitmap, part.start + grp.blockBitmap * L.blockSize)) {
                copier.readFailed(part.start + grp.blockBitmap * L.blockSize);
                have = false;
            }
            const uint64_t base = L.groupFirst(g) * L.blockSize;
            if (have && !ForFreeRuns(bitmap, bits, [&](uint64_t i, uint64_t n) {
                    return copier.copy(base + i * L.unit, n * L.unit, static_cast<uint32_t>(L.unit));
                }))
                return copier.result().ok;
        }
        SetProgressPos(progress, static_cast<uint32_t>(g + 1));
        if (Cancelled()) return true;
    }
    return true;
}

// --- ReiserFS ---------------------------------------------------------------------------------

bool ReiserFreeSpace(DeviceHandle& h, const PartitionRecord& part, Copier& copier, ReportTarget* log,
                     ReportTarget* progress, uint64_t& fsBytes) {
    std::vector<uint8_t> sbBytes(reiser::kSuperblockBytes);
    reiser::Superblock sb;
    if (!ReadAll(h, sbBytes, part.start + reiser::kSuperblockOffset) ||
        !reiser::ParseSuperblock(Bytes(sbBytes.data(), sbBytes.size()), sb) || !IsPowerOfTwo(sb.blockSize) ||
        sb.blockSize < 512 || sb.blockCount == 0) {
        SendLog(log, kTitle, "Extract free space: the partition holds no readable ReiserFS superblock", 3);
        return false;
    }
    const uint64_t B = sb.blockSize, perBitmap = 8 * B;
    fsBytes = uint64_t{sb.blockCount} * B;
    // Bitmap i describes the blocks from i × perBitmap on: those past the readable end are not
    // read.
    const uint64_t bitmaps = CeilDiv(CeilDiv(std::min(copier.end(), fsBytes), B), perBitmap);
    SetProgressRange(progress, static_cast<uint32_t>(bitmaps));
    std::vector<uint8_t> bitmap(B);
    for (uint64_t i = 0; i < bitmaps && !Cancelled(); ++i) {
        SetProgressPos(progress, static_cast<uint32_t>(i));
        const uint64_t position = part.start + reiser::BitmapBlock(i, B) * B;
        if (!ReadAll(h, bitmap, position)) {
            copier.readFailed(position);
            continue;
        }
        // Bits past the last block are padding, whatever they say.
        const uint64_t bits = std::min<uint64_t>(perBitmap, sb.blockCount - i * perBitmap);
        if (!ForFreeRuns(bitmap, bits, [&](uint64_t j, uint64_t n) {
                return copier.copy((i * perBitmap + j) * B, n * B, static_cast<uint32_t>(B));
            }))
            return copier.result().ok;
        if (Cancelled()) return true;
    }
    return true;
}

// --- XFS --------------------------------------------------------------------------------------

// The free extents of one AG: the AG free list and the records of the by-block-number tree
// (the by-size tree when that one cannot be read: both hold the same records).
struct XfsGroup {
    XfsGroup(DeviceHandle& handle, const PartitionRecord& p, Copier& c, ReportTarget* l, const xfs::Geometry& geometry)
        : h(handle), part(p), copier(c), log(l), g(geometry), reader(handle, l) {}
    DeviceHandle& h;
    const PartitionRecord& part;
    Copier& copier;
    ReportTarget* log;
    const xfs::Geometry& g;
    xfs::Reader reader;
    uint64_t agBase = 0, agLength = 0;
    uint32_t ag = 0;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // AG block and count of each free extent

    // The AG free list's blocks: free space the trees keep in reserve, counted as free.
    void freeList(Bytes agf) {
        const uint64_t sector = g.sectorSize;
        std::vector<uint8_t> list(sector);
        const uint64_t position = part.start + agBase + xfs::kAgflSector * sector;
        if (agBase + (xfs::kAgflSector + 1) * sector > g.size) return;
        if (!ReadAll(h, list, position)) {
            copier.readFailed(position);
            return;
        }
        Bytes l(list.data(), list.size());
        const uint64_t header = l.u32be(0) == xfs::kAgflMagic ? xfs::kAgflHeaderV5 : 0;
        const uint64_t slots = (sector - header) / 4;
        const uint64_t first = agf.u32be(xfs::kAgfFlFirst), count = agf.u32be(xfs::kAgfFlCount);
        if (first >= slots || count > slots) return;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t b = l.u32be(header + ((first + i) % slots) * 4);
            if (b != 0 && b < agLength) extents.push_back({b, 1});
        }
    }

    // Every tree block is read once and only inside the device (a block named twice, or a loop
    // of pointers, is not walked again).
    void trees(Bytes agf) {
        auto add = [&](Bytes r) {
            const uint64_t start = r.u32be(0), count = r.u32be(4);
            if (count != 0 && start < agLength && count <= agLength - start) extents.push_back({start, count});
        };
        const uint32_t levels = agf.u32be(xfs::kAgfBnoLevel);
        if (levels == 0) return;
        if (xfs::WalkShortBtree(reader, g, ag, agf.u32be(xfs::kAgfBnoRoot), levels, {xfs::kBtMagicBno, xfs::kBtMagicBnoV5},
                                xfs::kAllocRecordBytes, xfs::kAllocRecordBytes, add))
            return;
        if (!xfs::WalkShortBtree(reader, g, ag, agf.u32be(xfs::kAgfRootByCount), agf.u32be(xfs::kAgfLevelByCount),
                                 {xfs::kMagicAllocByCount, xfs::kMagicAllocByCount3}, xfs::kAllocRecordBytes,
                                 xfs::kAllocRecordBytes, add))
            SendLog(log, "warning",
                    fmt::format("Extract free space: allocation group {} has no readable free-space tree", ag), 2);
    }
};

bool XfsFreeSpace(DeviceHandle& h, const PartitionRecord& part, Copier& copier, ReportTarget* log,
                  ReportTarget* progress, uint64_t& fsBytes) {
    std::vector<uint8_t> sbBytes(512);
    if (!ReadAll(h, sbBytes, part.start)) {
        copier.readFailed(part.start);
        return false;
    }
    Bytes sb(sbBytes.data(), sbBytes.size());
    const uint64_t B = sb.u32be(xfs::kSbBlockSize), dblocks = sb.u64be(xfs::kSbDataBlocks);
    const uint64_t agBlocks = sb.u32be(xfs::kSbAgBlocks), agCount = sb.u32be(xfs::kSbAgCount);
    const uint64_t sector = sb.u16be(xfs::kSbSectorSize);
    if (!sb.matches(xfs::kSbMagic, "XFSB") || !IsPowerOfTwo(B) || B < 512 || B > 65536 || !IsPowerOfTwo(sector) ||
        sector < 512 || sector > B || agBlocks == 0 || agCount == 0 || dblocks == 0 || dblocks > agBlocks * agCount) {
        SendLog(log, kTitle, "Extract free space: the partition holds no readable XFS superblock", 3);
        return false;
    }
    fsBytes = MulSat(dblocks, B);
    xfs::Geometry g;
    g.start = part.start;
    g.size = std::min(copier.end(), fsBytes);
    g.blockSize = static_cast<uint32_t>(B);
    g.sectorSize = static_cast<uint32_t>(sector);
    g.agBlocks = static_cast<uint32_t>(agBlocks);
    // AGs whose headers lie past the readable end hold nothing we can read; the count is
    // bounded as the analysis bounds it.
    const uint64_t agBytes = agBlocks * B;
    const uint64_t groups = std::min({agCount, xfs::kMaxAgCount, CeilDiv(g.size, agBytes)});
    SetProgressRange(progress, static_cast<uint32_t>(groups));
    std::vector<uint8_t> agf(sector);
    XfsGroup walk(h, part, copier, log, g);
    for (uint64_t i = 0; i < groups && !Cancelled(); ++i) {
        SetProgressPos(progress, static_cast<uint32_t>(i));
        walk.ag = static_cast<uint32_t>(i);
        walk.agBase = i * agBytes;
        const uint64_t position = part.start + walk.agBase + sector;
        if (walk.agBase + 2 * sector > g.size) break;
        // A damaged group header loses that group's free space only.
        if (!ReadAll(h, agf, position)) {
            copier.readFailed(position);
            continue;
        }
        Bytes a(agf.data(), agf.size());
        if (!a.matches(xfs::kAgMagic, "XAGF")) {
            SendLog(log, "warning", fmt::format("Extract free space: allocation group {} has no free-space header", i), 2);
            continue;
        }
        walk.agLength = std::min<uint64_t>({a.u32be(xfs::kAgfLength), agBlocks, dblocks - i * agBlocks});
        walk.extents.clear();
        walk.freeList(a);
        walk.trees(a);
        if (Cancelled()) return true;
        // In block order, the free-list blocks among the extents; a block named twice is copied once.
        std::sort(walk.extents.begin(), walk.extents.end());
        uint64_t done = 0;
        for (auto [start, count] : walk.extents) {
            if (start + count <= done) continue;
            if (start < done) {
                count -= done - start;
                start = done;
            }
            if (!copier.copy(walk.agBase + start * B, count * B, static_cast<uint32_t>(B))) return copier.result().ok;
            done = start + count;
        }
        if (Cancelled()) return true;
    }
    return true;
}

// A layout that is not whole keeps what was written under a name that says so, as a save's
// kept files do; nothing already there is replaced.
void KeepPartialLayout(ReportTarget* log, const std::string& path, uint64_t written) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string folder = path.substr(0, path.size() - name.size());
    for (int k = -1; k < 1000; ++k) {
        const std::string kept = folder + (k < 0 ? name + ".partial" : NumberedName(name + ".partial", k));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
            SendLog(log, "free space",
                    fmt::format("Extract free space: {} is not whole, kept: {} ({} bytes)", path, kept, written), 0);
            return;
        }
        if (errno != EEXIST) break;
    }
    // Left under its own name it would pass for a whole layout.
    if (::unlink(path.c_str()) == 0)
        SendLog(log, "free space", fmt::format("Extract free space: {} is not whole, removed", path), 0);
    else
        SendLog(log, kTitle, fmt::format("Extract free space: {} is not whole and could not be removed ({})", path,
                                         SystemErrorText(errno)),
                3);
}

}  // namespace

struct FreeSpaceWalk {
    DeviceHandle& h;
    const PartitionRecord& partition;
    Copier& copier;
    ReportTarget* log;
    ReportTarget* progress;
    uint64_t& fsBytes;
};

bool ExtFreeSpace(FreeSpaceWalk& w) { return ExtFreeSpace(w.h, w.partition, w.copier, w.log, w.progress, w.fsBytes); }
bool ReiserFreeSpace(FreeSpaceWalk& w) {
    return ReiserFreeSpace(w.h, w.partition, w.copier, w.log, w.progress, w.fsBytes);
}
bool XfsFreeSpace(FreeSpaceWalk& w) { return XfsFreeSpace(w.h, w.partition, w.copier, w.log, w.progress, w.fsBytes); }

bool HasFreeSpaceMap(const std::string& fs) {
    const FsEngine* engine = EngineOf(fs);
    return engine && engine->freeSpace;
}

std::string FreeSpaceRefusalText(const WriteVerdict& v) {
    switch (v.kind) {
        case WriteVerdict::Kind::Allowed: return {};
        // Created anew, an output that is the source itself would be emptied before it is read.
        case WriteVerdict::Kind::Source:
            return fmt::format("Extract free space: the output {} is the source {} itself", v.target, v.readPath);
        // Written onto the disk it comes from, the output would overwrite the free space it reads.
        case WriteVerdict::Kind::OnSource:
            return fmt::format("Extract free space: {} is on {} ({}), the device being recovered; writing there can "
                               "overwrite what is lost",
                               v.target, v.shared, v.mountSource);
        default: return "Extract free space: the output " + v.text();
    }
}

FreeSpaceResult ExtractFreeSpace(ReportTarget* log, ReportTarget* progress, DeviceRecord& device,
                                 const PartitionRecord& partition, const std::string& path, FreeSpaceMode mode,
                                 bool allowSameDevice) {
    FreeSpaceResult none;
    if (!HasFreeSpaceMap(partition.fileSystem)) return none;
    DeviceHandle h(&device);
    if (!OpenDevice(h)) {
        LogOpenFailed(log, kTitle, device.displayName, 3, DeviceOpenError(device));
        none.ok = false;
        return none;
    }
    File out;
    WriteVerdict verdict;
    if (!WriteGuard(device, allowSameDevice).open(path, File::Mode::CreateAlways, out, &verdict)) {
        if (verdict.refused()) SendLog(log, kTitle, FreeSpaceRefusalText(verdict), 3);
        else LogOpenFailed(log, kTitle, path, 3, out.error());
        CloseDevice(h);
        none.ok = false;
        return none;
    }
    Copier copier(h, device, partition, out, mode, log);
    uint64_t fsBytes = 0;
    bool ok;
    FreeSpaceWalk walk{h, partition, copier, log, progress, fsBytes};
    ok = EngineOf(partition.fileSystem)->freeSpace(walk);
    // Kept in layout, the output ends where the readable part of the partition ends.
    if (!copier.finish(std::min(fsBytes, copier.end()))) ok = false;
    CloseDevice(h);
    FreeSpaceResult r = copier.result();
    if (fsBytes > copier.end())
        SendLog(log, "warning",
                fmt::format("Extract free space: the file system claims {} bytes, {} has {} from the partition start; "
                            "free space past that is not extracted",
                            fsBytes, device.displayName, copier.end()),
                2);
    r.ok = ok && r.ok;
    if (mode == FreeSpaceMode::KeepLayout && (!r.ok || Cancelled())) KeepPartialLayout(log, path, copier.layoutEnd());
    return r;
}

FreeSpaceJob::FreeSpaceJob(DeviceRecord& device, PartitionRecord partition, std::string path, FreeSpaceMode mode,
                           bool allowSameDevice)
    : Job({"free space", fmt::format("Extract: {}: {} free space ,please wait...", device.displayName, partition.name),
           fmt::format("Extract: {}: {} free space is canceled", device.displayName, partition.name),
           fmt::format("Extract: {}: {} free space completed", device.displayName, partition.name), true}),
      m_device(device),
      m_partition(std::move(partition)),
      m_path(std::move(path)),
      m_mode(mode),
      m_allowSameDevice(allowSameDevice) {}

bool FreeSpaceJob::run(JobContext& ctx) {
    if (!HasFreeSpaceMap(m_partition.fileSystem)) return true;
    // Refused before the device is opened; ExtractFreeSpace checks the opened file again.
    if (std::string refusal = FreeSpaceRefusalText(WriteGuard(m_device, m_allowSameDevice).check(m_path));
        !refusal.empty()) {
        SendLog(ctx.log, kTitle, refusal, 3);
        return false;
    }
    FreeSpaceResult r =
        ExtractFreeSpace(ctx.log, ctx.progress, m_device, m_partition, m_path, m_mode, m_allowSameDevice);
    if (r.ok && !Cancelled())
        SendLog(ctx.log, m_records.logTitle,
                fmt::format("Extract free space: {} bytes of free space written to {}{}", r.freeBytes, m_path,
                            r.unreadBytes ? fmt::format(", {} of them unreadable", r.unreadBytes) : ""),
                0);
    return r.ok;
}

}  // namespace quendra
