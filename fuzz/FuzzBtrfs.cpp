// The Btrfs tree-block parser over arbitrary bytes: the input is one tree block (its header
// gives the address and file system it must name), checked with its crc32c when the first
// byte after the header says so and without it otherwise, so that mutated blocks get past
// the checksum. Every item of a leaf then goes through the parser of its key type, the
// superblock parser and system chunk array run over the same bytes, and compressed inline
// extents are uncompressed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/btrfs/BtrfsCompression.h"
#include "formats/BtrfsFormat.h"

using namespace quendra;
using namespace quendra::btrfs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes + 1) return 0;
    Bytes block(data, size);
    NodeHeader h;
    if (!ParseNodeHeader(block, h)) return 0;
    NodeExpect expect;
    expect.logical = h.bytenr;
    expect.fsid = h.fsid;
    expect.csumType = (data[kHeaderBytes] & 1) ? kCsumXxhash : kCsumCrc32c;
    Node node;
    if (ParseNode(block, expect, node) != NodeFault::None) return 0;
    std::vector<uint8_t> plain;
    for (const LeafItem& item : node.items) {
        switch (item.key.type) {
            case kInodeItem: {
                InodeItem i;
                ParseInodeItem(item.data, i);
                break;
            }
            case kInodeRef: ForEachInodeRef(item.data, item.key.offset, [](const InodeName&) {}); break;
            case kInodeExtref: ForEachExtref(item.data, [](const InodeName&) {}); break;
            case kDirItem:
            case kDirIndex: ForEachDirEntry(item.data, [](const DirEntry&) {}); break;
            case kExtentData: {
                FileExtent fe;
                if (ParseFileExtent(item.data, fe) && fe.kind == kExtentInline && fe.compression != kCompressNone)
                    Decompress(fe.compression, fe.inlineData, std::min<uint64_t>(fe.ramBytes, 1 << 20), 4096, plain);
                break;
            }
            case kRootItem: {
                RootItem r;
                ParseRootItem(item.data, r);
                break;
            }
            case kRootRef:
            case kRootBackref: {
                RootRef r;
                ParseRootRef(item.data, r);
                break;
            }
            case kChunkItem: {
                Chunk c;
                size_t used = 0;
                ParseChunk(item.data, item.key.offset, c, used);
                break;
            }
            default: break;
        }
    }
    Superblock sb;
    if (ParseSuperblock(block, sb)) {
        std::vector<Chunk> chunks;
        ParseSysChunkArray(Bytes(sb.sysChunkArray.data(), sb.sysChunkArray.size()), chunks);
    }
    return 0;
}
