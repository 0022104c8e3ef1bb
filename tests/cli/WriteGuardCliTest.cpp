// Every command that writes, given what it reads as its target under every spelling (the same
// path, a symbolic link, a hard link, "./" and "../" in the name, a read-only loop device of the
// image, a RAID member), is refused with exit 1 and leaves the source byte for byte as it was;
// and a file system mounted from the source is refused for carve --out and --save-scan unless
// the same device is allowed.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fs/ExtImage.h"
#include "support/RaidStriper.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A read-only loop device over an image, detached at the end.
struct Loop {
    std::string device;
    explicit Loop(const fsys::path& image, bool readOnly = true) {
        std::vector<std::string> argv = {"losetup", "-f", "--show"};
        if (readOnly) argv.push_back("-r");
        argv.push_back(image.string());
        RunResult r = test::Run(argv);
        if (r.status == 0) device = r.out.substr(0, r.out.find('\n'));
    }
    ~Loop() {
        if (!device.empty()) test::Run({"losetup", "-d", device});
    }
};

struct Mount {
    fsys::path point;
    ~Mount() {
        if (!point.empty()) ::umount2(point.c_str(), MNT_DETACH);
    }
};

class WriteGuardCli : public ::testing::Test {
protected:
    void SetUp() override {
        fsys::create_directories(m_dir / "src");
        fsys::create_directories(m_dir / "d");
        WriteFileBytes(m_dir / "src" / "a.txt", "recover me");
        WriteFileBytes(m_dir / "src" / "b.bin", std::string(300000, 'b'));
        ASSERT_TRUE(MakeExtImage(image(), m_dir / "src", {"-t", "ext4"}, 8192));
    }
    fsys::path image() const { return m_dir / "s.img"; }
    TempDir m_dir;
};

// The writing commands, each with the device options in place of "DEV" and the target in
// place of "T". Those that take a folder refuse a target that is a file or device as well.
struct Writer {
    const char* name;
    std::vector<std::string> argv;
};
const Writer kWriters[] = {
    {"backup", {"backup", "DEV", "--start", "0", "--size", "1M", "--to", "T", "--dest-start", "4M"}},
    {"backup --new", {"backup", "DEV", "--start", "0", "--size", "1M", "--to", "T", "--new"}},
    {"freespace", {"freespace", "DEV", "-p", "0", "--out", "T"}},
    {"quickscan --save-scan", {"quickscan", "DEV", "--save-scan", "T"}},
    {"scan --save-scan", {"scan", "DEV", "-p", "0", "--save-scan", "T"}},
    {"carve --out", {"carve", "DEV", "--types", "JPG", "--out", "T"}},
    {"save --out", {"save", "DEV", "-p", "0", "--out", "T"}},
};

std::vector<std::string> Command(const Writer& w, const std::vector<std::string>& device, const std::string& target) {
    std::vector<std::string> argv = {QuendraCli()};
    for (const std::string& a : w.argv) {
        if (a == "DEV") argv.insert(argv.end(), device.begin(), device.end());
        else argv.push_back(a == "T" ? target : a);
    }
    return argv;
}

void ExpectRefused(const std::vector<std::string>& argv, const std::vector<fsys::path>& sources,
                   const std::string& target) {
    std::vector<std::string> before;
    for (const auto& s : sources) before.push_back(Sha256(s));
    RunResult r = test::Run(argv);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "error: ")) << r.err;
    EXPECT_TRUE(Has(r.err, target)) << "the refusal names the target\n" << r.err;
    EXPECT_FALSE(Has(r.err, "completed")) << r.err;
    for (size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(Sha256(sources[i]), before[i]) << sources[i];
}

TEST_F(WriteGuardCli, NoCommandWritesOntoItsImageUnderAnyName) {
    if (::geteuid() != 0) FAIL() << "needs root: a loop device of the source image";
    fsys::create_symlink(image(), m_dir / "link.img");
    fsys::create_hard_link(image(), m_dir / "hard.img");
    Loop loop(image());
    ASSERT_FALSE(loop.device.empty());
    const std::string targets[] = {
        image().string(),
        (m_dir / "link.img").string(),
        (m_dir / "hard.img").string(),
        (m_dir.path() / "." / "s.img").string(),
        (m_dir / "d" / ".." / "s.img").string(),
        loop.device,
    };
    for (const Writer& w : kWriters)
        for (const std::string& t : targets) {
            SCOPED_TRACE(std::string(w.name) + " onto " + t);
            ExpectRefused(Command(w, {image().string()}, t), {image()}, t);
        }
    // Read through the loop device, the image behind it is refused the same way.
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(std::string(w.name) + " from the loop device");
        ExpectRefused(Command(w, {loop.device}, image().string()), {image()}, image().string());
    }
}

