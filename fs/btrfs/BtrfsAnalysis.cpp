/*
 * Rebuilds the folder tree of a Btrfs partition and adds files and folders that only older
 * generations of its trees still name. The superblock yields the first chunks, these make the
 * chunk tree readable, and the full chunk map opens the root tree, which lists the subvolumes.
 * Each subvolume is walked once into plain inode records, from which the tree entries are made;
 * then subvolumes are hung into their parent folders and the backup roots are compared with the
 * live inodes. Children wait in m_ordered until the end, when they are sorted by directory index
 * and attached.
 */
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <unordered_map>

#include "fs/Analysis.h"
#include "fs/EntryTree.h"
#include "fs/btrfs/BtrfsRead.h"

namespace quendra {

namespace {

using namespace btrfs;

// Severity numbers handed to SendLog beside the level's name; plain information passes 0.
constexpr uint8_t kError = 3;
constexpr uint8_t kWarning = 2;
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeDir = 0040000;
constexpr uint32_t kModeFile = 0100000;
constexpr uint32_t kModeSymlink = 0120000;
// More file extents than this for one inode is a damaged tree, not a file.
constexpr size_t kMaxFileExtents = size_t{1} << 24;
// 128 MiB, held against the stored size of an extent and also its unpacked size.
constexpr uint64_t kMaxExtentBytes = 128ull << 20;

// The top-level file tree and the range of ids given to subvolumes and snapshots. The system
// trees, such as the root, chunk and checksum trees, lie outside and are not read as folders.
bool IsSubvolumeId(uint64_t id) { return id == kFsTreeId || (id >= kFirstFreeId && id <= kLastFreeId); }

// One name of an inode: the inode number of the folder it stands in and its index there, which
// sets the order of the listing. A file with hard links has several.
struct Name {
    uint64_t parent;
    uint64_t index;
    std::string name;
};

// What the leaves told about one inode, in whatever pieces were found. haveItem stays false when
// names or extents turned up but the inode item did not; no entry is made from such a record.
struct InodeInfo {
    InodeItem item;
    bool haveItem = false;
    std::vector<Name> names;
    std::vector<BtrfsExtent> extents;
};

// A folder of a parent subvolume that names a subvolume.
struct SubvolumeLink {
    uint64_t dir;
    uint64_t index;
    uint64_t subvolume;
    std::string name;
};

// Where a subvolume hangs: the id of the subvolume above it, the inode of the folder there, and
// its index and name in that folder.
struct Backref {
    uint64_t parent = 0;
    uint64_t dir = 0;
    uint64_t index = 0;
    std::string name;
};

// Holds the working maps of one analysis; the results go to m_state. The maps keep plain pointers
// to entries while more are being added, so m_state.tree must be a container that leaves its
// elements in place on insertion.
class Analyser {
public:
    Analyser(AnalysisContext& ctx, DeviceHandle& device)
        : m_ctx(ctx), m_state(ctx.btrfs), m_device(device),
          m_reader(device, ctx.btrfs, ctx.partition->start, ctx.log) {}

    bool run();

private:
    bool readSuperblock(Superblock& sb);
    void readChunkTree(const Superblock& sb);
    void readRootTree(const Superblock& sb);
    struct Collected {
        std::unordered_map<uint64_t, InodeInfo> inodes;
        std::vector<SubvolumeLink> links;
    };
    void collect(BlockReader& reader, uint64_t id, const RootItem& root, Collected& out,
                 const BlockSet* skip = nullptr, BlockSet* seen = nullptr);
    uint32_t keepExtents(const InodeInfo& info);
    void readSubvolume(uint64_t id, const RootItem& root);
    void recoverOlderGenerations(const Superblock& sb);
    void readOlderSums(BlockReader& reader, const RootItem& sums, size_t firstFile);
    BtrfsEntry* deletedFolder(uint64_t id, uint64_t ino, const Collected& old);
    // Keys are handed out in sequence and not reused. The top-level subvolume's folder is the
    // first entry made, so it takes kBtrfsRootKey.
    BtrfsEntry* newEntry(BtrfsEntry e) {
        const uint64_t key = m_nextKey++;
        return &m_state.tree.try_emplace(key, std::move(e)).first->second;
    }
    // Extra Found Files (key 0), made when the first entry without a place needs it.
    BtrfsEntry* extra() {
        if (!m_extra) {
            BtrfsEntry e;
            e.kind = static_cast<uint8_t>(EntryKind::Dir);
            e.name = kExtraFoundFilesName;
            e.linkState = kLinked;
            m_extra = &m_state.tree.try_emplace(0, std::move(e)).first->second;
        }
        return m_extra;
    }
    void fill(BtrfsEntry& e, const InodeInfo& info, uint64_t subvolume, uint64_t ino);
    void linkSubvolumes();

