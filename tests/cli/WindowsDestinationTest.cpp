// quendra save onto the Windows family's volumes as an operator meets them on a USB stick:
// exFAT and FAT through FUSE drivers, NTFS through ntfs-3g refusing what Windows cannot take,
// and the kernel's own drivers where this kernel has them. Every file comes back, under a name
// the volume stores, and nothing is overwritten.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "fs/DestinationNames.h"
#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Loop {
    std::string device;
    explicit Loop(const fsys::path& image) {
        RunResult r = test::Run({"losetup", "-f", "--show", image.string()});
        if (r.status == 0) device = r.out.substr(0, r.out.find('\n'));
    }
    ~Loop() {
        if (!device.empty()) test::Run({"losetup", "-d", device});
    }
};

struct Mounted {
    fsys::path point;
    bool mounted = false;
    ~Mounted() {
        if (mounted && ::umount2(point.c_str(), 0) != 0) ::umount2(point.c_str(), MNT_DETACH);
    }
};

// Names Windows refuses, names that become equal once repaired, and one folder twice by case.
struct Source {
    std::map<std::string, std::string> files;  // path below Root -> content
};

Source MakeSource(const fsys::path& dir) {
    Source s;
    auto add = [&](const std::string& path, const std::string& content) {
        fsys::create_directories((dir / path).parent_path());
        WriteFileBytes(dir / path, content);
        s.files[path] = content;
    };
    add("a:b.txt", "colon");
    add("a#b.txt", "hash already");
    add("q?*<>|\".txt", "reserved characters");
    add("back\\slash", "backslash");
    add("trail.", "trailing dot");
    add("trail ", "trailing blank");
    add("CON", "device name");
    add("con.txt", "device name with extension");
    add("dir:x/inner?.txt", "inside a repaired folder");
    add("Photos/one.jpg", "upper one");
    add("photos/one.jpg", "lower one");
    add("photos/two.jpg", "lower two");
    fsys::create_symlink("a:b.txt", dir / "link");
    return s;
}

class WindowsDestination : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) FAIL() << "needs root: mounts volumes through loop devices";
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "mkntfs", "ntfs-3g", "mkfs.vfat", "fusefat", "setpriv"})
            ASSERT_TRUE(RequireTool(tool));
        m_source = MakeSource(m_dir / "src");
        ASSERT_TRUE(MakeExtImage(image(), m_dir / "src", {"-t", "ext4"}, 4096));
    }
    fsys::path image() const { return m_dir / "s.img"; }

    // An empty volume image of the given tool's making.
    fsys::path volume(const std::string& name, const std::vector<std::string>& mkfs) {
        fsys::path img = m_dir / name;
        WriteFileBytes(img, "");
        fsys::resize_file(img, 32 << 20);
        std::vector<std::string> argv = mkfs;
        argv.push_back(img.string());
        EXPECT_TRUE(MustRun(argv));
        return img;
    }

    RunResult save(const fsys::path& out, const std::vector<std::string>& extra = {}, bool asNobody = false) {
        std::vector<std::string> argv;
        if (asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.insert(argv.end(), {QuendraCli(), "save", image().string(), "-p", "0", "--out", out.string()});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::Run(argv);
    }

    // Every source file once in out/Root, by content, under a name the Windows family stores;
    // the names that needed no repair kept exactly.
    void expectEverythingBack(const fsys::path& out, const RunResult& run, bool linkAsFile) {
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::vector<std::string>> byContent;
        for (const auto& e : fsys::recursive_directory_iterator(out / "Root")) {
            const std::string rel = fsys::relative(e.path(), out / "Root").string();
            EXPECT_EQ(RepairWindowsName(e.path().filename().string()), e.path().filename().string()) << rel;
            if (e.is_regular_file() && !e.is_symlink()) byContent[ReadFileBytes(e.path())].push_back(rel);
        }
        for (const auto& [path, content] : m_source.files) {
            SCOPED_TRACE(path);
            ASSERT_EQ(byContent[content].size(), 1u);
            const std::string got = byContent[content][0];
            const std::string base = fsys::path(path).filename().string();
            if (RepairWindowsName(base) != base) {
                EXPECT_TRUE(Has(run.err, "Name repaired, saved as: " + (out / "Root" / got).string() + " (" + base + ")"))
                    << run.err;
            } else if (RepairWindowsName(path) == path && path != "a#b.txt" && path.find("hotos/") == std::string::npos) {
                EXPECT_EQ(got, path);  // nothing to repair and nothing it could meet
            }
        }
        // Repaired where needed, kept where not: these have one answer whatever the order.
        for (const auto& [name, content] : std::map<std::string, std::string>{{"q######.txt", "reserved characters"},
                                                                               {"back#slash", "backslash"},
                                                                               {"CON#", "device name"},
                                                                               {"con#.txt", "device name with extension"},
                                                                               {"dir#x/inner#.txt", "inside a repaired folder"}})
            EXPECT_EQ(ReadFileBytes(out / "Root" / name), content) << name;
        EXPECT_EQ(byContent["colon"].size() + byContent["hash already"].size(), 2u);
        if (linkAsFile) {
            EXPECT_EQ(ReadFileBytes(out / "Root/link"), "a:b.txt");
            EXPECT_TRUE(Has(run.err, "Links not supported here, saved as a file holding the target: " +
                                         (out / "Root/link").string()))
                << run.err;
        }
    }

    // "Photos" and "photos" are one folder on a case-insensitive volume: the three pictures
    // meet in it, the second one.jpg numbered.
    void expectMerged(const fsys::path& out) {
        std::vector<fsys::path> folders;
        for (const auto& e : fsys::directory_iterator(out / "Root"))
            if (e.is_directory() && (e.path().filename() == "Photos" || e.path().filename() == "photos"))
                folders.push_back(e.path());
        ASSERT_EQ(folders.size(), 1u);
        std::set<std::string> names;
        for (const auto& e : fsys::directory_iterator(folders[0])) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"one.jpg", "one#0.jpg", "two.jpg"}));
    }

    TempDir m_dir;
    Source m_source;
};

