// Free-space extraction over arbitrary bytes: the input as a memory device whose partition at
// byte 0 is identified from its own superblock (Ext, ReiserFS, XFS), extracted into a file in
// the sandbox, packed or keeping the layout (last input byte). Free blocks lie inside the
// device, so the packed output is never larger than the input, and the layout output holds no
// more data than the input has.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzFs.h"
#include "FuzzSandbox.h"
#include "fs/FreeSpace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quendra;
    if (size < 1024) return 0;
    const auto mode = (data[size - 1] & 1) ? FreeSpaceMode::KeepLayout : FreeSpaceMode::Packed;
    DeviceRecord device = MakeMemoryDevice(std::vector<uint8_t>(data, data + size));
    if (!fuzz::IdentifyAtStart(device) || !HasFreeSpaceMap(device.partitions.front().fileSystem)) return 0;
    const fuzz::Sandbox& sandbox = fuzz::Sandbox::get();
    const std::string out = sandbox.path("free");
    ExtractFreeSpace(nullptr, nullptr, device, device.partitions.front(), out, mode);
    // A layout that did not come out whole is kept as NAME.partial, or removed.
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0 && (mode == FreeSpaceMode::Packed || ::stat((out + ".partial").c_str(), &st) != 0)) {
        if (mode == FreeSpaceMode::Packed) abort();
        sandbox.clear();
        return 0;
    }
    // Layout output: data blocks of the file, rounded up to the file system's pages.
    const uint64_t held = mode == FreeSpaceMode::Packed ? static_cast<uint64_t>(st.st_size)
                                                        : static_cast<uint64_t>(st.st_blocks) * 512;
    const uint64_t most = mode == FreeSpaceMode::Packed ? size : (size + 2 * 65536) / 65536 * 65536 * 2;
    if (held > most) abort();  // blocks past the device end were written
    sandbox.clear();
    return 0;
}
