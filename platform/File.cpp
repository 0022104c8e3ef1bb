#include "platform/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendra {

// The result of close is lost here, so a writer that must know whether its data arrived has to
// call close itself beforehand.
File::~File() { close(); }

File::File(File&& other) noexcept : m_fd(other.m_fd), m_error(other.m_error) { other.m_fd = -1; }

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the object empty.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_error = other.m_error;
        other.m_fd = -1;
    }
    return *this;
}

namespace {

// 0 for what can hold disk bytes, otherwise the reason it cannot.
int NotStorage(mode_t mode) {
    if (S_ISREG(mode) || S_ISBLK(mode)) return 0;
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISFIFO(mode)) return kErrorFifo;
    if (S_ISCHR(mode)) return kErrorCharDevice;
    return kErrorSocket;
}

}  // namespace

bool File::openSource(const std::string& path) {
    // Checked before the open: opening a FIFO waits for a writer, a character device may act
    // on being opened. The open itself does not wait, so one swapped in after the check is
    // caught by the second check instead of blocking.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        m_error = errno;
        return false;
    }
    if ((m_error = NotStorage(st.st_mode)) != 0) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    if (::fstat(fd, &st) != 0 || (m_error = NotStorage(st.st_mode)) != 0) {
        if (m_error == 0) m_error = errno;
        ::close(fd);
        return false;
    }
    // Files and disks read the same either way; the flag goes so that nothing else sees it.
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    return true;
}

bool File::open(const std::string& path, Mode mode) {
    close();
    m_error = 0;
    if (mode == Mode::ReadOnly) return openSource(path);
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::ReadOnly: break;
        case Mode::CreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
        case Mode::OpenExisting: flags |= O_RDWR; break;
    }
    // Never follow a link into a destination that a damaged name could have planted.
    if (mode == Mode::CreateNew) flags |= O_NOFOLLOW;
    m_fd = ::open(path.c_str(), flags, 0666);
    m_error = m_fd < 0 ? errno : 0;
    return m_fd >= 0;
}

bool File::close() {
    if (m_fd < 0) return true;
    // The descriptor is gone whatever close answers; EINTR must not be retried on Linux.
    bool ok = ::close(m_fd) == 0 || errno == EINTR;
    if (!ok) m_error = errno;
    m_fd = -1;
    return ok;
}

uint32_t ReadAt(int fd, void* buffer, uint32_t length, uint64_t position, int& error) {
    error = 0;
    if (fd < 0) {
        error = EBADF;
        return 0;
    }
    // Positions beyond what off_t holds cannot be asked of the kernel.
    if (position > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - position) {
        // The position is tested first so that the subtraction cannot wrap. At position INT64_MAX
        // - 10 a length of 10 still passes and 11 ends here.
        error = EINVAL;
        return 0;
    }
    uint32_t done = 0;
    auto* out = static_cast<char*>(buffer);
    // A short count asks again for the remainder: 60 of 100 bytes received lead to a request for
    // 40 at position + 60. A count of zero is the end of the file and leaves error at 0.
    while (done < length) {
        ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) error = errno;
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint32_t File::readAt(void* buffer, uint32_t length, uint64_t position) {
    if (m_fd < 0) return 0;
    int error = 0;
    uint32_t done = ReadAt(m_fd, buffer, length, position, error);
    if (error != 0) m_error = error;
    return done;
}

int File::release() {
    int fd = m_fd;
    // Keeps close and the destructor from closing a descriptor that now belongs to the caller.
    m_fd = -1;
    return fd;
}

// Writes go to the kernel in slices of this size: a single write of megabytes makes the page
// cache take large folios, which cost several times more per byte to set up than the few
// hundred KiB that fill it just as well (a 3.5 GiB save: 2.5-5 s in 2 MiB writes, 1.1-1.3 s
// in 256 KiB ones).
constexpr uint32_t kWriteSlice = 256u << 10;

uint32_t File::writeAt(const void* buffer, uint32_t length, uint64_t position) {
    if (m_fd < 0) return 0;
    uint32_t done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < length) {
        const uint32_t slice = std::min(length - done, kWriteSlice);
        ssize_t n = ::pwrite(m_fd, in + done, slice, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) m_error = errno;
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint64_t File::size() const {
    if (m_fd < 0) return 0;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return 0;
    // st_size does not hold the capacity of a block device, so the kernel is asked for it. A
    // failure answers 0, the same as an empty file.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        return ::ioctl(m_fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

bool File::setLength(uint64_t length) {
    if (m_fd < 0) return false;
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

int OpenErrorOf(const std::string& path) {
    File file;
    return file.open(path, File::Mode::ReadOnly) ? 0 : file.error();
}

std::string SystemErrorText(int error) {
    switch (error) {
        case kErrorFifo: return "a FIFO, not an image file or a block device";
        case kErrorCharDevice: return "a character device, not an image file or a block device";
        case kErrorSocket: return "a socket, not an image file or a block device";
        default: return std::strerror(error);
    }
}

}  // namespace quendra