// exfat-fuse names no file system in the mount table; the volume's boot sector does. It refuses
// reserved characters with ENOENT and would keep trailing dots Windows cannot open.
TEST_F(WindowsDestination, ExfatThroughFuseGetsEveryFileUnderARepairedName) {
    fsys::path img = volume("x.img", {"mkfs.exfat"});
    Loop loop(img);
    ASSERT_FALSE(loop.device.empty());
    Mounted m{m_dir / "x"};
    fsys::create_directory(m.point);
    ASSERT_TRUE(MustRun({"mount.exfat-fuse", loop.device, m.point.string()}));
    m.mounted = true;
    EXPECT_EQ(DetectDestination(m.point).type, "exfat");
    RunResult run = save(m.point / "out");
    expectEverythingBack(m.point / "out", run, true);
    expectMerged(m.point / "out");
    // "trail." and "trail " both repair to "trail#": the one met second is numbered.
    EXPECT_EQ((std::set<std::string>{ReadFileBytes(m.point / "out/Root/trail#"), ReadFileBytes(m.point / "out/Root/trail##0")}),
              (std::set<std::string>{"trailing dot", "trailing blank"}));
    // A second save beside the first overwrites nothing.
    RunResult again = save(m.point / "out");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFileBytes(m.point / "out/Root/CON#"), "device name");
    EXPECT_EQ(ReadFileBytes(m.point / "out/Root/CON##0"), "device name");
}