    AnalysisContext& m_ctx;
    BtrfsState& m_state;
    DeviceHandle& m_device;
    BlockReader m_reader;
    uint64_t m_nextKey = kBtrfsRootKey;
    BtrfsEntry* m_extra = nullptr;
    // Counted over the current trees and the older generations alike; run reports the total once.
    uint64_t m_badExtents = 0;
    // Root items of the current root tree by subvolume id. Those with no references left are kept
    // here too, although run does not read their trees unless it is the top-level one.
    std::map<uint64_t, RootItem> m_roots;
    std::map<uint64_t, Backref> m_backrefs;  // by subvolume
    std::map<uint64_t, BtrfsEntry*> m_subvolumeRoots;
    // Per subvolume: its folders by inode, and the subvolumes its folders name.
    std::map<uint64_t, std::unordered_map<uint64_t, BtrfsEntry*>> m_dirs;
    std::map<uint64_t, std::vector<SubvolumeLink>> m_links;
    // Per subvolume: the inodes of the current tree and their generation (an inode number
    // used again names another file), and those an older generation gave back.
    std::map<uint64_t, std::unordered_map<uint64_t, uint64_t>> m_live;
    std::set<std::pair<uint64_t, uint64_t>> m_recovered;
    std::map<uint64_t, BlockSet> m_blocks;  // per subvolume, the current tree's blocks
    std::map<std::pair<uint64_t, uint64_t>, BtrfsEntry*> m_lostFolders;
    // Children in the order of their directory index.
    std::unordered_map<BtrfsEntry*, std::vector<std::pair<uint64_t, BtrfsEntry*>>> m_ordered;
};

// Tries the copies in their fixed order and takes the first usable one, without comparing
// generations between them.
bool Analyser::readSuperblock(Superblock& sb) {
    const PartitionRecord& p = *m_ctx.partition;
    std::vector<uint8_t> bytes(kSuperblockBytes);
    bool primaryBad = false;
    for (uint64_t copy : kSuperblockCopies) {
        // A copy that would reach past the partition ends the search, as the later ones lie
        // further on. Btrfs keeps copies at 64 KiB, 64 MiB and 256 GiB, so 10 GiB of partition has
        // two. A partition size of 0 means no limit is known.
        if (p.size != 0 && copy + kSuperblockBytes > p.size) break;
        if (ReadDevice(m_device, bytes.data(), kSuperblockBytes, p.start + copy) == kSuperblockBytes &&
            IsUsableSuperblock(Bytes(bytes.data(), bytes.size()), copy, sb)) {
            if (primaryBad)
                SendLog(m_ctx.log, "warning",
                        fmt::format("Btrfs: the primary superblock is damaged; the copy at byte {} is used", copy),
                        kWarning);
            return true;
        }
        primaryBad = true;
    }
    SendLog(m_ctx.log, "error", "Btrfs: no superblock copy is usable", kError);
    return false;
}

// Completes the chunk map that run began with the superblock's system chunks. It is keyed by
// logical start, so a system chunk met again here replaces its first record instead of standing
// twice.
void Analyser::readChunkTree(const Superblock& sb) {
    WalkLeaves(m_reader, sb.chunkRoot, sb.chunkRootLevel, [&](const Node& node, const std::vector<uint8_t>&, uint64_t) {
        for (const LeafItem& item : node.items) {
            if (item.key.type != kChunkItem || item.key.objectId != kFirstChunkTreeObject) continue;
            Chunk c;
            size_t used = 0;
            if (ParseChunk(item.data, item.key.offset, c, used)) m_state.chunks[c.logical] = ToStateChunk(c);
        }
        return true;
    });
}

void Analyser::readRootTree(const Superblock& sb) {
    WalkLeaves(m_reader, sb.root, sb.rootLevel, [&](const Node& node, const std::vector<uint8_t>&, uint64_t) {
        for (const LeafItem& item : node.items) {
            const Key& k = item.key;
            if (k.type == kRootItem && IsSubvolumeId(k.objectId)) {
                RootItem r;
                if (ParseRootItem(item.data, r)) m_roots[k.objectId] = r;
            } else if (k.type == kRootBackref && IsSubvolumeId(k.objectId)) {
                // The key of a back reference has the subvolume as its object and the parent
                // subvolume as its offset; the item itself adds the folder, index and name.
                // linkSubvolumes uses these later.
                RootRef ref;
                if (ParseRootRef(item.data, ref))
                    m_backrefs[k.objectId] = Backref{k.offset, ref.dir, ref.index, DecodeName(m_ctx, ref.name)};
            }
        }
        return true;
    });
}

// Copies what the inode item knows. Name, extents, link state and deleted source are left to the
// caller, as is a deleted kind. Anything that is not a directory becomes a file here, so callers
// must drop devices and sockets themselves.
void Analyser::fill(BtrfsEntry& e, const InodeInfo& info, uint64_t subvolume, uint64_t ino) {
    e.inode = ino;
    e.subvolume = subvolume;
    e.size = info.item.size;
    e.ctime = info.item.ctime.seconds;
    e.ctimeNs = info.item.ctime.nanoseconds;
    e.mtime = info.item.mtime.seconds;
    e.mtimeNs = info.item.mtime.nanoseconds;
    const uint32_t type = info.item.mode & kModeTypeMask;
    e.kind = static_cast<uint8_t>(type == kModeDir ? EntryKind::Dir : EntryKind::File);
    e.symlink = type == kModeSymlink;
}

// Walks one subvolume tree and sorts its items by inode, making no entries yet, so the same code
// serves current and older trees. readSubvolume passes seen to record the blocks met;
// recoverOlderGenerations passes that same set as skip. The id is used only in the warning.
void Analyser::collect(BlockReader& reader, uint64_t id, const RootItem& root, Collected& out, const BlockSet* skip,
                       BlockSet* seen) {
    auto& inodes = out.inodes;
    auto& links = out.links;
    bool tooMany = false;
    WalkLeaves(reader, root.bytenr, root.level, [&](const Node& node, const std::vector<uint8_t>& block, uint64_t position) {
        for (const LeafItem& item : node.items) {
            const Key& k = item.key;
            switch (k.type) {
                case kInodeItem: {
                    InodeInfo& info = inodes[k.objectId];
                    info.haveItem = ParseInodeItem(item.data, info.item);
                    break;
                }
                case kInodeRef: {
                    InodeInfo& info = inodes[k.objectId];
                    // An inode reference keeps the parent folder in its key offset. The extended
                    // form below has a hash there, so its parent comes out of the item data.
                    ForEachInodeRef(item.data, k.offset, [&](const InodeName& n) {
                        info.names.push_back({n.parent, n.index, DecodeName(m_ctx, n.name)});
                    });
                    break;
                }
                case kInodeExtref: {
                    InodeInfo& info = inodes[k.objectId];
                    ForEachExtref(item.data, [&](const InodeName& n) {
                        info.names.push_back({n.parent, n.index, DecodeName(m_ctx, n.name)});
                    });
                    break;
                }
                case kDirIndex:
                    // Ordinary names are taken from the inode references, so of the directory
                    // entries only those leading to another subvolume matter: a subvolume has no
                    // inode reference in its parent's tree.
                    ForEachDirEntry(item.data, [&](const DirEntry& d) {
                        if (d.location.type == kRootItem)
                            links.push_back({k.objectId, k.offset, d.location.objectId, DecodeName(m_ctx, d.name)});
                    });
                    break;
                case kExtentData: {
                    FileExtent fe;
                    if (!ParseFileExtent(item.data, fe)) break;
                    InodeInfo& info = inodes[k.objectId];
                    // A full list takes no more extents but the walk goes on, as other inodes in
                    // the tree may be sound. The flag makes this one warning for the subvolume and
                    // not one for each extent dropped.
                    if (info.extents.size() >= kMaxFileExtents) {
                        tooMany = true;
                        break;
                    }
                    BtrfsExtent x;
                    x.fileOffset = k.offset;
                    x.kind = fe.kind;
                    x.compression = fe.compression;
                    x.ramBytes = fe.ramBytes;
                    if (fe.encryption != 0 || fe.otherEncoding != 0) break;  // nothing we can decode
                    if (fe.kind == kExtentInline) {
                        // The leaf was checked here; its data is read again from the same copy.
                        x.diskBytenr = position + static_cast<uint64_t>(fe.inlineData.data() - block.data());
                        x.diskBytes = fe.inlineData.size();
                        // bytes is the length within the file: the stored length when not
                        // compressed, the unpacked one otherwise.
                        x.bytes = fe.compression == kCompressNone ? fe.inlineData.size() : fe.ramBytes;
                    } else {
                        if (fe.diskBytenr == 0 || fe.kind == kExtentPrealloc) break;  // a hole, or zeros
                        // The file's part must lie inside the extent, and no extent is longer
                        // than the kernel makes them.
                        const uint64_t whole = fe.compression == kCompressNone ? fe.diskBytes : fe.ramBytes;
                        if (fe.diskBytes > kMaxExtentBytes || whole > kMaxExtentBytes || fe.offset > whole ||
                            fe.bytes > whole - fe.offset) {
                            ++m_badExtents;
                            break;
                        }
                        x.diskBytenr = fe.diskBytenr;
                        x.diskBytes = fe.diskBytes;
                        x.offset = fe.offset;
                        x.bytes = fe.bytes;
                    }
                    info.extents.push_back(x);
                    break;
                }
                default: break;
            }
        }
        return true;
    }, skip, seen);
    // Goes to the log of the reader in use. The reader for older generations is made with a null
    // log, unlike m_reader.
    if (tooMany)
        SendLog(reader.log(), "warning",
                fmt::format("Btrfs: subvolume {}: an inode has more than {} extents; the rest is not read", id,
                            kMaxFileExtents),
                kWarning);
}

// Stores the extent list and returns its number counted from 1, so the first file stored gets 1
// and sits at files[0]. 0 means the entry has no extents, which is also the answer when the
// numbers of 32 bits run out.
uint32_t Analyser::keepExtents(const InodeInfo& info) {
    if (info.extents.empty() || m_state.files.size() >= UINT32_MAX - 1) return 0;
    m_state.files.push_back(info.extents);
    return static_cast<uint32_t>(m_state.files.size());
}

// Turns one current subvolume into entries: its root folder first, then an entry for each other
// folder, then files, with everything put under its parents. It also leaves m_live, m_dirs and
// m_blocks behind, which the recovery of older generations needs for this id.
void Analyser::readSubvolume(uint64_t id, const RootItem& root) {
    Collected collected;
    // Blocks of the current tree: an older generation's walk of this subvolume that meets
    // one (same address, same generation) finds only live inodes below it.
    collect(m_reader, id, root, collected, nullptr, &m_blocks[id]);
    auto& inodes = collected.inodes;
    m_links[id] = std::move(collected.links);
    auto& live = m_live[id];
    // Only inodes whose item was read count as live.
    for (const auto& [ino, info] : inodes)
        if (info.haveItem) live[ino] = info.item.generation;

    // The folders first: every name of a file needs its folder's entry.
    auto& dirs = m_dirs[id];
    // A root item may carry no folder number; the usual one of a subvolume is taken then.
    const uint64_t rootDir = root.rootDir != 0 ? root.rootDir : kRootDirInode;
    std::vector<std::pair<uint64_t, const InodeInfo*>> order;
    order.reserve(inodes.size());
    for (const auto& [ino, info] : inodes)
        if (info.haveItem) order.emplace_back(ino, &info);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });


