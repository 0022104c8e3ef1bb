/*
 * Opens, reads and closes disks, images, RAIDs, volumes and memory devices through one
 * DeviceHandle, and holds the log texts and scan-state resets that go with them. The entry points
 * switch on the record's kind: a disk or image keeps its descriptor in the handle, a RAID or
 * volume keeps its members' descriptors in the record. A RAID read maps a position to row, column
 * and member address and rebuilds missing blocks from parity. A volume read finds the piece and
 * calls ReadDeviceResult again, so volumes can contain RAIDs or volumes. Devices with descriptors
 * must be opened before they are read.
 */
#include "devices/Device.h"

#include "devices/DeviceSources.h"
#include "platform/File.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace quendra {

// release() takes the descriptor out of the File, whose destructor would otherwise close it. The
// caller owns it from here and gives it back through CloseOsHandle.
OsHandle OpenSourcePath(const std::string& path) {
    File file;
    if (!file.open(path, File::Mode::ReadOnly)) return kNoHandle;
    return file.release();
}

void CloseOsHandle(OsHandle handle) {
    // Negative handles are ignored, so closing something that did not open does no harm.
    if (handle >= 0) ::close(handle);
}

namespace {

// Stripe units above this are refused: a layout loaded from a file must not make us allocate
// gigabytes per read.
constexpr uint32_t kMaxRaidBlock = 32u << 20;

bool IsMemory(const DeviceRecord& record) { return record.kind == DeviceKind::Memory && (record.memory || record.source); }

// Members are opened once each (the first row names them all) and the handle is shared by
// every row. Anything opened here is closed again when the open fails.
bool OpenRaid(DeviceRecord& raid) {
    if (raid.layout.empty()) return false;
    std::map<std::string, OsHandle> opened;
    std::vector<OsHandle> order;
    // Closes what this call opened and resets just the cells that hold one of those handles; a
    // handle that was there before stays.
    auto undo = [&] {
        for (auto it = order.rbegin(); it != order.rend(); ++it) CloseOsHandle(*it);
        for (auto& [number, row] : raid.layout)
            for (auto& [key, cell] : row.cells)
                if (std::find(order.begin(), order.end(), cell.handle) != order.end()) cell.handle = kNoHandle;
        return false;
    };
    for (auto& [key, cell] : raid.layout.begin()->second.cells) {
        // A path that occurs twice in the row is opened once, and a cell that already has a handle
        // is left alone.
        if (cell.missing || cell.handle != kNoHandle || opened.count(cell.memberPath)) continue;
        OsHandle h = OpenSourcePath(cell.memberPath);
        if (h == kNoHandle) return undo();
        opened.emplace(cell.memberPath, h);
        order.push_back(h);
    }
    if (opened.empty()) return false;  // every member missing, or the device is already open
    for (auto& [number, row] : raid.layout)
        for (auto& [key, cell] : row.cells) {
            if (cell.missing) continue;
            auto it = opened.find(cell.memberPath);
            // A later row names a member that was not opened from the first row. Reads could not
            // reach it, so the whole open is undone.
            if (it == opened.end()) return undo();
            cell.handle = it->second;
        }
    return true;
}

void CloseRaid(DeviceRecord& raid) {
    if (raid.layout.empty()) return;
    std::vector<OsHandle> closed;
    for (auto& [key, cell] : raid.layout.begin()->second.cells) {
        // Cells can share a descriptor. Closing it twice could hit an unrelated file that got the
        // same number in between, so each value is closed once.
        if (cell.handle != kNoHandle && std::find(closed.begin(), closed.end(), cell.handle) == closed.end()) {
            CloseOsHandle(cell.handle);
            closed.push_back(cell.handle);
        }
        cell.handle = kNoHandle;
    }
    // The other rows hold copies of the handles just closed; left in place, they would be read
    // through as if still open.
    for (auto& [number, row] : raid.layout)
        for (auto& [key, cell] : row.cells) cell.handle = kNoHandle;
}

// Members of these kinds keep their descriptor in the segment. Other kinds hold theirs in their
// own record and go through OpenDevice and CloseDevice.
bool OpensByPath(DeviceKind kind) { return kind == DeviceKind::PhysicalDisk || kind == DeviceKind::ImageFile; }

void CloseSegment(VolumeSegment& s) {
    if (!s.member) return;
    if (OpensByPath(s.member->kind)) {
        CloseOsHandle(s.handle);
        s.handle = kNoHandle;
    } else {
        DeviceHandle h(s.member.get());
        CloseDevice(h);
    }
}

bool OpenVolume(DeviceRecord& volume) {
    for (std::size_t i = 0; i < volume.segments.size(); ++i) {
        VolumeSegment& s = volume.segments[i];
        // A piece without a member does not stop the volume from opening; ReadSegment answers
        // reads of it with NotOpen.
        if (!s.member) continue;
        if (OpensByPath(s.member->kind)) {
            s.handle = OpenSourcePath(s.member->path);
            if (s.handle == kNoHandle) {
                // Do not leak the segments opened before: the caller abandons the operation
                // without a close.
                for (std::size_t j = i; j-- > 0;) CloseSegment(volume.segments[j]);
                return false;
            }
        } else {
            // A RAID, or a volume made of other pieces; a failure shows as failing reads.
            DeviceHandle h(s.member.get());
            OpenDevice(h);
        }
    }
    return true;
}

void CloseVolume(DeviceRecord& volume) {
    for (auto& s : volume.segments) CloseSegment(s);
}

// Reads one member block; a short read leaves zeros behind it, no read at all fails.
bool ReadBlock(const RaidCell& cell, uint8_t* block, uint32_t size, int64_t address, ReadResult& why) {
    // The block is cleared first so that a member ending inside it gives zeros for the tail and
    // not bytes of the block read before.
    std::memset(block, 0, size);
    ReadResult r = FileSource(cell.handle).read(block, size, static_cast<uint64_t>(address));
    if (r.bytes != 0) return true;
    // No bytes and no error is the member's end. Inside a RAID that is a failure, so it becomes
    // Io; otherwise the caller would see a clean end of the device.
    why = r.failed() ? r : ReadResult{0, ReadError::Io, 0};
    return false;
}

// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and generator 2, the field of
// the RAID6 Q syndrome.
struct Gf256 {
    // The powers are stored twice in a row so that mul can index with a sum of two logs, at most
    // 254 + 254 = 508, without a modulo.
    uint8_t exp[512];
    uint8_t log[256];
    Gf256() {
        unsigned v = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = exp[i + 255] = static_cast<uint8_t>(v);
            log[v] = static_cast<uint8_t>(i);
            v <<= 1;
            // Reduces a product that left eight bits: 128 * 2 = 0x100, and 0x100 ^ 0x11D = 0x1D.
            if (v & 0x100) v ^= 0x11D;
        }
        exp[510] = exp[511] = 0;
        log[0] = 0;
    }
    // Multiplies by adding logs: 2 * 128 is exp[1 + 7] = 0x1D. Zero has no logarithm, so it is
    // tested first and log[0] is just a filler.
    uint8_t mul(uint8_t a, uint8_t b) const { return a && b ? exp[log[a] + log[b]] : 0; }
    uint8_t pow2(unsigned n) const { return exp[n % 255]; }
    // Needs a nonzero argument. The inverse of 2 is exp[254] = 0x8E, and 2 * 0x8E reduces to 1.
    uint8_t inv(uint8_t a) const { return exp[255 - log[a]]; }
};

