#include "devices/DeviceRegistry.h"

#include <algorithm>
#include <set>

namespace quendra {

DeviceRegistry::DeviceRegistry() = default;
DeviceRegistry::~DeviceRegistry() = default;

DeviceRegistry::Slot* DeviceRegistry::slot(DeviceId id) const {
    if (id == 0) return nullptr;
    for (const auto& s : m_slots)
        if (s->id == id) return s.get();
    return nullptr;
}

DeviceId DeviceRegistry::add(DeviceRecord record) {
    auto s = std::make_unique<Slot>(Slot{m_nextDevice++, std::make_shared<DeviceRecord>(std::move(record))});
    DeviceId id = s->id;
    // The slot goes in before the numbering: assignIds looks the device up and does nothing for an
    // id it cannot find.
    m_slots.push_back(std::move(s));
    assignIds(id);
    return id;
}

void DeviceRegistry::addAll(DeviceList&& list) {
    for (DeviceRecord& d : list) add(std::move(d));
    list.clear();
}

bool DeviceRegistry::remove(DeviceId id) {
    auto it = std::find_if(m_slots.begin(), m_slots.end(), [id](const auto& s) { return s->id == id; });
    if (it == m_slots.end()) return false;
    m_slots.erase(it);
    std::erase_if(m_owner, [id](const auto& o) { return o.second == id; });
    return true;
}

void DeviceRegistry::clear() {
    m_slots.clear();
    m_owner.clear();
}

DeviceRecord* DeviceRegistry::device(DeviceId id) {
    Slot* s = slot(id);
    return s ? s->record.get() : nullptr;
}

const DeviceRecord* DeviceRegistry::device(DeviceId id) const {
    Slot* s = slot(id);
    return s ? s->record.get() : nullptr;
}

std::shared_ptr<DeviceRecord> DeviceRegistry::shared(DeviceId id) const {
    Slot* s = slot(id);
    return s ? s->record : nullptr;
}

PartitionRecord* DeviceRegistry::partition(DeviceId deviceId, PartitionId partitionId) {
    DeviceRecord* d = device(deviceId);
    if (!d || partitionId == 0) return nullptr;
    for (PartitionRecord& p : d->partitions)
        if (p.id.value == partitionId) return &p;
    return nullptr;
}

DeviceId DeviceRegistry::idOf(const DeviceRecord& record) const {
    for (const auto& s : m_slots)
        if (s->record.get() == &record) return s->id;
    return 0;
}

bool DeviceRegistry::removePartition(DeviceId deviceId, PartitionId partitionId) {
    DeviceRecord* d = device(deviceId);
    if (!d || partitionId == 0) return false;
    auto it = std::find_if(d->partitions.begin(), d->partitions.end(),
                           [partitionId](const PartitionRecord& p) { return p.id.value == partitionId; });
    if (it == d->partitions.end()) return false;
    d->partitions.erase(it);
    return true;
}

void DeviceRegistry::assignIds() {
    // Each id belongs to the device it was given on. A record carrying an id of another device
    // (a copy made there), or the second record with one id on its device, is new.
    std::set<PartitionId> seen;
    for (const auto& s : m_slots)
        for (PartitionRecord& p : s->record->partitions) {
            PartitionId v = p.id.value;
            auto owner = m_owner.find(v);
            // The insert into seen comes last on purpose: a copy met on an earlier device must not
            // mark the id, or the original further down would lose it. Example: id 5 was given on
            // device 1 and its record is copied to device 2; the owner is 1, not 2, so the copy
            // takes the next free number while the original keeps 5.
            if (v == 0 || owner == m_owner.end() || owner->second != s->id || !seen.insert(v).second) {
                p.id.value = m_nextPartition++;
                m_owner[p.id.value] = s->id;
                seen.insert(p.id.value);
            }
        }
}

// The id only guards the call: when the device exists, the pass runs over the whole registry.
void DeviceRegistry::assignIds(DeviceId id) {
    if (device(id)) assignIds();
}

std::vector<DeviceId> DeviceRegistry::ids() const {
    std::vector<DeviceId> out;
    for (const auto& s : m_slots) out.push_back(s->id);
    return out;
}

}  // namespace quendra