    BtrfsEntry* top = nullptr;
    // The root folder is made even when its inode was lost, without times, so that the names
    // pointing to it still have a place.
    if (auto it = inodes.find(rootDir); it != inodes.end() && it->second.haveItem) {
        BtrfsEntry e;
        fill(e, it->second, id, rootDir);
        e.kind = static_cast<uint8_t>(EntryKind::Dir);
        top = newEntry(std::move(e));
    } else {
        BtrfsEntry e;
        e.kind = static_cast<uint8_t>(EntryKind::Dir);
        e.inode = rootDir;
        e.subvolume = id;
        top = newEntry(std::move(e));
    }
    dirs[rootDir] = top;
    m_subvolumeRoots[id] = top;

    // Folders get their entries before any is placed, because a parent may well have a higher
    // inode number than its child, for instance after a move.
    for (const auto& [ino, info] : order) {
        const uint32_t type = info->item.mode & kModeTypeMask;
        if (ino == rootDir || type != kModeDir) continue;
        BtrfsEntry e;
        fill(e, *info, id, ino);
        if (!info->names.empty()) e.name = info->names.front().name;
        dirs[ino] = newEntry(std::move(e));
    }
    std::map<uint64_t, BtrfsEntry*> placeholders;
    auto folderOf = [&](uint64_t parent) -> BtrfsEntry* {
        if (auto d = dirs.find(parent); d != dirs.end()) return d->second;
        // A folder whose inode was not found (a lost leaf): a stand-in under Extra Found Files.
        if (auto p = placeholders.find(parent); p != placeholders.end()) return p->second;
        BtrfsEntry e;
        e.kind = static_cast<uint8_t>(EntryKind::Dir);
        e.name = fmt::format("ChildDir{}", parent);
        e.inode = parent;
        e.subvolume = id;
        e.linkState = kLinked;
        BtrfsEntry* made = newEntry(std::move(e));
        extra()->children.push_back(made);
        placeholders[parent] = made;
        return made;
    };