const Gf256& Field() {
    // A function-local static is initialised once even when several threads arrive together, which
    // matters because RAID devices may be read from threads.
    static const Gf256 field;
    return field;
}

// dst ^= c * src over the block.
void MulAdd(uint8_t* dst, const uint8_t* src, uint8_t c, uint32_t size) {
    if (c == 0) return;
    if (c == 1) {
        for (uint32_t b = 0; b < size; ++b) dst[b] ^= src[b];
        return;
    }
    const Gf256& f = Field();
    uint8_t table[256];
    // One table per call turns the multiplication of each byte into a lookup; c is fixed for the
    // whole block.
    for (unsigned v = 0; v < 256; ++v) table[v] = f.mul(static_cast<uint8_t>(v), c);
    for (uint32_t b = 0; b < size; ++b) dst[b] ^= table[src[b]];
}

// A missing data cell rebuilt from what the row still has: by XOR with P when it is the only
// missing data cell and P is there; from Q when P is missing too; from P and Q together when a
// second data cell is missing. The row's code says which case it is, and the cells must agree.
bool RebuildBlock(const RaidRow& row, uint16_t missingKey, uint8_t* block, std::vector<uint8_t>& scratch,
                  uint32_t size, int64_t address, ReadResult& why) {
    // The answer when no case fits. If a member read fails later, ReadBlock replaces it with that
    // member's error.
    why = {0, ReadError::Unreadable, 0};
    const RaidCell* p = nullptr;
    const RaidCell* q = nullptr;
    std::vector<uint16_t> lost;
    for (const auto& [key, cell] : row.cells) {
        if (cell.role == static_cast<uint8_t>(CellRole::Data) && cell.missing) lost.push_back(key);
        if (cell.role == static_cast<uint8_t>(CellRole::ParityP) && !cell.missing) p = &cell;
        if (cell.role == static_cast<uint8_t>(CellRole::ParityQ) && !cell.missing) q = &cell;
    }
    const auto code = static_cast<RecoveryCode>(row.recoveryCode);
    const bool xorCase = code == RecoveryCode::XorRebuild && lost.size() == 1 && p;
    const bool qCase = code == RecoveryCode::DataAndPMissing && lost.size() == 1 && !p && q;
    const bool pqCase = code == RecoveryCode::TwoDataMissing && lost.size() == 2 && p && q;
    if (!xorCase && !qCase && !pqCase) return false;
    const Gf256& f = Field();
    // With one lost cell, other is the missing cell itself, so x and y are equal and y goes
    // unused.
    const uint16_t other = pqCase ? (lost[0] == missingKey ? lost[1] : lost[0]) : missingKey;
    // Powers of the generator repeat after 255 steps, so slots are compared modulo 255.
    const unsigned x = row.cells.at(missingKey).syndromeSlot % 255, y = row.cells.at(other).syndromeSlot % 255;
    if (pqCase && x == y) return false;  // more data cells than the field can tell apart
    // pSum = P + the present data; qSum = Q + the present data times their coefficients.
    std::vector<uint8_t> pSum(xorCase || pqCase ? size : 0, 0), qSum(qCase || pqCase ? size : 0, 0);
    // The caller keeps scratch between blocks, so it is allocated once for a read that rebuilds
    // several.
    if (scratch.size() != size) scratch.assign(size, 0);
    for (const auto& [key, cell] : row.cells) {
        if (cell.missing) continue;
        const bool data = cell.role == static_cast<uint8_t>(CellRole::Data);
        const bool isP = cell.role == static_cast<uint8_t>(CellRole::ParityP);
        // Parity that the case does not use is not read. In the XOR case a failing Q member
        // therefore cannot spoil the rebuild.
        if (!data && (isP ? pSum.empty() : qSum.empty())) continue;
        if (!ReadBlock(cell, scratch.data(), size, address, why)) return false;
        if (!pSum.empty() && (data || isP)) MulAdd(pSum.data(), scratch.data(), 1, size);
        // Q itself enters with factor 1, a data block with the generator raised to its syndrome
        // slot.
        if (!qSum.empty() && (data || !isP)) MulAdd(qSum.data(), scratch.data(), data ? f.pow2(cell.syndromeSlot) : 1, size);
    }
    std::memset(block, 0, size);
    if (xorCase) {
        // P is the XOR of the data, so what remains is the lost block: with data 5 and 3, P is 6,
        // and 6 ^ 5 gives back 3.
        std::memcpy(block, pSum.data(), size);
    } else if (qCase) {
        // Here qSum is g^x * D_x, and the inverse of g^x removes the factor.
        MulAdd(block, qSum.data(), f.inv(f.pow2(x)), size);
    } else {
        // D_x = (g^(y-x) * pSum + g^-x * qSum) / (g^(y-x) + 1)
        const uint8_t gyx = f.pow2(y + 255 - x);
        const uint8_t denominator = f.inv(static_cast<uint8_t>(gyx ^ 1));
        MulAdd(block, pSum.data(), f.mul(gyx, denominator), size);
        MulAdd(block, qSum.data(), f.mul(f.inv(f.pow2(x)), denominator), size);
    }
    return true;
}

}  // namespace