// ntfs-3g with windows_names refuses : ? \ " and trailing dots with EINVAL. Root reads the
// volume's boot sector and repairs up front; an operator who cannot read it gets the same
// names by the refused creates being tried again.
TEST_F(WindowsDestination, NtfsRefusingWindowsNamesGetsTheSameNamesKnownOrNot) {
    fsys::path img = volume("n.img", {"mkntfs", "-F", "-q", "-Q"});
    fsys::permissions(img, fsys::perms::owner_read | fsys::perms::owner_write);
    Mounted m{m_dir / "n"};
    fsys::create_directory(m.point);
    ASSERT_TRUE(MustRun({"ntfs-3g", "-o", "windows_names,allow_other,umask=0", img.string(), m.point.string()}));
    m.mounted = true;
    EXPECT_EQ(DetectDestination(m.point).type, "ntfs");
    // NTFS keeps "Photos" and "photos" apart.
    RunResult known = save(m.point / "known");
    expectEverythingBack(m.point / "known", known, false);
    EXPECT_EQ(ReadFileBytes(m.point / "known/Root/photos/one.jpg"), "lower one");
    EXPECT_EQ(fsys::read_symlink(m.point / "known/Root/link"), "a:b.txt");

    // The operator's own copy of the source, readable by them; the volume is not.
    fsys::permissions(m_dir.path(), fsys::perms::others_read | fsys::perms::others_exec, fsys::perm_options::add);
    fsys::permissions(m_dir.path().parent_path(), fsys::perms::others_read | fsys::perms::others_exec,
                      fsys::perm_options::add);
    fsys::permissions(image(), fsys::perms::others_read, fsys::perm_options::add);
    RunResult tried = save(m.point / "tried", {}, true);
    expectEverythingBack(m.point / "tried", tried, false);
    auto names = [](const fsys::path& root) {
        std::set<std::string> all;
        for (const auto& e : fsys::recursive_directory_iterator(root)) all.insert(fsys::relative(e.path(), root));
        return all;
    };
    EXPECT_EQ(names(m.point / "tried"), names(m.point / "known"));
}

// A FUSE driver that names its file system (fuse.fusefat): FAT rules from the mount table; FAT
// holds no links, so the link comes back as a file holding its target.
TEST_F(WindowsDestination, FatNamedByItsFuseSubtype) {
    fsys::path img = volume("f.img", {"mkfs.vfat"});
    Loop loop(img);
    ASSERT_FALSE(loop.device.empty());
    Mounted m{m_dir / "f"};
    fsys::create_directory(m.point);
    ASSERT_TRUE(MustRun({"fusefat", "-o", "rw+", loop.device, m.point.string()}));
    m.mounted = true;
    EXPECT_EQ(DetectDestination(m.point).type, "vfat");
    RunResult run = save(m.point / "out");
    expectEverythingBack(m.point / "out", run, true);
    expectMerged(m.point / "out");
}

// The kernel's vfat and exFAT drivers say what they are in statfs; a kernel built without them
// cannot mount these volumes at all, which the skip says.
TEST_F(WindowsDestination, KernelDriversAreKnownByTheirType) {
    std::vector<std::string> missing;
    for (const auto& [type, mkfs] : std::map<std::string, std::string>{{"vfat", "mkfs.vfat"}, {"exfat", "mkfs.exfat"}}) {
        SCOPED_TRACE(type);
        fsys::path img = volume(type + ".img", {mkfs});
        Loop loop(img);
        ASSERT_FALSE(loop.device.empty());
        Mounted m{m_dir / ("k" + type)};
        fsys::create_directory(m.point);
        if (::mount(loop.device.c_str(), m.point.c_str(), type.c_str(), 0, nullptr) != 0) {
            ASSERT_EQ(errno, ENODEV) << std::strerror(errno);
            missing.push_back(type);
            continue;
        }
        m.mounted = true;
        EXPECT_EQ(DetectDestination(m.point).type, type);
        RunResult run = save(m.point / "out");
        expectEverythingBack(m.point / "out", run, true);
        expectMerged(m.point / "out");
    }
    if (!missing.empty()) GTEST_SKIP() << "this kernel has no driver for: " << missing[0] << (missing.size() > 1 ? ", " + missing[1] : "");
}

// The same tree onto a Linux folder keeps every name; --repair-names gives the Windows forms.
TEST_F(WindowsDestination, LinuxFolderKeepsNamesUnlessRepairIsAsked) {
    RunResult kept = save(m_dir / "kept");
    EXPECT_EQ(kept.status, 0) << kept.err;
    for (const auto& [path, content] : m_source.files) EXPECT_EQ(ReadFileBytes(m_dir / "kept/Root" / path), content) << path;
    EXPECT_FALSE(Has(kept.err, "Name repaired"));
    RunResult repaired = save(m_dir / "repaired", {"--repair-names"});
    expectEverythingBack(m_dir / "repaired", repaired, false);
    EXPECT_EQ(ReadFileBytes(m_dir / "repaired/Root/photos/one.jpg"), "lower one");
}

}  // namespace
}  // namespace quendra::test