    uint64_t unnamed = 0;
    for (const auto& [ino, info] : order) {
        const uint32_t type = info->item.mode & kModeTypeMask;
        if (ino == rootDir) continue;
        if (type == kModeDir) {
            BtrfsEntry* d = dirs[ino];
            // The folder has its inode but no name, so its parent is unknown as well. It goes to
            // Extra Found Files under its number and keeps its own children, which find it through
            // dirs.
            if (info->names.empty()) {
                d->name = fmt::format("ChildDir{}", ino);
                extra()->children.push_back(d);
            } else {
                // Only queued: the children of a folder arrive in inode order here and are sorted
                // by index at the end of run.
                m_ordered[folderOf(info->names.front().parent)].emplace_back(info->names.front().index, d);
            }
            d->linkState = kLinked;
            continue;
        }
        // Devices, FIFOs and sockets hold no data to recover.
        if (type != kModeFile && type != kModeSymlink) continue;
        // Stored once for the inode, before the names are gone through, so hard links share one
        // extent list.
        const uint32_t extents = keepExtents(*info);
        if (info->names.empty()) {
            if (info->item.nlink == 0) continue;  // unlinked, waiting for its orphan cleanup
            BtrfsEntry e;
            fill(e, *info, id, ino);
            e.extents = extents;
            e.name = fmt::format("file{}.qx", unnamed++);
            e.linkState = kLinked;
            extra()->children.push_back(newEntry(std::move(e)));
            continue;
        }
        // A hard-linked file has an entry under each of its names.
        for (const Name& n : info->names) {
            BtrfsEntry e;
            fill(e, *info, id, ino);
            e.extents = extents;
            e.name = n.name;
            e.linkState = kLinked;
            BtrfsEntry* made = newEntry(std::move(e));
            m_ordered[folderOf(n.parent)].emplace_back(n.index, made);
        }
    }
}

