#pragma once
// The one file class the engines use for sources and destinations. Sources are always opened
// read-only; nothing in this class can turn a source handle into a writable one.
#include <cstdint>
#include <string>

namespace quendra {

class File {
public:
    enum class Mode {
        ReadOnly,        // a source: disk, image, member, loaded file; never written. Only a
                         // regular file or a block device opens (see kErrorFifo)
        CreateAlways,    // a destination: created, or truncated when it exists
        CreateNew,       // a destination that must not exist yet (saving never overwrites)
        OpenExisting,    // an existing destination opened for writing
    };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    bool open(const std::string& path, Mode mode);
    // False when the system reports an error at closing (a write it could not complete).
    bool close();
    bool isOpen() const { return m_fd >= 0; }
    int error() const { return m_error; }  // errno of the last failure

    // Positioned transfers; they return the bytes moved (short only at the end of a file or
    // on an error) and retry interrupted and partial system calls.
    uint32_t readAt(void* buffer, uint32_t length, uint64_t position);
    uint32_t writeAt(const void* buffer, uint32_t length, uint64_t position);
    uint64_t size() const;  // bytes; block devices answer through BLKGETSIZE64
    bool setLength(uint64_t length);
    int fd() const { return m_fd; }
    // Gives up ownership of the descriptor (-1 when closed); the caller closes it.
    int release();

private:
    bool openSource(const std::string& path);

    int m_fd = -1;
    int m_error = 0;
};

// Why a source was refused that is neither a regular file nor a block device, where the
// system has no errno of its own (a directory is EISDIR). Opening a FIFO would wait for a
// writer, reading one or a character device never ends; SystemErrorText names each.
inline constexpr int kErrorFifo = 0x10001;
inline constexpr int kErrorCharDevice = 0x10002;
inline constexpr int kErrorSocket = 0x10003;

// A positioned read on a descriptor the caller owns, with the retries of File::readAt: the
// bytes read (short at the end of the file or on an error) and the errno of a failure in
// error (0 when the count is short only because the file ended).
uint32_t ReadAt(int fd, void* buffer, uint32_t length, uint64_t position, int& error);

// The errno that opening path as a source meets (File::Mode::ReadOnly, so kErrorFifo and the
// others too), 0 when it opens: the reason shown when a higher-level open failed.
int OpenErrorOf(const std::string& path);

// Text of an errno value or of a kError value, as the front ends show it.
std::string SystemErrorText(int error);

}  // namespace quendra
