// md superblocks of both formats from arbitrary bytes, and the form values derived from them.
#include <cstddef>
#include <cstdint>

#include "devices/MdSuperblock.h"

using namespace quendra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint64_t offset : {uint64_t{0}, kMd12Offset, uint64_t{1} << 20}) {
        if (auto sb = DecodeMd1(data, size, offset)) (void)MdToForm(*sb);
    }
    if (auto sb = DecodeMd090(data, size, 0)) (void)MdToForm(*sb);
    return 0;
}