// The folder a deleted entry of subvolume id goes in: the live folder, else the deleted one the
// older generation names (made on the way, with its own deleted parents), else a stand-in
// under Extra Found Files.
BtrfsEntry* Analyser::deletedFolder(uint64_t id, uint64_t ino, const Collected& old) {
    // Climbs from ino through the parents named by the older tree until a folder is found that
    // already has an entry. For a deleted folder b inside a deleted folder a, b is made first,
    // then a, which receives b, and the live folder above receives a. The result is made.front(),
    // the folder asked for, and not the topmost one.
    auto& dirs = m_dirs[id];
    std::vector<std::pair<uint64_t, BtrfsEntry*>> made;  // folders made, innermost first
    std::set<uint64_t> seen;
    BtrfsEntry* holder = nullptr;
    uint64_t index = 0;
    for (uint64_t at = ino; !holder;) {
        if (auto d = dirs.find(at); d != dirs.end()) {
            holder = d->second;
            break;
        }
        auto o = old.inodes.find(at);
        const bool dir = o != old.inodes.end() && o->second.haveItem &&
                         (o->second.item.mode & kModeTypeMask) == kModeDir && !o->second.names.empty();
        if (!dir || !seen.insert(at).second || m_recovered.contains({id, at})) {
            auto& lost = m_lostFolders[{id, at}];
            if (!lost) {
                BtrfsEntry e;
                e.kind = static_cast<uint8_t>(EntryKind::DeletedDir);
                e.source = static_cast<uint8_t>(DeletedSource::OlderGeneration);
                e.name = fmt::format("ChildDir{}", at);
                e.inode = at;
                e.subvolume = id;
                e.linkState = kLinked;
                lost = newEntry(std::move(e));
                extra()->children.push_back(lost);
            }
            holder = lost;
            break;
        }
        BtrfsEntry e;
        fill(e, o->second, id, at);
        e.kind = static_cast<uint8_t>(EntryKind::DeletedDir);
        e.source = static_cast<uint8_t>(DeletedSource::OlderGeneration);
        e.name = o->second.names.front().name;
        e.linkState = kLinked;
        BtrfsEntry* folder = newEntry(std::move(e));
        // Entered among the live folders, so later entries and still older generations find it
        // there. As generations are read newest first, the latest name and place of a deleted
        // folder stay.
        dirs[at] = folder;
        m_recovered.insert({id, at});
        if (!made.empty()) m_ordered[folder].emplace_back(index, made.back().second);
        made.emplace_back(at, folder);
        // index belongs to the folder just made and is used one step later, when its own parent is
        // known.
        index = o->second.names.front().index;
        at = o->second.names.front().parent;
    }
    // The last folder made goes into the holder where the climb stopped. With nothing made the
    // holder is the folder asked for.
    if (!made.empty()) m_ordered[holder].emplace_back(index, made.back().second);
    return made.empty() ? holder : made.front().second;
}