// Splits the position into row, column and offset in the block, then reads whole blocks and copies
// the wanted parts. With 65536-byte blocks, 3 data columns (stripe 196608) and 4 rows (cycle
// 786432), position 1000000 is 213568 into its cycle: row 1, column 0, 16960 bytes into the block.
// Five stripes lie before it, so the member address is 5 * 65536 = 327680 plus memberOffset.
ReadResult RaidSource::read(void* buffer, uint32_t length, uint64_t position) {
    const DeviceRecord& raid = m_raid;
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t B = raid.blockSize, stripe = raid.stripeBytes, cycle = raid.cycleBytes;
    // Positions and the member offset stay far below 2^63 so that no member address can overflow.
    constexpr uint64_t kMaxAddress = 1ull << 62;
    if (length == 0) return {};
    if (B == 0 || B > kMaxRaidBlock || stripe == 0 || cycle == 0 || stripe % B != 0 || position >= kMaxAddress ||
        raid.memberOffset >= kMaxAddress || raid.layout.empty())
        return {0, ReadError::Refused, 0};
    const int64_t pos = static_cast<int64_t>(position);
    const int64_t inCycle = pos % cycle;
    const int64_t rowIndex = inCycle / stripe;
    const int64_t rest = inCycle % stripe;
    const int64_t columnIndex = rest / B;
    // Rows and columns are keyed by 16 bits. A grid larger than that cannot be named by the
    // layout: taking the index modulo 2^16 would read another row's or column's bytes as these.
    const int64_t dataCells = stripe / B;
    constexpr int64_t kKeys = 0x10000;
    if (rowIndex >= kKeys || dataCells > kKeys) return {0, ReadError::BeyondLayout, 0};
    const auto rowNumber = static_cast<uint16_t>(rowIndex);
    const int64_t inBlock = rest % B;
    const int64_t firstChunk = B - inBlock;
    // Counts stripes from the start of the device, not of the cycle, because each stripe takes one
    // block on a member. The product is at most pos, so with both terms below 2^62 the sum fits.
    const int64_t memberBase = (pos / stripe) * B + static_cast<int64_t>(raid.memberOffset);

    auto rowIt = raid.layout.find(rowNumber);
    if (rowIt == raid.layout.end()) return {0, ReadError::BeyondLayout, 0};

    std::vector<uint8_t> block(static_cast<std::size_t>(B));
    std::vector<uint8_t> scratch;
    uint32_t copied = 0;
    for (int64_t i = 0;; ++i) {
        // Rows follow in key order, and after the last one the first begins the next cycle. The
        // address goes on rising by one block for each row.
        if (i > 0 && ++rowIt == raid.layout.end()) rowIt = raid.layout.begin();
        const RaidRow& row = rowIt->second;
        const int64_t address = memberBase + i * B;
        // Only the row the read starts in begins at columnIndex; later rows begin at column 0.
        for (int64_t column = i == 0 ? columnIndex : 0; column < dataCells; ++column) {
            const auto key = static_cast<uint16_t>(column);  // below 2^16, checked above
            auto cellIt = row.cells.find(key);
            // The role is checked too, so a parity block is not handed out as data.
            if (cellIt == row.cells.end() || cellIt->second.role != static_cast<uint8_t>(CellRole::Data))
                return {copied, ReadError::BeyondLayout, 0};
            const RaidCell& cell = cellIt->second;
            ReadResult why;
            bool ok = cell.missing
                          ? RebuildBlock(row, key, block.data(), scratch, static_cast<uint32_t>(B), address, why)
                          : ReadBlock(cell, block.data(), static_cast<uint32_t>(B), address, why);
            if (!ok) {
                // Blocks copied before the failure are good, and the caller gets their count along
                // with the error.
                why.bytes = copied;
                return why;
            }
            // Zero marks the first block reliably: firstChunk is at least 1, so copied is nonzero
            // from then on.
            if (copied == 0) {
                if (firstChunk >= length) {
                    std::memcpy(out, block.data() + inBlock, length);
                    return {length};
                }
                std::memcpy(out, block.data() + inBlock, static_cast<std::size_t>(firstChunk));
                copied = static_cast<uint32_t>(firstChunk);
            } else {
                // The sum is formed in 64 bits because B is int64_t, so it cannot wrap for a
                // length near the 32-bit limit.
                if (copied + B >= length) {
                    std::memcpy(out + copied, block.data(), length - copied);
                    return {length};
                }
                std::memcpy(out + copied, block.data(), static_cast<std::size_t>(B));
                copied += static_cast<uint32_t>(B);
            }
        }
    }
}

