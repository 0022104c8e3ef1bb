#include "devices/LvmVolumes.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>

#include "devices/Device.h"
#include "devices/FileSystemId.h"
#include "devices/LvmMetadata.h"
#include "devices/PartitionTable.h"
#include "formats/LvmFormat.h"

namespace quendra::lvm {

namespace {

constexpr uint8_t kInfo = static_cast<uint8_t>(LogLevel::Information);
constexpr uint8_t kWarning = static_cast<uint8_t>(LogLevel::Warning);
// A PV header lists a handful of areas; more is damage.
constexpr unsigned kMaxAreas = 8;
// Real metadata is kilobytes; an area header or location claiming more than this is damage.
constexpr uint64_t kMaxText = 64ull << 20;
// Without a usable location the ring is searched for a copy, up to this much of it.
constexpr uint64_t kMaxRingScan = 16ull << 20;

struct Copy {
    VolumeGroup vg;
    bool checked = false;  // its location and checksum came from a valid header
};

struct Physical {
    std::shared_ptr<DeviceRecord> device;
    PvLabel label;
    std::vector<Copy> copies;
};

std::vector<Area> ReadAreas(Bytes header, uint64_t& at) {
    std::vector<Area> areas;
    for (unsigned i = 0; i <= kMaxAreas && header.has(at, kAreaEntry); ++i, at += kAreaEntry) {
        Area a{header.u64le(at), header.u64le(at + 8)};
        if (a.offset == 0 && a.size == 0) {
            at += kAreaEntry;
            return areas;
        }
        if (i < kMaxAreas) areas.push_back(a);
    }
    return areas;
}

bool ParseCopy(std::string_view text, bool checked, std::vector<Copy>& copies) {
    std::string error;
    std::optional<VolumeGroup> vg = ParseVolumeGroup(text, error);
    if (!vg) return false;
    copies.push_back({std::move(*vg), checked});
    return true;
}

// The copies in one metadata area: the one its header points at, when header and text check
// out; otherwise the newest text that parses anywhere in the ring (older copies stay there).
void ReadMetadataArea(DeviceHandle& handle, const Area& area, const std::string& pvName, std::vector<Copy>& copies,
                      ReportTarget* log) {
    std::vector<uint8_t> headerBytes = ReadAt(handle, area.offset, kMdaHeaderSize);
    Bytes h(headerBytes.data(), headerBytes.size());
    const uint64_t ringSize = std::min(area.size, kMaxRingScan);
    bool headerOk = h.size() == kMdaHeaderSize && h.matches(kMdaMagic, kMdaMagicValue) &&
                    h.u32le(kMdaCrc) == LvmCrc(h.data() + 4, kMdaHeaderSize - 4, kCrcInitial) &&
                    h.u32le(kMdaVersion) == 1 && h.u64le(kMdaStart) == area.offset && h.u64le(kMdaSize) == area.size;
    uint64_t failedAt = 0;  // the copy the header points at, when its checksum failed
    if (headerOk) {
        const uint64_t offset = h.u64le(kMdaLocations), size = h.u64le(kMdaLocations + 8);
        const uint32_t crc = h.u32le(kMdaLocations + 16);
        const uint32_t flags = h.u32le(kMdaLocations + 20);
        if (size == 0 || (flags & kLocationIgnored)) return;  // an area kept empty on purpose
        if (offset >= kMdaHeaderSize && offset < area.size && size <= area.size - kMdaHeaderSize && size <= kMaxText) {
            // The text may wrap from the end of the area to just after its header.
            const uint64_t first = std::min(size, area.size - offset);
            std::vector<uint8_t> text = ReadAt(handle, area.offset + offset, first);
            if (text.size() == first && first < size) {
                std::vector<uint8_t> rest = ReadAt(handle, area.offset + kMdaHeaderSize, size - first);
                text.insert(text.end(), rest.begin(), rest.end());
            }
            if (text.size() == size && LvmCrc(text.data(), text.size(), kCrcInitial) == crc &&
                ParseCopy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), true, copies))
                return;
            failedAt = offset;
        }
        SendLog(log, "LVM", fmt::format("{}: the current metadata copy does not check out; looking for an older one", pvName),
                kWarning);
    } else if (!h.matches(kMdaMagic, kMdaMagicValue)) {
        SendLog(log, "LVM", fmt::format("{}: the metadata area at byte {} has no valid header", pvName, area.offset),
                kWarning);
    }
    if (ringSize <= kMdaHeaderSize) return;
    std::vector<uint8_t> ring = ReadAt(handle, area.offset, ringSize);
    std::vector<Copy> found;
    // The tools write every copy at a sector boundary; a copy starts with the group's name.
    for (uint64_t at = kMdaHeaderSize; at + 2 < ring.size(); at += 512) {
        if (at == failedAt) continue;
        const char c = static_cast<char>(ring[at]);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '+'))
            continue;
        std::string_view text(reinterpret_cast<const char*>(ring.data() + at), ring.size() - at);
        size_t brace = text.find(" {\n");
        if (brace == std::string_view::npos || brace > 128) continue;
        ParseCopy(text, false, found);
    }
    if (found.empty()) return;
    auto newest = std::max_element(found.begin(), found.end(),
                                   [](const Copy& a, const Copy& b) { return a.vg.seqno < b.vg.seqno; });
    copies.push_back(std::move(*newest));
}

