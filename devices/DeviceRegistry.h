#pragma once
// The devices a front end works on, each under a stable id: the machine's disks, opened
// images, RAIDs, volumes, with their partitions (each under its own id; their analyses are kept
// by id in fs/AnalysisStore.h). Front ends keep ids, never pointers or display names:
// a record is found again by id before every operation, and an id of a removed record finds
// nothing. Records stay at one address while they are registered, so a running job may hold
// a reference (commands that remove records are refused while a worker runs).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "devices/DeviceRecord.h"

namespace quendra {

using DeviceId = uint32_t;     // 0: none
using PartitionId = uint32_t;  // 0: none; unique in the registry, never reused

class DeviceRegistry {
    struct Slot {
        DeviceId id;
        std::shared_ptr<DeviceRecord> record;  // shared with the volumes made of it
    };
    using Slots = std::vector<std::unique_ptr<Slot>>;

public:
    DeviceRegistry();
    ~DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // Appends a device (its partitions get ids) and returns its id.
    DeviceId add(DeviceRecord record);
    // Appends every device of a list built by discovery, in order.
    void addAll(DeviceList&& list);
    // Removes the device and its partitions' ids; false when the id is unknown.
    bool remove(DeviceId id);
    void clear();

    DeviceRecord* device(DeviceId id);
    const DeviceRecord* device(DeviceId id) const;
    // The registered record itself, for a logical volume's piece that refers to its member.
    std::shared_ptr<DeviceRecord> shared(DeviceId id) const;
    PartitionRecord* partition(DeviceId device, PartitionId partition);
    // The id of a registered record (0 when it is not one of ours).
    DeviceId idOf(const DeviceRecord& record) const;
    // Removes one partition record of a device (a region); false when either id is unknown.
    bool removePartition(DeviceId device, PartitionId partition);

    // Gives ids to partitions an engine added or copied (a copy carries its original's id, so
    // the later of two records with one id gets a fresh one). Front ends call it before they
    // show a device's partitions.
    void assignIds();
    void assignIds(DeviceId device);

    // The devices in list order, by position.
    size_t size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    DeviceRecord& operator[](size_t index) { return *m_slots[index]->record; }
    const DeviceRecord& operator[](size_t index) const { return *m_slots[index]->record; }
    DeviceId idAt(size_t index) const { return m_slots[index]->id; }
    std::vector<DeviceId> ids() const;

    template <class Record, class SlotIt>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = DeviceRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = Record*;
        using reference = Record&;
        Iter() = default;
        explicit Iter(SlotIt it) : m_it(it) {}
        Record& operator*() const { return *(*m_it)->record; }
        Record* operator->() const { return (*m_it)->record.get(); }
        Iter& operator++() {
            ++m_it;
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++m_it;
            return old;
        }
        bool operator==(const Iter& o) const { return m_it == o.m_it; }

    private:
        SlotIt m_it{};
    };
    using iterator = Iter<DeviceRecord, Slots::iterator>;
    using const_iterator = Iter<const DeviceRecord, Slots::const_iterator>;
    iterator begin() { return iterator(m_slots.begin()); }
    iterator end() { return iterator(m_slots.end()); }
    const_iterator begin() const { return const_iterator(m_slots.begin()); }
    const_iterator end() const { return const_iterator(m_slots.end()); }

private:
    Slot* slot(DeviceId id) const;

    Slots m_slots;
    DeviceId m_nextDevice = 1;
    PartitionId m_nextPartition = 1;
    std::map<PartitionId, DeviceId> m_owner;  // the device each partition id was given on
};

// The id of a partition record (0 before the registry has seen it).
inline PartitionId IdOf(const PartitionRecord& p) { return p.id.value; }

}  // namespace quendra