namespace {

ReadResult ReadSegment(const VolumeSegment& s, uint8_t* out, uint32_t length, uint64_t position) {
    if (!s.member) return {0, ReadError::NotOpen, 0};
    // A member without its own descriptor is read through the handles in its record, which
    // OpenVolume had it open.
    DeviceHandle h(OpensByPath(s.member->kind) ? s.handle : kNoHandle, s.member.get());
    return ReadDeviceResult(h, out, length, position);
}

// Stripes of stripeBytes taken in turn from each piece: chunk c lies on piece c mod n, in its
// chunk c / n.
ReadResult ReadStriped(const DeviceRecord& volume, uint8_t* out, uint32_t length, uint64_t position) {
    const uint64_t stripe = volume.stripeBytes;
    const uint64_t n = volume.segments.size();
    uint32_t done = 0;
    while (done < length && position < volume.size) {
        const uint64_t chunk = position / stripe, within = position % stripe;
        const VolumeSegment& s = volume.segments[chunk % n];
        // With a stripe of 65536 and 2 pieces, position 200000 is chunk 3, 3392 bytes in: piece 1,
        // chunk 1 there, so offset 65536 + 3392 = 68928.
        const uint64_t offset = (chunk / n) * stripe + within;
        // A piece too short for this chunk ends the read like the end of the source, with no
        // error.
        if (offset >= s.length) break;
        const auto want = static_cast<uint32_t>(
            std::min<uint64_t>({stripe - within, length - done, volume.size - position, s.length - offset}));
        ReadResult r = ReadSegment(s, out + done, want, s.start + offset);
        done += r.bytes;
        position += r.bytes;
        if (r.bytes != want) {
            if (!r.failed()) r.error = ReadError::Io;
            r.bytes = done;
            return r;
        }
    }
    return {done};
}

}  // namespace