Physical ReadPhysical(std::shared_ptr<DeviceRecord> device, const PvLabel& label, ReportTarget* log) {
    Physical pv{std::move(device), label, {}};
    DeviceHandle handle(pv.device.get());
    if (!OpenDevice(handle)) {
        SendLog(log, "LVM", fmt::format("{}: cannot be opened to read its LVM metadata", pv.device->displayName), kWarning);
        return pv;
    }
    for (const Area& area : label.metadataAreas) ReadMetadataArea(handle, area, pv.device->displayName, pv.copies, log);
    CloseDevice(handle);
    return pv;
}

bool Readable(const SegmentEntry& seg) { return seg.type == "striped" || seg.type == "linear"; }

std::string KindText(const std::string& type) {
    if (type == "thin") return "thin volume";
    if (type == "thin-pool") return "thin pool";
    if (type == "snapshot") return "snapshot";
    return fmt::format("segment type {}", type.empty() ? std::string("(none)") : type);
}

// The volume's pieces in extent order; a striped segment becomes a piece whose member is a
// striped volume of its stripes.
DeviceRecord BuildVolume(const VolumeGroup& vg, const LogicalEntry& lv,
                         const std::map<std::string, std::shared_ptr<DeviceRecord>>& members) {
    DeviceRecord volume;
    volume.kind = DeviceKind::LogicalVolume;
    volume.path = volume.displayName = fmt::format("{}/{}", vg.name, lv.name);
    volume.sectorSize = 512;
    const uint64_t extentBytes = vg.extentSize * 512;
    for (size_t k = 0; k < lv.segments.size(); ++k) {
        const SegmentEntry& seg = lv.segments[k];
        const uint64_t bytes = seg.extentCount * extentBytes;
        const uint64_t perStripe = bytes / seg.stripes.size();
        auto piece = [&](const StripeRef& s, uint64_t length) {
            VolumeSegment out;
            const PhysicalEntry* pv = vg.pv(s.pv);
            out.member = members.at(s.pv);
            out.start = pv->peStart * 512 + s.extent * extentBytes;
            out.length = length;
            return out;
        };
        if (seg.stripes.size() == 1) {
            volume.segments.push_back(piece(seg.stripes.front(), bytes));
        } else {
            auto striped = std::make_shared<DeviceRecord>();
            striped->kind = DeviceKind::LogicalVolume;
            striped->path = striped->displayName = fmt::format("{} segment {}", volume.displayName, k + 1);
            striped->sectorSize = 512;
            striped->stripeBytes = static_cast<uint32_t>(seg.stripeSize * 512);
            striped->size = bytes;
            for (const StripeRef& s : seg.stripes) striped->segments.push_back(piece(s, perStripe));
            VolumeSegment out;
            out.member = std::move(striped);
            out.length = bytes;
            volume.segments.push_back(std::move(out));
        }
        volume.size += bytes;
    }
    return volume;
}

}  // namespace

uint32_t LvmCrc(const uint8_t* data, size_t size, uint32_t crc) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

std::optional<PvLabel> FindPvLabel(Bytes head) {
    for (unsigned s = 0; s < kLabelScanSectors; ++s) {
        Bytes sector = head.sub(uint64_t{s} * 512, 512);
        if (sector.empty() || !sector.matches(0, kLabelId) || !sector.matches(kLabelTypeOffset, kLabelType)) continue;
        if (sector.u64le(kLabelSectorField) != s) continue;
        if (sector.u32le(kLabelCrc) != LvmCrc(sector.data() + kLabelCrcFrom, 512 - kLabelCrcFrom, kCrcInitial)) continue;
        const uint32_t at = sector.u32le(kLabelContentOffset);
        if (at < 32 || at >= 512 - kPvAreas) continue;
        Bytes pvh = sector.from(at);
        PvLabel label;
        label.sector = s;
        label.uuid = pvh.cstr(kPvUuid, kPvUuidLength);
        label.deviceSize = pvh.u64le(kPvDeviceSize);
        uint64_t list = kPvAreas;
        label.dataAreas = ReadAreas(pvh, list);
        label.metadataAreas = ReadAreas(pvh, list);
        return label;
    }
    return std::nullopt;
}

