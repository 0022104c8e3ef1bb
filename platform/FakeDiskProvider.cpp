/*
 * Answers disk queries from the in-memory table disks, with scripted descriptors, sizes,
 * geometries and errors. openDrive opens a real file and notes in m_open which disk its descriptor
 * belongs to. The queries by descriptor go back through that map with byFd, so a drive has to be
 * opened here before they can answer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DiskProvider.h"

namespace quendra {

std::string FakeDiskProvider::drivePath(int number) {
    auto it = disks.find(number);
    return it == disks.end() ? std::string() : it->second.path;
}

int FakeDiskProvider::openDrive(const std::string& path) {
    // A scripted openError wins before the file system is touched, and leaves through errno just
    // as a failed open would.
    for (const auto& [number, disk] : disks)
        if (disk.path == path && disk.openError != 0) {
            errno = disk.openError;
            return -1;
        }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (const auto& [number, disk] : disks)
        if (disk.path == path) m_open[fd] = number;
    return fd;
}

const FakeDiskProvider::Disk* FakeDiskProvider::byFd(int fd) const {
    auto it = m_open.find(fd);
    if (it == m_open.end()) return nullptr;
    auto d = disks.find(it->second);
    return d == disks.end() ? nullptr : &d->second;
}

bool FakeDiskProvider::queryDescriptor(int, int fd, DiskDescriptor& out, int& error) {
    const Disk* d = byFd(fd);
    // An unknown descriptor gives EBADF, a known disk its own scripted error; out stays untouched
    // in both cases.
    if (!d || d->descriptorError) {
        error = d ? d->descriptorError : EBADF;
        return false;
    }
    out = d->descriptor;
    return true;
}

bool FakeDiskProvider::identifySerial(int number, const std::string&, std::string& serial) {
    auto it = disks.find(number);
    // An empty serial in the table plays a disk that does not give one.
    if (it == disks.end() || it->second.identifySerial.empty()) return false;
    serial = it->second.identifySerial;
    return true;
}

bool FakeDiskProvider::querySize(int fd, uint64_t& bytes, int& error) {
    const Disk* d = byFd(fd);
    if (!d || d->sizeError) {
        error = d ? d->sizeError : EBADF;
        return false;
    }
    bytes = d->size;
    return true;
}

bool FakeDiskProvider::queryGeometry(int fd, DiskGeometry& geometry, int& error) {
    const Disk* d = byFd(fd);
    if (!d || d->geometryError) {
        error = d ? d->geometryError : EBADF;
        return false;
    }
    geometry = d->geometry;
    return true;
}

}  // namespace quendra