ReadResult VolumeSource::read(void* buffer, uint32_t length, uint64_t position) {
    const DeviceRecord& volume = m_volume;
    auto* out = static_cast<uint8_t*>(buffer);
    if (volume.stripeBytes != 0 && !volume.segments.empty()) return ReadStriped(volume, out, length, position);
    uint64_t segStart = 0;
    std::size_t k = 0;
    for (; k < volume.segments.size(); ++k) {
        const uint64_t len = volume.segments[k].length;
        // Subtracting avoids a sum that could wrap. For pieces of 100 and 50 bytes and position
        // 120, the first is passed (120 >= 100) and the second matches with 20 < 50, giving offset
        // 20.
        if (position - segStart < len) break;  // position >= segStart holds here
        segStart += len;
    }
    // A position behind the last piece is the end of the volume: no bytes and no error.
    if (k == volume.segments.size() || length == 0) return {};
    uint64_t offset = position - segStart;
    uint32_t done = 0;
    // The offset applies to the first piece alone; the following ones are read from their start.
    for (; k < volume.segments.size() && done < length; ++k, offset = 0) {
        const VolumeSegment& s = volume.segments[k];
        const uint64_t avail = s.length - offset;
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(avail, length - done));
        if (want == 0) continue;
        // start + offset must not wrap round to a low address of the member. The bytes already
        // read are still reported.
        if (s.start > std::numeric_limits<uint64_t>::max() - offset) return {done, ReadError::Refused, 0};
        ReadResult r = ReadSegment(s, out + done, want, s.start + offset);
        done += r.bytes;
        if (r.bytes != want) {
            // A member that ended inside its piece is a fault of the volume, not its end.
            if (!r.failed()) r.error = ReadError::Io;
            r.bytes = done;
            return r;
        }
    }
    return {done};
}

namespace {
}  // namespace

