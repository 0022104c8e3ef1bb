#pragma once
// One read interface for every kind of device: a read returns the bytes it placed and, apart
// from them, why it stopped short. A short count without an error is the end of the source;
// with one, the bytes before the failure are still good. ReadDevice keeps its old contract on
// top of this (the count only), and callers that must tell an I/O error from the end of a
// device use ReadDeviceResult.
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace quendra {

enum class ReadError : uint8_t {
    None = 0,
    NotOpen,        // no open handle, or no record
    Io,             // the system reported an error (osError holds errno)
    BeyondLayout,   // a RAID position whose row or column the layout cannot name
    Unreadable,     // a RAID block that is neither present nor rebuildable
    Refused,        // a kind that is not readable, or arguments the source cannot serve
};

struct ReadResult {
    uint32_t bytes = 0;
    ReadError error = ReadError::None;
    int osError = 0;
    bool failed() const { return error != ReadError::None; }
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual ReadResult read(void* buffer, uint32_t length, uint64_t position) = 0;
};

// A file or block device through platform/File, on a descriptor the caller owns.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : m_fd(fd) {}
    ReadResult read(void* buffer, uint32_t length, uint64_t position) override;

private:
    int m_fd;
};

// Bytes in memory; a read past the end is short.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes) : m_bytes(std::move(bytes)) {}
    MemorySource(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
    ReadResult read(void* buffer, uint32_t length, uint64_t position) override;

private:
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
};

// A byte range [start, start + length) of another source, read from 0.
class RegionSource final : public ByteSource {
public:
    RegionSource(ByteSource& inner, uint64_t start, uint64_t length) : m_inner(inner), m_start(start), m_length(length) {}
    ReadResult read(void* buffer, uint32_t length, uint64_t position) override;

private:
    ByteSource& m_inner;
    uint64_t m_start;
    uint64_t m_length;
};

// Faults for tests on top of another source: reads touching a failing sector fail whole (as a
// disk's bad sector does), reads crossing stopAt deliver the bytes before it and then fail.
class FaultSource final : public ByteSource {
public:
    explicit FaultSource(ByteSource& inner) : m_inner(&inner) {}
    explicit FaultSource(std::shared_ptr<ByteSource> inner) : m_owned(std::move(inner)), m_inner(m_owned.get()) {}
    ReadResult read(void* buffer, uint32_t length, uint64_t position) override;

    std::set<uint64_t> failingSectors;  // 512-byte sector numbers
    uint64_t stopAt = UINT64_MAX;       // byte position where reads stop with an error
    int osError = 5;                    // EIO
    uint64_t reads = 0;                 // reads asked so far

private:
    std::shared_ptr<ByteSource> m_owned;
    ByteSource* m_inner;
};

}  // namespace quendra
