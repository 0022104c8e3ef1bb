// The descriptor-string decoder over arbitrary device strings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/Discovery.h"

// The view takes its length from size, so zero bytes inside the input reach the decoder and no
// terminator is needed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    quendra::DecodeDescriptorString(text, false);
    quendra::DecodeDescriptorString(text, true);
    return 0;
}