// The data checksums of this generation for the extents of the files it gave back.
void Analyser::readOlderSums(BlockReader& reader, const RootItem& sums, size_t firstFile) {
    // The sums are read below as 4-byte values, the width of CRC32C; other kinds differ in width
    // and are left out.
    if (m_state.csumType != kCsumCrc32c) return;
    // Only extents of files from number firstFile on are wanted, those added by the generation
    // just read. Extents with the same start keep the furthest end. Inline data has no entry, as
    // it is no address of this kind.
    std::map<uint64_t, uint64_t> wanted;  // logical start -> end
    for (size_t f = firstFile; f < m_state.files.size(); ++f)
        for (const BtrfsExtent& x : m_state.files[f])
            if (x.kind != kExtentInline && x.diskBytes != 0) {
                uint64_t& end = wanted[x.diskBytenr];
                end = std::max(end, x.diskBytenr + x.diskBytes);
            }
    auto inWanted = [&](uint64_t at) {
        // Finds the last range that starts at or before the address. With 4096 to 12288 wanted,
        // 8192 lies inside and 12288 does not, since the end is exclusive.
        auto it = wanted.upper_bound(at);
        if (it == wanted.begin()) return false;
        --it;
        return at < it->second;
    };
    const uint64_t sector = m_state.sectorSize;
    WalkLeaves(reader, sums.bytenr, sums.level, [&](const Node& node, const std::vector<uint8_t>&, uint64_t) {
        for (const LeafItem& item : node.items) {
            if (item.key.objectId != kExtentCsumObject || item.key.type != kExtentCsum) continue;
            const uint64_t count = item.data.size() / 4;
            for (uint64_t i = 0; i < count; ++i) {
                // One item holds the sums of consecutive sectors from its key offset on. With an
                // offset of 1048576 and 4096-byte sectors, the sum at i = 3 belongs to 1060864.
                const uint64_t at = item.key.offset + i * sector;
                // A damaged key near the top of the range would wrap around to low addresses; the
                // rest of the item is dropped then.
                if (at < item.key.offset) break;
                // The newest generation's sum stays.
                if (inWanted(at)) m_state.olderSums.try_emplace(at, item.data.u32le(i * 4));
            }
        }
        return true;
    });
}

// Reads the root trees named by the superblock's backup slots and compares their subvolumes with
// the current ones: an inode that is no longer live becomes a deleted entry. No older chunk tree
// is read, so addresses are resolved with the current chunks in m_state.
void Analyser::recoverOlderGenerations(const Superblock& sb) {
    // Newest first: a file an older tree names once more adds nothing.
    std::vector<BackupRoot> older;
    // Leaves out empty slots, the slot of the current root and anything not older than the
    // superblock.
    for (const BackupRoot& b : sb.backups)
        if (b.treeRoot != 0 && b.treeRoot != sb.root && b.treeRootGeneration < sb.generation) older.push_back(b);
    std::sort(older.begin(), older.end(),
              [](const BackupRoot& a, const BackupRoot& b) { return a.treeRootGeneration > b.treeRootGeneration; });
    size_t found = 0;
    // Shared by the backups, so a subvolume tree that did not change between two of them is read
    // once.
    std::set<uint64_t> walked;  // tree roots already read
    for (const BackupRoot& b : older) {
        if (Cancelled()) return;
        // Blocks of older generations may have been overwritten since: they fail their tests
        // quietly, as expected, and what they held is not used.
        BlockReader quiet(m_device, m_state, m_ctx.partition->start, nullptr);
        // A tree holds no block newer than its root, so a block with a later generation was
        // written after this tree.
        quiet.setMaxGeneration(b.treeRootGeneration);
        std::map<uint64_t, RootItem> roots;
        RootItem sums;
        WalkLeaves(quiet, b.treeRoot, b.treeRootLevel, [&](const Node& node, const std::vector<uint8_t>&, uint64_t) {
            for (const LeafItem& item : node.items)
                if (item.key.type == kRootItem && IsSubvolumeId(item.key.objectId)) {
                    RootItem r;
                    // A subvolume without references was already being removed at that time and is
                    // not looked into.
                    if (ParseRootItem(item.data, r) && r.refs != 0) roots[item.key.objectId] = r;
                } else if (item.key.type == kRootItem && item.key.objectId == kCsumTreeId) {
                    if (!ParseRootItem(item.data, sums)) sums = RootItem{};
                }
            return true;
        });
        // Files stored from here on belong to this generation; readOlderSums starts at this
        // number.
        const size_t firstFile = m_state.files.size();
        for (const auto& [id, root] : roots) {
            if (Cancelled()) return;
            // Btrfs writes a changed block to a new place, and with it each block up to the root.
            // The same root address therefore means the same tree, with nothing to recover.
            auto current = m_roots.find(id);
            if (current != m_roots.end() && current->second.bytenr == root.bytenr) continue;  // unchanged
            // A subvolume not read from the current trees has no root folder to hang recovered
            // entries under, so it is passed over.
            if (!walked.insert(root.bytenr).second || !m_dirs.contains(id)) continue;
            Collected old;
            // With the current tree's blocks skipped, only the parts that changed since are read.
            // An inode kept in a shared block may thus be absent from old, which is no sign of
            // loss.
            collect(quiet, id, root, old, &m_blocks[id]);
            auto& live = m_live[id];
            std::vector<uint64_t> order;
            for (const auto& [ino, info] : old.inodes)
                if (info.haveItem && !info.names.empty()) order.push_back(ino);
            std::sort(order.begin(), order.end());
            for (uint64_t ino : order) {
                const InodeInfo& info = old.inodes.at(ino);
                // An inode number alone does not identify a file. If inode 300 is live with
                // generation 12, an older record with 12 is the same file and is skipped, while
                // one with 7 is an earlier file and is recovered.
                if (auto l = live.find(ino); l != live.end() && l->second == info.item.generation) continue;
                // Given back by a newer generation already, or made by deletedFolder as the parent
                // of an entry handled before.
                if (m_recovered.contains({id, ino})) continue;
                const uint32_t type = info.item.mode & kModeTypeMask;
                if (type == kModeDir) {
                    // The call makes the folder's entry and marks it recovered; the returned
                    // pointer is not needed here.
                    deletedFolder(id, ino, old);
                    ++found;
                    continue;
                }
                if (type != kModeFile && type != kModeSymlink) continue;
                // Marked before the names are placed, so that an older generation does not add the
                // file again.
                m_recovered.insert({id, ino});
                const uint32_t extents = keepExtents(info);
                for (const Name& n : info.names) {
                    BtrfsEntry e;
                    fill(e, info, id, ino);
                    e.kind = static_cast<uint8_t>(EntryKind::DeletedFile);
                    e.source = static_cast<uint8_t>(DeletedSource::OlderGeneration);
                    e.extents = extents;
                    e.name = n.name;
                    e.linkState = kLinked;
                    BtrfsEntry* made = newEntry(std::move(e));
                    // Queued under the same index it had then, so a deleted file shows near its
                    // former neighbours.
                    m_ordered[deletedFolder(id, n.parent, old)].emplace_back(n.index, made);
                }
                ++found;
            }
        }
        // Done after the subvolumes, once the extents of this generation are known; without new
        // files there is nothing to look up.
        if (sums.bytenr != 0 && m_state.files.size() > firstFile) readOlderSums(quiet, sums, firstFile);
    }
    if (found != 0)
        SendLog(m_ctx.log, "info",
                fmt::format("Btrfs: {} deleted file(s) and folder(s) found in older generations", found), 0);
}