TEST_F(WriteGuardCli, NoCommandWritesOntoARaidMember) {
    std::vector<fsys::path> members = {m_dir / "m0.img", m_dir / "m1.img", m_dir / "m2.img"};
    StripeGeometry geometry;
    geometry.layout = StripeLayout::Raid5;
    geometry.members = 3;
    StripeImage(geometry, ReadFileBytes(image()), members);
    fsys::create_symlink(members[2], m_dir / "link2.img");
    const std::vector<std::string> raid = {"--raid-type", "5",      "--member", members[0].string(), "--member",
                                           members[1].string(), "--member", members[2].string()};
    if (::geteuid() != 0) FAIL() << "needs root: a loop device of a member";
    Loop loop(members[0]);
    ASSERT_FALSE(loop.device.empty());
    const std::string targets[] = {members[1].string(), (m_dir / "link2.img").string(), loop.device};
    for (const Writer& w : kWriters)
        for (const std::string& t : targets) {
            SCOPED_TRACE(std::string(w.name) + " onto " + t);
            ExpectRefused(Command(w, raid, t), members, t);
        }
    for (const std::string& t : targets) {
        SCOPED_TRACE(t);
        std::vector<std::string> grid = {QuendraCli(), "raid-grid", "--save", t};
        grid.insert(grid.end(), raid.begin(), raid.end());
        ExpectRefused(grid, members, t);
        ExpectRefused({QuendraCli(), "raid-detect", "--save", t, members[0].string(), members[1].string(),
                       members[2].string()},
                      members, t);
    }
    // The array itself is readable: the refusals are the guard's, not a broken source.
    RunResult ls = test::Run({QuendraCli(), "ls", "-p", "0", raid[0], raid[1], raid[2], raid[3], raid[4], raid[5],
                              raid[6], raid[7]});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_TRUE(Has(ls.out, "a.txt")) << ls.out;
}

// Carved files and scan information written into a file system mounted from the source (the
// image through its loop device, or that loop device read as a disk): refused unless allowed.
TEST_F(WriteGuardCli, OutputsIntoAFileSystemOfTheSourceNeedTheSameDeviceAllowed) {
    if (::geteuid() != 0) FAIL() << "needs root: mounts the image through a loop device";
    Loop loop(image(), false);
    ASSERT_FALSE(loop.device.empty());
    Mount mnt{m_dir / "mnt"};
    fsys::create_directory(mnt.point);
    ASSERT_EQ(::mount(loop.device.c_str(), mnt.point.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    for (const std::string& source : {image().string(), loop.device}) {
        SCOPED_TRACE(source);
        const fsys::path carved = mnt.point / "carved", info = mnt.point / "scan.qxscn";
        RunResult carve = test::Run({QuendraCli(), "carve", source, "--types", "JPG", "--out", carved.string()});
        EXPECT_EQ(carve.status, 1) << carve.err;
        EXPECT_TRUE(Has(carve.err, "error: Save file: " + carved.string() + " is on ")) << carve.err;
        EXPECT_TRUE(Has(carve.err, "--allow-same-device")) << carve.err;
        EXPECT_FALSE(Has(carve.err, "Scan FileType")) << "refused only after carving\n" << carve.err;
        EXPECT_FALSE(fsys::exists(carved));
        RunResult scan = test::Run({QuendraCli(), "quickscan", source, "--save-scan", info.string()});
        EXPECT_EQ(scan.status, 1) << scan.err;
        EXPECT_TRUE(Has(scan.err, "error: Save scan information: " + info.string() + " is on ")) << scan.err;
        EXPECT_FALSE(fsys::exists(info));

        carve = test::Run(
            {QuendraCli(), "carve", source, "--types", "JPG", "--out", carved.string(), "--allow-same-device"});
        EXPECT_EQ(carve.status, 0) << carve.err;
        EXPECT_TRUE(fsys::is_directory(carved));
        scan = test::Run({QuendraCli(), "quickscan", source, "--save-scan", info.string(), "--allow-same-device"});
        EXPECT_EQ(scan.status, 0) << scan.err;
        EXPECT_TRUE(fsys::exists(info));
        fsys::remove_all(carved);
        fsys::remove(info);
    }
    // The loop device itself is never a way past: allowed or not, it is the source.
    RunResult onto = test::Run({QuendraCli(), "quickscan", image().string(), "--save-scan", loop.device,
                                "--allow-same-device"});
    EXPECT_EQ(onto.status, 1) << onto.err;
    EXPECT_TRUE(Has(onto.err, loop.device + " holds ")) << onto.err;
}

}  // namespace
}  // namespace quendra::test
