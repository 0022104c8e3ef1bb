/*
 * Builds disk images holding real file systems at known sectors, each as a pair: one with its
 * partition table and a copy whose table has been zeroed. A shared workshop makes every file
 * system image once, and the layout code copies those images onto a blank disk, writes the table,
 * duplicates the result and wipes the duplicate. Both disks are built on first request and then
 * kept, and their files live in the workshop's temporary directory. A failed tool run yields a
 * disk without paths or entries, so callers have to check for that.
 */
#include "scan/QuickScanDisk.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <memory>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace quendra::test {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSector = 512;

// With -e the shell stops at the first failing command, so a failure early in a multi-line script
// is not hidden by a later success.
bool Sh(const std::string& script) {
    // mkfs.xfs refuses small file systems unless it believes it runs under its own test suite.
    return MustRun({"sh", "-ec", script}, {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
}

// The path itself must not contain a single quote, which would end the quoting early.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// One file system image, made into its own file and later copied onto the disks.
struct Made {
    // start stays 0 here; Place sets it in its own copy.
    PlacedFs fs;
    fs::path image;
};

// Images are made on first use: a process that only needs the MBR disk makes three.
struct Workshop {
    TempDir dir;
    fs::path source;
    // Held by pointer so that the references handed out by ext, xfs and reiser stay valid while
    // the vector grows.
    std::vector<std::unique_ptr<Made>> made;
    // Once false it stays false: later commands are skipped by the short circuit, and Place
    // returns an empty disk.
    bool ok = true;

    Workshop() {
        source = dir / "src";
        fs::create_directories(source / "docs");
        WriteFileBytes(source / "hello.txt", "hello from a lost partition\n");
        WriteFileBytes(source / "docs" / "readme.md", std::string(5000, 'r'));
    }

    // The size is not part of the lookup key, so a second request for the same type and block size
    // gets the first image whatever mib says. Both disks therefore have to ask for equal sizes, as
    // they do with 40 MiB for ext4 with 1 KiB blocks.
    const Made& ext(const std::string& type, uint32_t block, uint64_t mib) {
        std::string what = fmt::format("{} {} KiB blocks", type, block / 1024);
        if (const Made* m = find(what)) return *m;
        fs::path image = dir / fmt::format("{}-{}k.img", type, block / 1024);
        // The k suffix makes the size KiB; a bare number would be counted in blocks of the size
        // given with -b.
        ok = ok && Sh(fmt::format("mke2fs -q -F -t {} -b {} -L {} -d {} {} {}k", type, block, type, Q(source),
                                  Q(image), mib * 1024));
        std::string name = "E" + type.substr(1);
        return add({{what, name, 0, mib * kMiB, block, "Root/hello.txt"}, image});
    }

    const Made& xfs(bool v5, uint32_t sector) {
        std::string what = fmt::format("XFS v{} {}-byte sectors", v5 ? 5 : 4, sector);
        if (const Made* m = find(what)) return *m;
        fs::path image = dir / fmt::format("xfs-v{}-{}.img", v5 ? 5 : 4, sector);
        fs::path proto = image.string() + ".proto";
        // In this mkfs.xfs prototype the first $ closes docs and the second closes the root
        // directory. Fields are split at white space, so the source paths must contain none.
        WriteFileBytes(proto, fmt::format("/dev/null\n0 0\nd--755 0 0\nhello.txt ---644 0 0 {}\n"
                                          "docs d--755 0 0\nreadme.md ---644 0 0 {}\n$\n$\n",
                                          (source / "hello.txt").string(), (source / "docs" / "readme.md").string()));
        ok = ok && Sh(fmt::format("truncate -s 32M {0}; mkfs.xfs -q -f -m crc={1} -s size={2} -p {3} {0} 2>/dev/null",
                                  Q(image), v5 ? 1 : 0, sector, Q(proto)));
        return add({{what, "Xfs", 0, 32 * kMiB, 4096, "Root/hello.txt"}, image});
    }

    const Made& reiser() {
        std::string what = "ReiserFS 3.6 (committed image)";
        if (const Made* m = find(what)) return *m;
        fs::path image = dir / "reiser36.img";
        ok = ok && Sh(fmt::format("zstd -q -d -f {} -o {}",
                                  Q(SourceDir() / "tests/fixtures/reiserfs/reiser36-small.img.zst"), Q(image)));
        // The size is stated, not measured, and the partition's end is computed from it, so it has
        // to match the unpacked fixture.
        return add({{what, "ReiserFs", 0, 32 * kMiB, 4096, "Root/hello.txt"}, image});
    }

private:
    const Made* find(const std::string& what) const {
        for (const auto& m : made)
            if (m->fs.what == what) return m.get();
        return nullptr;
    }
    const Made& add(Made m) {
        made.push_back(std::make_unique<Made>(std::move(m)));
        return *made.back();
    }
};

Workshop& Shop() {
    static Workshop shop;
    return shop;
}

// Copies each image to its start sector (holes stay holes) and writes the table with script.
QuickScanDisk Place(const std::string& name, const std::vector<std::pair<const Made*, uint64_t>>& layout,
                    uint64_t diskBytes, const std::string& tableScript, const std::string& wipeScript) {
    Workshop& w = Shop();
    QuickScanDisk disk;
    if (!w.ok) return disk;
    fs::path intact = w.dir / (name + ".img"), wiped = w.dir / (name + "-wiped.img");
    std::string script = fmt::format("truncate -s {} {}\n", diskBytes, Q(intact));
    for (auto [m, sector] : layout) {
        // seek_bytes lets bs stay at 1 MiB while the target is any sector: sector 63 becomes byte
        // 32256. notrunc keeps the disk's full length and the images already placed.
        script += fmt::format("dd if={} of={} bs=1M seek={} oflag=seek_bytes conv=sparse,notrunc status=none\n",
                              Q(m->image), Q(intact), sector * kSector);
        // A copy, because the same image may sit at another sector on the other disk.
        PlacedFs placed = m->fs;
        placed.start = sector * kSector;
        disk.fs.push_back(placed);
    }
    script += fmt::format(fmt::runtime(tableScript), Q(intact));
    // Copied only after the table is written, so the two disks differ in nothing but the wiped
    // ranges.
    script += fmt::format("\ncp --sparse=always {} {}\n", Q(intact), Q(wiped));
    script += fmt::format(fmt::runtime(wipeScript), Q(wiped));
    if (!Sh(script)) return {};
    disk.intact = intact;
    disk.wiped = wiped;
    return disk;
}

}  // namespace

const QuickScanDisk& GptQuickScanDisk() {
    static const QuickScanDisk disk = [] {
        Workshop& w = Shop();
        std::vector<const Made*> all;
        for (uint32_t block : {1024u, 4096u})
            for (const char* type : {"ext2", "ext3", "ext4"})
                // ext4 gets several groups, so that it has backup superblocks.
                all.push_back(&w.ext(type, block, std::string(type) != "ext4" ? 24 : block == 1024 ? 40 : 136));
        for (bool v5 : {false, true})
            for (uint32_t sectorSize : {512u, 4096u}) all.push_back(&w.xfs(v5, sectorSize));
        all.push_back(&w.reiser());
        std::vector<std::pair<const Made*, uint64_t>> layout;
        uint64_t sector = 2048;
        // Alignment of 1 keeps sgdisk from moving the ReiserFS partition off its odd sector.
        std::string table = "sgdisk -o -a 1";
        int number = 1;
        for (const Made* mp : all) {
            const Made& m = *mp;
            // The ReiserFS image goes to an odd sector, as an old or hand-made table may put it.
            if (m.fs.fileSystem == "ReiserFs") sector += 7;
            layout.emplace_back(&m, sector);
            uint64_t sectors = m.fs.size / kSector;
            table += fmt::format(" -n {}:{}:{}", number++, sector, sector + sectors - 1);
            // Rounds up to the next multiple of 2048 past the end, leaving a gap even when the end
            // is aligned: 24 MiB at sector 2048 ends before 51200, and the next image starts at
            // 53248.
            sector = (sector + sectors + 2048) / 2048 * 2048;
        }
        uint64_t bytes = (sector + 2048) * kSector;
        // The primary GPT (sectors 0 to 33) and its backup (the last 33 sectors) both go.
        std::string wipe = fmt::format("dd if=/dev/zero of={{0}} bs=512 count=34 conv=notrunc status=none\n"
                                       "dd if=/dev/zero of={{0}} bs=512 seek={} count=33 conv=notrunc status=none\n",
                                       bytes / kSector - 33);
        return Place("gpt", layout, bytes, table + " {0} >/dev/null 2>&1", wipe);
    }();
    return disk;
}

const QuickScanDisk& MbrQuickScanDisk() {
    static const QuickScanDisk disk = [] {
        Workshop& w = Shop();
        const Made& a = w.ext("ext4", 1024, 40);
        const Made& b = w.xfs(true, 512);
        const Made& c = w.ext("ext3", 4096, 24);
        // The first partition at sector 63, where old tools put it.
        uint64_t s1 = 63, s2 = 2048 + a.fs.size / kSector + 2048, s3 = s2 + b.fs.size / kSector + 4096;
        // With images of 40, 32 and 24 MiB the starts are 63, 86016 and 155648, and the disk has
        // 206848 sectors.
        uint64_t bytes = (s3 + c.fs.size / kSector + 2048) * kSector;
        // The doubled braces survive this format call as {0}, which Place then fills with the
        // disk's path.
        std::string table = fmt::format(
            "printf 'label: dos\\nstart={}, size={}, type=83\\nstart={}, size={}, type=83\\nstart={}, size={}, "
            "type=83\\n' | sfdisk -q {{0}} >/dev/null",
            s1, a.fs.size / kSector, s2, b.fs.size / kSector, s3, c.fs.size / kSector);
        return Place("mbr", {{&a, s1}, {&b, s2}, {&c, s3}}, bytes, table,
                     "dd if=/dev/zero of={0} bs=512 count=1 conv=notrunc status=none\n");
    }();
    return disk;
}

// Ranges are byte offsets and byte counts. Each count must be above 0, since it becomes dd's block
// size, and name must differ from the image's own stem, or cp would be given one file twice.
fs::path DamagedCopy(const fs::path& image, const std::string& name,
                     const std::vector<std::pair<uint64_t, uint64_t>>& zeroRanges) {
    fs::path out = image.parent_path() / (name + ".img");
    std::string script = fmt::format("cp --sparse=always {} {}\n", Q(image), Q(out));
    for (auto [offset, count] : zeroRanges)
        script += fmt::format("dd if=/dev/zero of={} bs={} seek={} count=1 oflag=seek_bytes conv=notrunc status=none\n",
                              Q(out), count, offset);
    EXPECT_TRUE(Sh(script));
    return out;
}

}  // namespace quendra::test