// Hangs each subvolume's root folder into the folder its back reference names. It must run after
// the subvolumes are read, because a parent can have a higher id than its child and its folders
// have to be in m_dirs.
void Analyser::linkSubvolumes() {
    for (const auto& [id, top] : m_subvolumeRoots) {
        if (id == kFsTreeId) continue;
        auto b = m_backrefs.find(id);
        // Nothing tells where it belongs, not even its name, so it is shown by its id under Extra
        // Found Files.
        if (b == m_backrefs.end()) {
            top->name = fmt::format("subvolume{}", id);
            top->linkState = kLinked;
            extra()->children.push_back(top);
            continue;
        }
        top->name = b->second.name;
        top->linkState = kLinked;
        auto parentDirs = m_dirs.find(b->second.parent);
        BtrfsEntry* holder = nullptr;
        if (parentDirs != m_dirs.end())
            if (auto d = parentDirs->second.find(b->second.dir); d != parentDirs->second.end()) holder = d->second;
        if (holder) m_ordered[holder].emplace_back(b->second.index, top);
        else extra()->children.push_back(top);
    }
    // A folder that names a subvolume it does not hold (a snapshot taken of a folder with a
    // subvolume inside) shows it as an empty folder, as the kernel does.
    for (const auto& [id, links] : m_links) {
        auto dirs = m_dirs.find(id);
        if (dirs == m_dirs.end()) continue;
        for (const SubvolumeLink& l : links) {
            // Such a link was served by the loop above, which put the real subvolume in this very
            // folder; an empty one beside it would show the name twice. A subvolume that was not
            // read still gets the empty folder.
            auto b = m_backrefs.find(l.subvolume);
            if (b != m_backrefs.end() && b->second.parent == id && b->second.dir == l.dir &&
                m_subvolumeRoots.contains(l.subvolume))
                continue;
            auto d = dirs->second.find(l.dir);
            if (d == dirs->second.end()) continue;
            BtrfsEntry e;
            e.kind = static_cast<uint8_t>(EntryKind::Dir);
            e.name = l.name;
            // It has no inode of its own: the folder holding it lends its times.
            e.mtime = d->second->mtime;
            e.mtimeNs = d->second->mtimeNs;
            e.ctime = d->second->ctime;
            e.ctimeNs = d->second->ctimeNs;
            e.subvolume = l.subvolume;
            e.inode = kRootDirInode;
            e.linkState = kLinked;
            m_ordered[d->second].emplace_back(l.index, newEntry(std::move(e)));
        }
    }
}