// For a RAID or volume the descriptors go into the record, so handles on one record share them,
// and a CloseDevice through one closes them for the others. Opening a RAID that is already open
// returns false.
bool OpenDevice(DeviceHandle& handle) {
    if (!handle.record) return false;
    DeviceRecord& r = *handle.record;
    switch (r.kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile:
            handle.os = OpenSourcePath(r.path);
            return handle.os != kNoHandle;
        case DeviceKind::VirtualRaid: return OpenRaid(r);
        case DeviceKind::LogicalVolume: return OpenVolume(r);
        default: return IsMemory(r);
    }
}

bool CloseDevice(DeviceHandle& handle) {
    if (!handle.record) return false;
    DeviceRecord& r = *handle.record;
    switch (r.kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile:
            CloseOsHandle(handle.os);
            handle.os = kNoHandle;
            return true;
        case DeviceKind::VirtualRaid: CloseRaid(r); return true;
        case DeviceKind::LogicalVolume: CloseVolume(r); return true;
        // Memory has nothing to release; the result only says whether the record has contents.
        default: return IsMemory(r);
    }
}

ReadResult ReadDeviceResult(DeviceHandle& handle, void* buffer, uint32_t length, uint64_t position) {
    if (!handle.record || !buffer) return {0, ReadError::NotOpen, 0};
    const DeviceRecord& r = *handle.record;
    switch (r.kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile: return FileSource(handle.os).read(buffer, length, position);
        case DeviceKind::VirtualRaid: return RaidSource(r).read(buffer, length, position);
        case DeviceKind::LogicalVolume: return VolumeSource(r).read(buffer, length, position);
        default: break;
    }
    if (!IsMemory(r)) return {0, ReadError::Refused, 0};
    // A record's source takes precedence over its memory image.
    if (r.source) return r.source->read(buffer, length, position);
    const MemoryContents& image = *r.memory;
    // A view of the record's bytes without a copy; it lives for this call, during which the record
    // must stay unchanged.
    MemorySource bytes(image.bytes.data(), image.bytes.size());
    if (image.badSectors.empty()) return bytes.read(buffer, length, position);
    FaultSource faults(bytes);
    faults.failingSectors = image.badSectors;
    return faults.read(buffer, length, position);
}

bool ReadsFromThreads(const DeviceRecord& device) {
    switch (device.kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile:
        case DeviceKind::VirtualRaid: return true;
        case DeviceKind::LogicalVolume:
            return std::all_of(device.segments.begin(), device.segments.end(),
                               [](const VolumeSegment& s) { return !s.member || ReadsFromThreads(*s.member); });
        // A ByteSource may change state in read, as FaultSource does with its counter, so a device
        // made from one is not offered to several threads.
        default: return IsMemory(device) && !device.source;
    }
}

uint32_t ReadDevice(DeviceHandle& handle, void* buffer, uint32_t length, uint64_t position) {
    return ReadDeviceResult(handle, buffer, length, position).bytes;
}

DeviceRecord MakeMemoryDevice(std::vector<uint8_t> bytes, std::set<uint64_t> badSectors, std::string name) {
    DeviceRecord r;
    r.kind = DeviceKind::Memory;
    r.path = name;
    r.displayName = std::move(name);
    r.sectorSize = 512;
    // The size is taken before bytes is moved into the image, just as path copies name before
    // displayName takes it.
    r.size = bytes.size();
    auto image = std::make_shared<MemoryContents>();
    image->bytes = std::move(bytes);
    image->badSectors = std::move(badSectors);
    r.memory = std::move(image);
    return r;
}

DeviceRecord MakeSourceDevice(std::shared_ptr<ByteSource> source, uint64_t size, std::string name) {
    DeviceRecord r;
    r.kind = DeviceKind::Memory;
    r.path = name;
    r.displayName = std::move(name);
    r.sectorSize = 512;
    // The size is the caller's word; the source is not asked for it.
    r.size = size;
    r.source = std::move(source);
    return r;
}

