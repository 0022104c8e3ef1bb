// Real images with a fixed set of corruptions: flipped bits in metadata blocks, zeroed
// superblocks and group headers, truncation, directories that point at themselves or back at
// the root, trees that loop, counts and sizes at their maxima. Listing and saving each one must
// end (no crash, no hang, bounded memory), and every file the corruption did not touch must
// still be saved byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "core/Bytes.h"
#include "fs/robust/RobustSupport.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssCapKiB = 3L << 20;  // shadow memory and quarantine come on top
#else
constexpr long kRssCapKiB = 1L << 20;  // analysis of a 64 MiB image stays under 1 GiB
#endif
constexpr unsigned kSecondsPerCommand = 240;
long g_peakRssKiB = 0;  // the largest peak of any command, recorded with the results

struct Damage {
    std::string name;
    std::function<void(std::string&)> apply;  // turns the clean image into the damaged one
    std::set<std::string> may;                // source files it may lose ("*": any)
    std::vector<std::string> options = {};    // analysis options of the commands
};

bool MayLoseAll(const Damage& d) { return d.may.count("*") != 0; }

// Scan-then-analyse over the seeded inode damages: the scanned copy must give back what the
// walk does (files whose inodes were hit may go either way).
void AddScannedVariants(std::vector<Damage>& damages) {
    std::vector<Damage> scanned;
    for (const Damage& d : damages) {
        if (d.name.rfind("inode bits", 0) != 0 || !d.options.empty()) continue;
        Damage s = d;
        s.name += ", scanned";
        s.options = {"--scan"};
        scanned.push_back(std::move(s));
    }
    damages.insert(damages.end(), scanned.begin(), scanned.end());
}