// Returns false only when no superblock or no system chunk array can be used. Lost tree blocks, a
// missing top-level subvolume or a cancel still return true, with what was found by then in
// m_state.
bool Analyser::run() {
    Superblock sb;
    if (!readSuperblock(sb)) return false;
    m_state.sectorSize = sb.sectorSize;
    m_state.nodeSize = sb.nodeSize;
    m_state.deviceId = sb.deviceId;
    m_state.csumType = sb.csumType;
    // Tree block headers carry the metadata UUID, which differs from the visible UUID of a file
    // system whose UUID was changed afterwards.
    m_state.fsid = sb.metadataUuid;
    if (sb.csumType != kCsumCrc32c)
        SendLog(m_ctx.log, "warning",
                fmt::format("Btrfs: checksums of kind {} are not verified; tree blocks are checked by their headers",
                            sb.csumType),
                kWarning);
    if (sb.deviceCount > 1)
        SendLog(m_ctx.log, "warning",
                fmt::format("Btrfs: the file system spans {} devices; only the pieces on this one are read",
                            sb.deviceCount),
                kWarning);
    // The chunk tree maps logical addresses to the device but is itself stored at logical
    // addresses. The superblock's small array breaks this circle by describing the system chunks
    // directly.
    std::vector<Chunk> system;
    if (!ParseSysChunkArray(Bytes(sb.sysChunkArray.data(), sb.sysChunkArray.size()), system) || system.empty()) {
        SendLog(m_ctx.log, "error", "Btrfs: the superblock's system chunk array is damaged", kError);
        return false;
    }
    for (const Chunk& c : system) m_state.chunks[c.logical] = ToStateChunk(c);

    readChunkTree(sb);
    if (Cancelled()) return true;
    readRootTree(sb);
    if (Cancelled()) return true;

    // The top-level subvolume goes first and is read whatever its reference count says. The others
    // follow by id; one without references is deleted and waits for the kernel to clean it up.
    std::vector<uint64_t> ids;
    if (m_roots.contains(kFsTreeId)) ids.push_back(kFsTreeId);
    for (const auto& [id, r] : m_roots)
        if (id != kFsTreeId && r.refs != 0) ids.push_back(id);
    SetProgressRange(m_ctx.progress, static_cast<uint32_t>(ids.size()));
    if (!m_roots.contains(kFsTreeId)) {
        SendLog(m_ctx.log, "error", "Btrfs: the top-level subvolume is not in the root tree", kError);
        // A bare root folder stands in, so other subvolumes can still be shown.
        BtrfsEntry root;
        root.kind = static_cast<uint8_t>(EntryKind::Dir);
        root.inode = kRootDirInode;
        root.subvolume = kFsTreeId;
        m_subvolumeRoots[kFsTreeId] = newEntry(std::move(root));
    }
    uint32_t done = 0;
    std::set<uint64_t> treeRoots;
    for (uint64_t id : ids) {
        if (Cancelled()) break;
        // Every subvolume and snapshot has its own root block; one claimed twice is damage,
        // and walking it again would only repeat the first one.
        if (!treeRoots.insert(m_roots[id].bytenr).second) {
            SendLog(m_ctx.log, "error",
                    fmt::format("Btrfs: subvolume {} names the root block of another subvolume; it is not read", id),
                    kError);
            continue;
        }
        readSubvolume(id, m_roots[id]);
        SetProgressPos(m_ctx.progress, ++done);
    }
    linkSubvolumes();
    // Comes after the current subvolumes are done, as it needs their live inodes, folders and
    // blocks. After a cancel those are incomplete, and files still present would pass for deleted
    // ones.
    if (m_ctx.sourceEnabled(DeletedSource::OlderGeneration) && !Cancelled()) recoverOlderGenerations(sb);
    for (auto& [folder, children] : m_ordered) {
        // A deleted file with index 5 lands between live entries 4 and 6. At equal indexes the
        // stable sort keeps the order of queueing, which puts current entries before recovered
        // ones.
        std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& c : children) folder->children.push_back(c.second);
    }
    BtrfsEntry& root = *m_subvolumeRoots[kFsTreeId];
    // linkSubvolumes passes over the top-level subvolume, so its folder gets its name and link
    // state here.
    root.name = kRootName;
    root.linkState = kLinked;
    if (m_badExtents != 0)
        SendLog(m_ctx.log, "error",
                fmt::format("Btrfs: {} file extent(s) with impossible sizes were not used", m_badExtents), kError);
    // Covers the current trees only. Blocks of older generations are read by separate readers,
    // whose failures are expected and not reported.
    if (m_reader.badBlocks() != 0)
        SendLog(m_ctx.log, "error",
                fmt::format("Btrfs: {} tree block(s) could not be used; what they held is missing", m_reader.badBlocks()),
                kError);
    return true;
}

}  // namespace

// Clears the results of an earlier analysis before anything can fail, so a false return does not
// leave old entries behind. The partition must be checked before the Analyser is built, since its
// constructor already reads the partition start.
bool AnalyseBtrfs(AnalysisContext& ctx, DeviceHandle& device) {
    ctx.btrfs.clear();
    ctx.visitedBlocks.clear();
    if (!ctx.partition || !ctx.device) return false;
    Analyser analyser(ctx, device);
    return analyser.run();
}

}  // namespace quendra