// Asks each path again for its open error and returns the first nonzero one. Zero means no path
// gave a reason, and LogOpenFailed then writes its text without one.
int DeviceOpenError(const DeviceRecord& device) {
    auto fileError = [](const std::string& path) { return OpenErrorOf(path); };
    switch (device.kind) {
        case DeviceKind::PhysicalDisk:
        case DeviceKind::ImageFile: return fileError(device.path);
        case DeviceKind::VirtualRaid:
            for (const auto& [number, row] : device.layout)
                for (const auto& [key, cell] : row.cells)
                    if (!cell.missing)
                        if (int e = fileError(cell.memberPath)) return e;
            return 0;
        case DeviceKind::LogicalVolume:
            for (const auto& s : device.segments)
                if (s.member)
                    if (int e = DeviceOpenError(*s.member)) return e;
            return 0;
        default: return 0;
    }
}

void LogOpenFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level) {
    SendLog(log, title, fmt::format("打开/创建设备失败:{}", deviceName), level);
}

void LogOpenFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level,
                   int error) {
    if (error == 0) return LogOpenFailed(log, title, deviceName, level);
    SendLog(log, title, fmt::format("打开/创建设备失败:{} ({})", deviceName, SystemErrorText(error)), level);
}

void LogReadFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level,
                   int64_t position) {
    // Positions are unsigned on the device; a cast from one never shows as negative.
    SendLog(log, title, fmt::format("读取设备失败: {},{}", deviceName, static_cast<uint64_t>(position)), level);
}

std::string ReadFailureReason(const ReadResult& why) {
    switch (why.error) {
        // A short read without an error is the end of the source, hence this text for None.
        case ReadError::None: return "end of device";
        case ReadError::NotOpen: return "device not open";
        case ReadError::Io: return why.osError != 0 ? std::strerror(why.osError) : "Input/output error";
        case ReadError::BeyondLayout: return "beyond the RAID layout";
        case ReadError::Unreadable: return "RAID block neither present nor rebuildable";
        case ReadError::Refused: return "read refused";
    }
    return "unknown";
}

void LogReadFailed(ReportTarget* log, std::string_view title, std::string_view deviceName, uint8_t level,
                   int64_t position, const ReadResult& why) {
    SendLog(log, title,
            fmt::format("读取设备失败: {},{} ({})", deviceName, static_cast<uint64_t>(position), ReadFailureReason(why)),
            level);
}

void LogPartitionFound(ReportTarget* log, std::string_view title, std::string_view text1, std::string_view text2,
                       uint8_t level) {
    SendLog(log, title, fmt::format("扫描分区: {} {}", text1, text2), level);
}

void LogParsingScanResults(ReportTarget* log, std::string_view title, uint8_t level) {
    SendLog(log, title, "正在解析扫描结果,请等待...", level);
}

// Selectors other than 0 and 1 write nothing.
void LogRaidRefused(std::string_view title, uint8_t selector, uint8_t level, ReportTarget* log) {
    if (selector == 0) SendLog(log, title, "不支持缺少3块以上设备", level);
    else if (selector == 1) SendLog(log, title, "请先创建RAID", level);
}

void LogNotLinuxPartition(ReportTarget* log, std::string_view title, uint8_t level) {
    SendLog(log, title, "不是有效的Linux分区", level);
}

void ClearScanResults(DeviceRecord& device) {
    device.scanFields.fill(0);
    device.scan = ScanResults{};
    // Keeps partitions with origin code 0, while ClearFoundPartitions removes just two of the
    // nonzero codes.
    std::erase_if(device.partitions, [](const PartitionRecord& p) { return p.originCode != 0; });
}

void ClearFoundPartitions(DeviceRecord& device) {
    std::erase_if(device.partitions, [](const PartitionRecord& p) {
        return p.originCode == static_cast<uint8_t>(OriginCode::QuickScan) ||
               p.originCode == static_cast<uint8_t>(OriginCode::Carving);
    });
}

// Leaves kind, path, names and segments alone. No handle is closed here: clearing the layout drops
// the members' descriptors, so an open RAID has to be closed first. With the sizes at zero,
// RaidSource refuses reads until a new layout is set.
void ResetDevice(DeviceRecord& device) {
    ClearFoundPartitions(device);
    ClearScanResults(device);
    device.partitions.clear();
    device.layout.clear();
    device.cycleBytes = 0;
    device.stripeBytes = 0;
    device.blockSize = 0;
    device.memberOffset = 0;
    device.size = 0;
}

}  // namespace quendra
