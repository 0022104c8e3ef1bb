// LVM2 metadata text and physical-volume labels from arbitrary bytes: the parser and the
// checks that turn a group's text into volume maps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/LvmMetadata.h"
#include "devices/LvmVolumes.h"

using namespace quendra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    (void)lvm::ParseVolumeGroup(std::string_view(reinterpret_cast<const char*>(data), size), error);
    (void)lvm::FindPvLabel(Bytes(data, size));
    return 0;
}
