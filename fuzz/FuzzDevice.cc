/*
 * Copies the input into a memory file and hands out a record naming it by descriptor number, so
 * the record's path is good only while the MemoryImage lives.
 */
#include "FuzzDevice.h"

#include <sys/mman.h>
#include <unistd.h>

namespace quendra::fuzz {

MemoryImage::MemoryImage(const uint8_t* data, size_t size) : m_size(size) {
    m_fd = ::memfd_create("fuzz-image", MFD_CLOEXEC);
    // The path stays empty here and ok() returns false.
    if (m_fd < 0) return;
    size_t done = 0;
    while (done < size) {
        // One write may take fewer bytes than asked, so each pass resumes at done.
        ssize_t n = ::write(m_fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryImage::~MemoryImage() {
    if (m_fd >= 0) ::close(m_fd);
}

DeviceRecord MemoryImage::record() const {
    DeviceRecord r;
    r.kind = DeviceKind::ImageFile;
    r.path = m_path;
    r.displayName = "fuzz";
    r.serial = "vmdk";
    r.sectorSize = 512;
    r.size = m_size;
    return r;
}

}  // namespace quendra::fuzz