// Big-endian and little-endian patching of an image held in a string.
void Put(std::string& b, uint64_t at, uint64_t value, int bytes, bool bigEndian) {
    if (at + bytes > b.size()) return;
    for (int i = 0; i < bytes; ++i) {
        int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        b[at + i] = static_cast<char>((value >> shift) & 0xFF);
    }
}
uint64_t Get(const std::string& b, uint64_t at, int bytes, bool bigEndian) {
    Bytes r(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    if (bytes == 1) return r.u8(at);
    if (bytes == 2) return bigEndian ? r.u16be(at) : r.u16le(at);
    if (bytes == 4) return bigEndian ? r.u32be(at) : r.u32le(at);
    return bigEndian ? r.u64be(at) : r.u64le(at);
}

// count bit flips at positions inside the given [start, end) ranges, from a fixed seed.
void FlipBits(std::string& b, const std::vector<std::pair<uint64_t, uint64_t>>& ranges, unsigned count,
              unsigned seed) {
    if (ranges.empty()) return;
    std::mt19937_64 rng(seed);
    for (unsigned i = 0; i < count; ++i) {
        const auto& [start, end] = ranges[rng() % ranges.size()];
        if (end <= start || end > b.size()) continue;
        uint64_t at = start + rng() % (end - start);
        b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
    }
}

void Truncations(const std::string& clean, std::vector<Damage>& out) {
    for (uint64_t cut : {uint64_t{70000}, clean.size() / 16, clean.size() / 4, clean.size() / 2})
        out.push_back({"truncated at " + std::to_string(cut), [cut](std::string& b) { b.resize(cut); }, {"*"}});
}

// Entries of the clean image by path below Root ("docs/a"), with their ids (inode numbers).
std::map<std::string, uint64_t> ListedIds(const fs::path& image) {
    RunResult r = Run({QuendraCli(), "ls", "--json", image.string(), "-p", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, uint64_t> ids;
    if (r.status != 0) return ids;
    nlohmann::json listing = nlohmann::json::parse(r.out);
    for (const auto& e : listing["entries"]) {
        std::string path = e["path"];
        if (path.rfind("Root/", 0) == 0) ids[path.substr(5)] = e["id"];
    }
    return ids;
}

// The files below Root that depend on an entry for which lost(path) holds: the entry itself
// and everything under it.
std::set<std::string> Dependants(const std::map<std::string, std::string>& files,
                                 const std::function<bool(const std::string&)>& lost) {
    std::set<std::string> out;
    for (const auto& [path, content] : files) {
        for (std::string p = path;; p = p.substr(0, p.rfind('/'))) {
            if (lost(p)) {
                out.insert(path);
                break;
            }
            if (p.find('/') == std::string::npos) break;
        }
    }
    return out;
}

// The inode blocks to flip: those of regular files that hold no folder, or, where every one
// does (XFS keeps a folder's files next to it), those of files apart from the root's block.
std::set<uint64_t> FlipTargets(const std::map<std::string, uint64_t>& ids, const std::map<std::string, std::string>& files,
                               const std::function<uint64_t(uint64_t)>& blockOf, uint64_t rootBlock) {
    std::set<uint64_t> fileBlocks, dirBlocks, out;
    for (const auto& [path, ino] : ids) (files.count(path) ? fileBlocks : dirBlocks).insert(blockOf(ino));
    for (uint64_t b : fileBlocks)
        if (!dirBlocks.count(b)) out.insert(b);
    if (out.empty()) out = fileBlocks;
    out.erase(rootBlock);
    return out;
}

// How an inode-table file system lays out what the shared damages touch.
struct InodeLayout {
    std::function<uint64_t(uint64_t)> blockOf;  // inode number -> block holding it
    uint64_t blockSize, rootIno;
    // The offsets of the inode number of a directory entry by name, and of its folder's ".".
    std::function<bool(const std::string&, uint64_t&, uint64_t&)> findEntry;
    int width;  // bytes of an inode number in an entry
    bool bigEndian;
};

// Seeded flips in inode blocks, an entry of "many" pointed at its own folder and one at the root.
void AddInodeDamages(std::vector<Damage>& out, const std::map<std::string, std::string>& files,
                     const std::map<std::string, uint64_t>& ids, const InodeLayout& l) {
    std::set<uint64_t> blocks = FlipTargets(ids, files, l.blockOf, l.blockOf(l.rootIno));
    std::vector<std::pair<uint64_t, uint64_t>> flipped;
    for (uint64_t block : blocks) flipped.push_back({block * l.blockSize, (block + 1) * l.blockSize});
    EXPECT_FALSE(flipped.empty());
    auto inFlipped = [&](const std::string& path) { return ids.count(path) && blocks.count(l.blockOf(ids.at(path))); };
    for (unsigned seed : {1u, 2u, 3u})
        out.push_back({"inode bits, seed " + std::to_string(seed),
                       [flipped, seed](std::string& b) { FlipBits(b, flipped, 200, seed); },
                       Dependants(files, inFlipped)});
    uint64_t entry = 0, self = 0;
    int w = l.width;
    bool be = l.bigEndian;
    EXPECT_TRUE(l.findEntry("f0.txt", entry, self));
    out.push_back({"directory entry pointing at its own directory",
                   [entry, self, w, be](std::string& b) { Put(b, entry, Get(b, self, w, be), w, be); },
                   {"many/f0.txt"}});
    EXPECT_TRUE(l.findEntry("f1.txt", entry, self));
    out.push_back({"directory entry pointing back at the root",
                   [entry, root = l.rootIno, w, be](std::string& b) { Put(b, entry, root, w, be); }, {"many/f1.txt"}});
}

// --- XFS -------------------------------------------------------------------------------

struct XfsGeometry {
    uint32_t blockSize, agBlocks, inodeSize, inopbLog, agBlockLog;
    uint64_t rootIno;
    explicit XfsGeometry(const std::string& b)
        : blockSize(static_cast<uint32_t>(Get(b, 4, 4, true))),
          agBlocks(static_cast<uint32_t>(Get(b, 0x54, 4, true))),
          inodeSize(static_cast<uint32_t>(Get(b, 0x68, 2, true))),
          inopbLog(static_cast<uint32_t>(Get(b, 0x7B, 1, true))),
          agBlockLog(static_cast<uint32_t>(Get(b, 0x7C, 1, true))),
          rootIno(Get(b, 0x38, 8, true)) {}
    uint64_t inodePosition(uint64_t ino) const {
        uint64_t ag = ino >> (inopbLog + agBlockLog);
        uint64_t agb = (ino >> inopbLog) & ((1ull << agBlockLog) - 1);
        return (ag * agBlocks + agb) * blockSize + (ino & ((1ull << inopbLog) - 1)) * inodeSize;
    }
};

// The byte offset of the 8-byte inode number of the entry called name in the first block
// directory (XD2B/XDB3) that holds it, and of its "." entry.
bool FindXfsDirEntry(const std::string& b, const XfsGeometry& g, const std::string& name, uint64_t& entry,
                     uint64_t& self) {
    for (uint64_t at = 0; at + g.blockSize <= b.size(); at += g.blockSize) {
        std::string magic = b.substr(at, 4);
        if (magic != "XD2B" && magic != "XDB3") continue;
        uint64_t header = magic == "XDB3" ? 64 : 16;
        std::string block = b.substr(at, g.blockSize);
        std::string needle = std::string(1, static_cast<char>(name.size())) + name;
        size_t found = block.find(needle, header);
        if (found == std::string::npos || found < header + 8) continue;
        if (block[header + 8] != 1 || block[header + 9] != '.') continue;
        entry = at + found - 8;
        self = at + header;
        return true;
    }
    return false;
}

std::vector<Damage> XfsDamages(const fs::path& image, const std::map<std::string, std::string>& files) {
    std::string clean = ReadFileBytes(image);
    XfsGeometry g(clean);
    auto ids = ListedIds(image);
    std::vector<Damage> out;

    AddInodeDamages(out, files, ids,
                    {[&](uint64_t ino) { return g.inodePosition(ino) / g.blockSize; }, g.blockSize, g.rootIno,
                     [&](const std::string& name, uint64_t& entry, uint64_t& self) {
                         return FindXfsDirEntry(clean, g, name, entry, self);
                     },
                     8, true});
    out.push_back({"zeroed superblock", [](std::string& b) { std::memset(b.data(), 0, 512); }, {"*"}});
    {
        // The first AG's free-space headers past their magics (identification looks for
        // those): the walk from the root does not need them.
        out.push_back({"zeroed AG headers",
                       [](std::string& b) {
                           std::memset(b.data() + 516, 0, 508);
                           std::memset(b.data() + 1028, 0, 1020);
                       },
                       {}});
    }
    std::vector<uint64_t> fileInodes;
    for (const auto& [path, ino] : ids)
        if (files.count(path)) fileInodes.push_back(g.inodePosition(ino));
    out.push_back({"counts and sizes at their maxima",
                   [fileInodes](std::string& b) {
                       Put(b, 0x80, ~0ull, 8, true);       // allocated inodes
                       Put(b, 0x58, 0xFFFFFFFF, 4, true);  // AG count
                       for (uint64_t at : fileInodes) {
                           Put(b, at + 56, 0x7FFFFFFFFFFFFFFFull, 8, true);  // di_size
                           Put(b, at + 76, 0xFFFFFFFF, 4, true);             // di_nextents
                       }
                   },
                   {"*"}});
    Truncations(clean, out);
    return out;
}

// --- ReiserFS ----------------------------------------------------------------------------

constexpr uint64_t kReiserBlock = 4096;
constexpr uint64_t kReiserFirstTreeBlock = 18 + 1023 + 1;  // past the journal

// Tree nodes: block head level 1 (leaf) to 5, a plausible item count and free space.
std::vector<uint64_t> ReiserNodes(const std::string& b, bool leaves) {
    std::vector<uint64_t> out;
    for (uint64_t block = kReiserFirstTreeBlock; (block + 1) * kReiserBlock <= b.size(); ++block) {
        uint64_t at = block * kReiserBlock;
        uint64_t level = Get(b, at, 2, false), items = Get(b, at + 2, 2, false), free = Get(b, at + 4, 2, false);
        if (level < 1 || level > 5 || items == 0 || items > kReiserBlock / 24 || free >= kReiserBlock) continue;
        if ((level == 1) == leaves) out.push_back(block);
    }
    return out;
}

// The files (and the contents of folders) whose items sit in the leaf: each item header starts
// with the directory id and object id of its key.
// Keys are taken before and after the damage: a flipped key may name another object.
std::set<std::string> ReiserLeafFiles(const std::string& clean, const Damage& damage, uint64_t leaf,
                                      const std::map<std::string, std::string>& files) {
    std::set<std::pair<uint64_t, uint64_t>> keys;
    std::string damaged = clean;
    damage.apply(damaged);
    for (const std::string* b : {&clean, const_cast<const std::string*>(&damaged)}) {
        uint64_t at = leaf * kReiserBlock, items = std::min<uint64_t>(Get(*b, at + 2, 2, false), kReiserBlock / 24);
        for (uint64_t i = 0; i < items; ++i)
            keys.insert({Get(*b, at + 24 + i * 24, 4, false), Get(*b, at + 28 + i * 24, 4, false)});
    }
    nlohmann::json manifest =
        nlohmann::json::parse(ReadFileBytes(SourceDir() / "tests/fixtures/reiserfs/reiser36-small.json"));
    std::set<std::string> inLeaf;
    for (const auto& f : manifest["files"])
        if (keys.count({f["dir_id"].get<uint64_t>(), f["inode"].get<uint64_t>()})) inLeaf.insert(f["path"].get<std::string>());
    return Dependants(files, [&](const std::string& p) { return inLeaf.count(p) != 0; });
}

std::vector<Damage> ReiserDamages(const fs::path& image, const std::map<std::string, std::string>& files) {
    std::string clean = ReadFileBytes(image);
    std::vector<Damage> out;
    auto leaves = ReiserNodes(clean, true), internal = ReiserNodes(clean, false);
    EXPECT_GE(leaves.size(), 17u);
    EXPECT_EQ(internal.size(), 1u);
    if (leaves.size() < 5 || internal.empty()) return out;

    std::vector<std::pair<uint64_t, uint64_t>> all;
    for (uint64_t l : leaves) all.push_back({l * kReiserBlock, (l + 1) * kReiserBlock});
    for (unsigned seed : {1u, 2u})
        out.push_back({"leaf bits, seed " + std::to_string(seed),
                       [all, seed](std::string& b) { FlipBits(b, all, 400, seed); }, {"*"}});
    // One leaf damaged: only the objects with items in it may go.
    for (size_t n : {size_t{2}, size_t{7}, leaves.size() - 1}) {
        uint64_t one = leaves[n];
        Damage d{"bits of leaf " + std::to_string(one),
                 [one](std::string& b) { FlipBits(b, {{one * kReiserBlock, (one + 1) * kReiserBlock}}, 300, 9); },
                 {}};
        d.may = ReiserLeafFiles(clean, d, one, files);
        out.push_back(std::move(d));
    }
    for (uint64_t node : internal) {
        uint64_t children = node * kReiserBlock + 24 + Get(clean, node * kReiserBlock + 2, 2, false) * 16;
        uint64_t count = Get(clean, node * kReiserBlock + 2, 2, false) + 1;
        out.push_back({"internal node pointing at itself",
                       [node, children](std::string& b) { Put(b, children, node, 4, false); }, {"*"}});
        out.push_back({"every child pointer of an internal node at itself",
                       [node, children, count](std::string& b) {
                           for (uint64_t i = 0; i < count; ++i) Put(b, children + i * 8, node, 4, false);
                       },
                       {"*"}});
    }
    out.push_back({"zeroed superblock", [](std::string& b) { std::memset(b.data() + 65536, 0, 4096); }, {"*"}});
    out.push_back({"counts and sizes at their maxima",
                   [leaves](std::string& b) {
                       Put(b, 65536 + 0, 0xFFFFFFFF, 4, false);  // block count
                       Put(b, 65536 + 68, 0xFFFF, 2, false);     // tree height
                       for (uint64_t l : leaves) {
                           uint64_t at = l * kReiserBlock, items = Get(b, at + 2, 2, false);
                           for (uint64_t i = 0; i < items; ++i) {
                               uint64_t head = at + 24 + i * 24;
                               uint64_t location = Get(b, head + 20, 2, false), length = Get(b, head + 18, 2, false);
                               uint64_t type = Get(b, head + 8, 8, false) >> 60;
                               // Stat data sizes: version 2 (44 bytes) and version 1 (32 bytes).
                               if (type == 0 && length == 44) Put(b, at + location + 8, 0x7FFFFFFFFFFFFFFFull, 8, false);
                               if (type == 0 && length == 32) Put(b, at + location + 8, 0xFFFFFFFF, 4, false);
                           }
                           Put(b, at + 2, 0xFFFF, 2, false);  // item count
                       }
                   },
                   {"*"}});
    Truncations(clean, out);
    return out;
}

// --- Ext -------------------------------------------------------------------------------

struct ExtGeometry {
    uint64_t blockSize, inodesPerGroup, inodeSize, firstDataBlock, descBytes;
    explicit ExtGeometry(const std::string& b)
        : blockSize(1024ull << Get(b, 1024 + 24, 4, false)),
          inodesPerGroup(Get(b, 1024 + 40, 4, false)),
          inodeSize(Get(b, 1024 + 88, 2, false)),
          firstDataBlock(Get(b, 1024 + 20, 4, false)),
          descBytes((Get(b, 1024 + 96, 4, false) & 0x80) ? Get(b, 1024 + 254, 2, false) : 32) {}
    uint64_t descriptorTable() const { return (firstDataBlock + 1) * blockSize; }
    uint64_t inodePosition(const std::string& b, uint64_t ino) const {
        uint64_t group = (ino - 1) / inodesPerGroup, index = (ino - 1) % inodesPerGroup;
        uint64_t desc = descriptorTable() + group * descBytes;
        uint64_t table = Get(b, desc + 8, 4, false);
        if (descBytes >= 64) table |= Get(b, desc + 0x28, 4, false) << 32;
        return table * blockSize + index * inodeSize;
    }
};

// The byte offset of the entry called name in a directory block, and of the block's "." entry.
bool FindExtDirEntry(const std::string& b, const ExtGeometry& g, const std::string& name, uint64_t& entry,
                     uint64_t& self) {
    std::string needle = std::string(1, static_cast<char>(name.size())) + '\x01' + name;
    for (size_t found = b.find(needle); found != std::string::npos; found = b.find(needle, found + 1)) {
        uint64_t block = found / g.blockSize * g.blockSize;
        if (b[block + 6] != 1 || b[block + 8] != '.') continue;
        entry = found - 6;
        self = block;
        return true;
    }
    return false;
}

std::vector<Damage> ExtDamages(const fs::path& image, const std::map<std::string, std::string>& files) {
    std::string clean = ReadFileBytes(image);
    ExtGeometry g(clean);
    auto ids = ListedIds(image);
    std::vector<Damage> out;
    constexpr uint64_t kRootIno = 2;

    AddInodeDamages(out, files, ids,
                    {[&](uint64_t ino) { return g.inodePosition(clean, ino) / g.blockSize; }, g.blockSize, kRootIno,
                     [&](const std::string& name, uint64_t& entry, uint64_t& self) {
                         return FindExtDirEntry(clean, g, name, entry, self);
                     },
                     4, false});

    // The extent tree of one file made to loop: its inode gets an index node at its own first
    // data block, which points at itself; a second file's loops over two blocks.
    auto loop = [&](const std::string& path, bool twoBlocks) {
        uint64_t inode = g.inodePosition(clean, ids.at(path)), iblock = inode + 40;
        EXPECT_EQ(Get(clean, iblock, 2, false), 0xF30Au) << path;
        uint64_t first = Get(clean, iblock + 12 + 8, 4, false) | (Get(clean, iblock + 12 + 6, 2, false) << 32);
        return [g, iblock, first, twoBlocks](std::string& b) {
            auto indexNode = [&](uint64_t at, uint64_t max, uint64_t child) {
                Put(b, at, 0xF30A, 2, false);
                Put(b, at + 2, 1, 2, false);    // entries
                Put(b, at + 4, max, 2, false);  // capacity
                Put(b, at + 6, 1, 2, false);    // depth: index entries follow
                Put(b, at + 12, 0, 4, false);   // first logical block
                Put(b, at + 16, child, 4, false);
                Put(b, at + 20, 0, 2, false);
            };
            indexNode(iblock, 4, first);
            indexNode(first * g.blockSize, (g.blockSize - 12) / 12, twoBlocks ? first + 1 : first);
            if (twoBlocks) indexNode((first + 1) * g.blockSize, (g.blockSize - 12) / 12, first);
        };
    };
    out.push_back({"extent tree pointing at itself", loop("big/one.bin", false), {"big/one.bin"}});
    out.push_back({"extent tree looping over two blocks", loop("big/two.bin", true), {"big/two.bin"}});

    out.push_back({"zeroed superblock", [](std::string& b) { std::memset(b.data() + 1024, 0, 1024); }, {"*"}});
    uint64_t table = g.descriptorTable(), bs = g.blockSize;
    for (bool repair : {false, true})
        out.push_back({std::string("zeroed group descriptors") + (repair ? ", repair" : ""),
                       [table, bs](std::string& b) { std::memset(b.data() + table, 0, bs); },
                       {"*"},
                       repair ? std::vector<std::string>{"--repair"} : std::vector<std::string>{}});
    // The scan finds the inode tables the descriptors no longer name: nothing may be lost.
    out.push_back({"zeroed group descriptors, scanned",
                   [table, bs](std::string& b) { std::memset(b.data() + table, 0, bs); },
                   {},
                   {"--scan"}});
    std::vector<uint64_t> fileInodes;
    for (const auto& [path, ino] : ids)
        if (files.count(path)) fileInodes.push_back(g.inodePosition(clean, ino));
    out.push_back({"counts and sizes at their maxima",
                   [fileInodes](std::string& b) {
                       Put(b, 1024 + 0, 0xFFFFFFFF, 4, false);  // inodes
                       Put(b, 1024 + 4, 0xFFFFFFFF, 4, false);  // blocks
                       for (uint64_t at : fileInodes) {
                           Put(b, at + 4, 0xFFFFFFFF, 4, false);    // size, low half
                           Put(b, at + 108, 0xFFFFFFFF, 4, false);  // size, high half
                           Put(b, at + 28, 0xFFFFFFFF, 4, false);   // 512-byte blocks
                           Put(b, at + 40 + 2, 0xFFFF, 2, false);   // extent entries
                       }
                   },
                   {"*"}});
    Truncations(clean, out);
    return out;
}

// --- the run --------------------------------------------------------------------------

struct Outcome {
    bool ended = true;
    std::map<std::string, std::string> saved;  // below Root
    std::map<std::string, std::string> found;  // below Extra Found Files
};

Outcome ListAndSave(const fs::path& image, const fs::path& out, const std::string& label,
                    const std::vector<std::string>& options) {
    Outcome o;
    std::vector<std::vector<std::string>> commands = {{QuendraCli(), "ls", image.string(), "-p", "0"},
                                                      {QuendraCli(), "save", image.string(), "-p", "0", "--out",
                                                       out.string()}};
    for (auto& argv : commands) {
        argv.insert(argv.end(), options.begin(), options.end());
        LimitedRun r = RunLimited(argv, kSecondsPerCommand);
        EXPECT_FALSE(r.timedOut) << label << ": " << argv[1] << " did not end";
        EXPECT_TRUE(r.status == 0 || r.status == 1)
            << label << ": " << argv[1] << " ended with " << r.status << "\n" << r.err.substr(0, 4000);
        EXPECT_LT(r.peakRssKiB, kRssCapKiB) << label << ": " << argv[1];
        g_peakRssKiB = std::max(g_peakRssKiB, r.peakRssKiB);
        if (r.timedOut || r.status > 1) o.ended = false;
    }
    o.saved = ReadTree(out / "Root");
    o.found = ReadTree(out / "Extra Found Files");
    return o;
}

// A file counts as kept when its bytes were saved under its own path, or (re-parented by the
// damage) under the same name anywhere in the saved tree.
bool Kept(const Outcome& o, const std::string& path, const std::string& content) {
    auto it = o.saved.find(path);
    if (it != o.saved.end() && it->second == content) return true;
    // Saving numbers a second file of the same name: photo.jpg, photo#0.jpg.
    std::string name = path.substr(path.rfind('/') + 1);
    std::string stem = name.substr(0, name.rfind('.'));
    for (const auto& [p, c] : o.saved)
        if (c == content && p.substr(p.rfind('/') + 1).rfind(stem, 0) == 0) return true;
    // Without its directory entry a file is gathered under a generated name.
    for (const auto& [p, c] : o.found)
        if (c == content) return true;
    return false;
}

void RunDamages(const fs::path& cleanImage, const std::vector<Damage>& damages,
                const std::map<std::string, std::string>& files, const TempDir& dir, const std::string& prefix) {
    int n = 0;
    for (const Damage& d : damages) {
        std::string label = prefix + ": " + d.name;
        SCOPED_TRACE(label);
        fs::path image = dir / (prefix + "-" + std::to_string(n) + ".img");
        fs::path out = dir / (prefix + "-" + std::to_string(n++) + ".out");
        {
            std::string bytes = ReadFileBytes(cleanImage);
            d.apply(bytes);
            WriteFileBytes(image, bytes);
        }
        Outcome o = ListAndSave(image, out, label, d.options);
        fs::remove(image);
        if (!o.ended || MayLoseAll(d)) continue;
        for (const auto& [path, content] : files) {
            if (Kept(o, path, content)) continue;
            EXPECT_TRUE(d.may.count(path)) << label << ": lost " << path;
        }
        EXPECT_LT(d.may.size(), files.size()) << label << ": the case protects nothing";
    }
}

TEST(DamagedImages, Ext4) {
    TempDir dir;
    auto files = MakeSourceTree(dir / "tree");
    for (uint32_t block : {1024u, 4096u}) {
        std::string prefix = "ext4-" + std::to_string(block);
        ASSERT_TRUE(MakeExtSource(dir / (prefix + ".img"), dir / "tree", block, 64 * 1024));
        auto damages = ExtDamages(dir / (prefix + ".img"), files);
        AddScannedVariants(damages);
        RunDamages(dir / (prefix + ".img"), damages, files, dir, prefix);
    }
    RecordProperty("peakRssKiB", static_cast<int>(g_peakRssKiB));
}

TEST(DamagedImages, Xfs) {
    TempDir dir;
    auto files = MakeSourceTree(dir / "tree");
    for (int version : {4, 5}) {
        std::string prefix = "xfs" + std::to_string(version);
        ASSERT_TRUE(MakeXfsSource(dir / (prefix + ".img"), dir / "tree", version));
        auto damages = XfsDamages(dir / (prefix + ".img"), files);
        AddScannedVariants(damages);
        RunDamages(dir / (prefix + ".img"), damages, files, dir, prefix);
    }
    RecordProperty("peakRssKiB", static_cast<int>(g_peakRssKiB));
}

TEST(DamagedImages, ReiserFs) {
    TempDir dir;
    ASSERT_TRUE(UnpackReiserFixture(dir / "reiser.img"));
    // The fixture's own files, as the clean image saves them.
    fs::path cleanOut = dir / "clean.out";
    ASSERT_EQ(test::Run({QuendraCli(), "save", (dir / "reiser.img").string(), "-p", "0", "--out", cleanOut.string()}).status,
              0);
    auto files = ReadTree(cleanOut / "Root");
    ASSERT_GT(files.size(), 100u);
    RunDamages(dir / "reiser.img", ReiserDamages(dir / "reiser.img", files), files, dir, "reiser");
    RecordProperty("peakRssKiB", static_cast<int>(g_peakRssKiB));
}

}  // namespace
}  // namespace quendra::test
