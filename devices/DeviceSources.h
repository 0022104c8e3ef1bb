#pragma once
// The byte sources of the device kinds that are made of other devices: a virtual RAID read
// through its layout, a logical volume read piece by piece. ReadDevice picks the source by the
// record's kind; both read through the handles that OpenDevice put into the record.
#include "devices/ByteSource.h"
#include "devices/DeviceRecord.h"

namespace quendra {

class RaidSource final : public ByteSource {
public:
    explicit RaidSource(const DeviceRecord& raid) : m_raid(raid) {}
    // Stops at the first block it cannot deliver; a position whose row or column lies beyond
    // what the layout can name fails (it is never folded onto another row).
    ReadResult read(void* buffer, uint32_t length, uint64_t position) override;

private:
    const DeviceRecord& m_raid;
};

class VolumeSource final : public ByteSource {
public:
    explicit VolumeSource(const DeviceRecord& volume) : m_volume(volume) {}
    // Pieces laid end to end, or with stripeBytes set taken a stripe from each in turn; a
    // piece that delivers fewer bytes than asked ends the read.
    ReadResult read(void* buffer, uint32_t length, uint64_t position) override;

private:
    const DeviceRecord& m_volume;
};

}  // namespace quendra
