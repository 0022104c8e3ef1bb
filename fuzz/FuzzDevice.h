#pragma once
// Presents fuzzer input as an image-file device: the bytes go into an anonymous memory file
// whose /proc/self/fd path the normal read path opens, so targets exercise the real code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/DeviceRecord.h"

namespace quendra::fuzz {

class MemoryImage {
public:
    MemoryImage(const uint8_t* data, size_t size);
    ~MemoryImage();
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;
    bool ok() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // An ImageFile record over the bytes, sector size 512, partitions not yet detected.
    DeviceRecord record() const;

private:
    int m_fd = -1;
    size_t m_size = 0;
    std::string m_path;
};

}  // namespace quendra::fuzz