std::vector<DeviceRecord> AssembleLogicalVolumes(const std::vector<std::shared_ptr<DeviceRecord>>& devices,
                                                 ReportTarget* log) {
    std::vector<Physical> pvs;
    for (const auto& device : devices) {
        if (!device || device->partitionScheme != kSchemeLvm) continue;
        DeviceHandle handle(device.get());
        if (!OpenDevice(handle)) continue;
        std::vector<uint8_t> head = ReadAt(handle, 0, kLabelScanSectors * 512);
        CloseDevice(handle);
        std::optional<PvLabel> label = FindPvLabel(Bytes(head.data(), head.size()));
        if (!label) continue;
        pvs.push_back(ReadPhysical(device, *label, log));
    }
    // Groups by their id: the newest copy any of their PVs holds describes each.
    std::map<std::string, const Copy*> newest;
    std::vector<std::string> order;
    for (const Physical& pv : pvs) {
        if (pv.copies.empty())
            SendLog(log, "LVM", fmt::format("{}: an LVM physical volume without readable metadata", pv.device->displayName),
                    kWarning);
        for (const Copy& c : pv.copies) {
            const std::string key = c.vg.uuid.empty() ? c.vg.name : c.vg.uuid;
            auto [it, added] = newest.try_emplace(key, &c);
            if (added) order.push_back(key);
            const Copy* best = it->second;
            if ((c.checked && !best->checked) || (c.checked == best->checked && c.vg.seqno > best->vg.seqno)) it->second = &c;
        }
    }
    std::vector<DeviceRecord> volumes;
    for (const std::string& key : order) {
        const Copy& copy = *newest[key];
        const VolumeGroup& vg = copy.vg;
        if (!copy.checked)
            SendLog(log, "LVM", fmt::format("{}: using metadata copy {} found in the ring, whose checksum is not known", vg.name, vg.seqno),
                    kWarning);
        std::map<std::string, std::shared_ptr<DeviceRecord>> members;
        for (const PhysicalEntry& entry : vg.pvs) {
            for (const Physical& pv : pvs)
                if (pv.label.uuid == entry.uuid) members[entry.name] = pv.device;
            if (!members.count(entry.name))
                SendLog(log, "LVM",
                        fmt::format("{}: physical volume {} ({}, last seen as {}) is missing", vg.name, entry.name,
                                    entry.uuid, entry.deviceHint.empty() ? "?" : entry.deviceHint),
                        kWarning);
        }
        // A snapshot's visible volume holds its copy-on-write store, not the snapshot's contents.
        std::map<std::string, std::string> cowOf;
        for (const LogicalEntry& lv : vg.lvs)
            for (const SegmentEntry& seg : lv.segments)
                if (seg.type == "snapshot" && !seg.cowStore.empty()) cowOf[seg.cowStore] = seg.origin;
        for (const LogicalEntry& lv : vg.lvs) {
            if (!lv.visible) continue;
            const std::string name = fmt::format("{}/{}", vg.name, lv.name);
            if (auto it = cowOf.find(lv.name); it != cowOf.end()) {
                SendLog(log, "LVM", fmt::format("{}: snapshot of {}/{}, not read", name, vg.name, it->second), kInfo);
                continue;
            }
            if (!lv.problem.empty()) {
                SendLog(log, "LVM", fmt::format("{}: not read, {}", name, lv.problem), kWarning);
                continue;
            }
            auto odd = std::find_if(lv.segments.begin(), lv.segments.end(), [](const SegmentEntry& s) { return !Readable(s); });
            if (odd != lv.segments.end()) {
                SendLog(log, "LVM", fmt::format("{}: {}, not read", name, KindText(odd->type)), kInfo);
                continue;
            }
            std::set<std::string> absent;
            for (const SegmentEntry& seg : lv.segments)
                for (const StripeRef& s : seg.stripes)
                    if (!members.count(s.pv)) absent.insert(s.pv);
            if (!absent.empty()) {
                std::string list;
                for (const std::string& a : absent) list += (list.empty() ? "" : ", ") + a;
                SendLog(log, "LVM", fmt::format("{}: not read, it needs the missing {}", name, list), kWarning);
                continue;
            }
            DeviceRecord volume = BuildVolume(vg, lv, members);
            DeviceHandle handle(&volume);
            if (OpenDevice(handle)) {
                DeviceList list;
                DetectPartitions(volume, list, handle);
                CloseDevice(handle);
            }
            volumes.push_back(std::move(volume));
        }
    }
    return volumes;
}

size_t RegisterLogicalVolumes(DeviceRegistry& registry, ReportTarget* log) {
    std::vector<std::shared_ptr<DeviceRecord>> pvs;
    std::set<std::string> names;
    for (DeviceId id : registry.ids()) {
        std::shared_ptr<DeviceRecord> d = registry.shared(id);
        if (!d) continue;
        names.insert(d->displayName);
        if (d->partitionScheme == kSchemeLvm) pvs.push_back(std::move(d));
    }
    if (pvs.empty()) return 0;
    size_t added = 0;
    for (DeviceRecord& lv : AssembleLogicalVolumes(pvs, log)) {
        if (names.count(lv.displayName)) continue;
        registry.add(std::move(lv));
        ++added;
    }
    return added;
}

}  // namespace quendra::lvm
