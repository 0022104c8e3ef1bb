// The journal walk over arbitrary bytes: the first input byte picks the block size (1, 2 or 4
// KiB), the rest are the journal's blocks from its superblock on. Every copy found is read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/ext/ExtJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t block = 1024u << (data[0] % 3);
    const uint8_t* body = data + 1;
    const uint64_t blocks = (size - 1) / block;
    quendra::ext::JournalBlockReader read = [&](uint64_t n, uint8_t* out) {
        if (n >= blocks) return false;
        std::memcpy(out, body + n * block, block);
        return true;
    };
    quendra::ext::JournalIndex index;
    if (!quendra::ext::ParseJournal(read, blocks, block, index)) return 0;
    std::vector<uint8_t> copy(block);
    for (const auto& [fsBlock, copies] : index.copies)
        for (const auto& c : copies) quendra::ext::ReadJournalCopy(read, c, copy.data());
    return 0;
}
