// Arrays striped in the test from real Ext4 and XFS images: quendra save with the RAID options
// gives back every file byte for byte, for every type and rotation of the form, with and
// without one member missing; md members are recognised by raid-detect and read with its values.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "fs/ExtImage.h"
#include "fs/XfsTestImage.h"
#include "support/RaidStriper.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

// A fixed seed gives the same bytes on every run, since the standard defines the output of
// mt19937. Each call fills one byte from the low eight bits.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    return data;
}

// One source folder, an Ext4 and an XFS image of it, made once for the suite.
struct Images {
    TempDir dir;
    fsys::path src, ext4, xfs;
    std::map<std::string, std::string> files;  // path under Root -> bytes
};
// Stays null until both images have been made, so each test that reads them asserts on it first.
// It is not freed once set, because a later suite uses the same images.
Images* g_images = nullptr;

class RaidSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RaidLayouts inherits this setup, so googletest runs it for that suite as well as for
        // RaidSave. The check lets the second suite reuse the images instead of making them again.
        if (g_images) return;
        auto* im = new Images;
        im->src = im->dir / "src";
        fsys::create_directories(im->src / "docs" / "deep");
        // The sizes cover an empty file, a single byte, one just over a 4096-byte block (5000),
        // and one of 3145728 bytes, which is 48 units of 64K and so spreads over all members of an
        // array.
        const std::pair<const char*, size_t> files[] = {
            {"empty.bin", 0},           {"one.txt", 1},         {"docs/a.txt", 5000},
            {"docs/deep/b.dat", 70000}, {"stripes.bin", 3 << 20}, {"docs/相册.txt", 777},
            {"odd.bin", 1234567},
        };
        // Each file gets its own seed, so the contents of one file saved under another's name
        // would not compare equal.
        uint32_t seed = 1;
        for (const auto& [name, size] : files) {
            std::string bytes = RandomBytes(size, seed++);
            WriteFileBytes(im->src / name, bytes);
            im->files[name] = bytes;
        }
        im->ext4 = im->dir / "ext4.img";
        im->xfs = im->dir / "xfs.img";
        // If either image cannot be made, g_images stays null and the tests fail at their own
        // assertion, not here.
        if (!MakeExtImage(im->ext4, im->src, {"-t", "ext4", "-b", "4096"}, 16384) ||
            !MakeXfsImage(im->xfs, im->src, {}, 20ull << 20)) {
            delete im;
            return;
        }
        g_images = im;
    }
};

// The geometry drives the striping in the test and the options tell the program how to read it
// back, so the two must describe the same array. A change to one needs the same change in the
// other.
struct Case {
    const char* name;
    StripeGeometry geometry;
    std::vector<std::string> options;  // the RAID options but the members
    int missing;                        // member marked missing in the second run, -1 for none
    bool xfs = false;
};
// Googletest finds this by argument lookup and prints the case name where it would otherwise dump
// the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RaidLayouts : public RaidSave, public ::testing::WithParamInterface<Case> {};

// Saves every file of the array and compares it with the source.
void SaveAndCompare(const std::vector<std::string>& deviceArgs, const fsys::path& out, const std::string& what) {
    std::vector<std::string> argv = {QuendraCli(), "save", "--utf8", "-p", "0", "--out", out.string()};
    argv.insert(argv.end(), deviceArgs.begin(), deviceArgs.end());
    // A failed ASSERT in this helper returns from the helper only. The calling test carries on, so
    // a second call still runs after a failed first one.
    RunResult save = test::Run(argv);
    ASSERT_EQ(save.status, 0) << what << "\n" << save.err;
    // The loop walks the source list, so a lost or changed file is caught, while an extra file in
    // the output is not noticed.
    for (const auto& [name, bytes] : g_images->files) {
        fsys::path saved = out / "Root" / name;
        ASSERT_TRUE(fsys::exists(saved)) << what << ": " << name << "\n" << save.err;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, which can be
        // megabytes of random bytes.
        EXPECT_TRUE(ReadFileBytes(saved) == bytes) << what << ": " << name << " differs";
    }
}

// Stripes one image over member files, saves through all of them, then saves again with one member
// named as missing. In the second run what that member held has to be worked out from the others.
TEST_P(RaidLayouts, EveryFileComesBackAlsoWithAMemberMissing) {
    ASSERT_NE(g_images, nullptr);
    const Case& c = GetParam();
    TempDir tmp;
    std::vector<fsys::path> members;
    for (int i = 0; i < c.geometry.members; ++i) members.push_back(tmp / std::string("m").append(std::to_string(i)));
    StripeImage(c.geometry, ReadFileBytes(c.xfs ? g_images->xfs : g_images->ext4), members);

    std::vector<std::string> args = c.options;
    // The order of the --member options gives each file its place in the array, so it follows the
    // order used for striping.
    for (const auto& m : members) args.insert(args.end(), {"--member", m.string()});
    SaveAndCompare(args, tmp / "all", "all members");

    // The raid0 case has -1 here: it holds no redundancy, so a lost member could not be rebuilt.
    if (c.missing < 0) return;
    // Start again from the bare options, since args already names every member.
    args = c.options;
    // The word "missing" holds the place of the lost member. For raid5_ls with member 1 lost the
    // list is m0, missing, m2, m3; dropping the entry would shift m2 and m3.
    for (int i = 0; i < c.geometry.members; ++i) args.insert(args.end(), {"--member", i == c.missing ? "missing" : members[i].string()});
    // The missing member is not there to be read at all.
    fsys::remove(members[c.missing]);
    // A separate output folder keeps files from the first run from passing for results of this
    // one.
    SaveAndCompare(args, tmp / "one-missing", "member " + std::to_string(c.missing) + " missing");
}

// Rotation numbers pair with the option names in the table below: 0 is ls, 1 la, 2 rs and 3 ra.
// Block and offset are in bytes, and hp matters for the Hp layout only.
StripeGeometry Geometry(StripeLayout layout, int rotation, int members, uint32_t block, uint64_t offset = 0, int hp = 0) {
    StripeGeometry s;
    s.layout = layout;
    s.rotation = rotation;
    s.members = members;
    s.block = block;
    s.offset = offset;
    s.hpRepeat = hp;
    return s;
}

// Sizes are bytes in the geometry and may carry a suffix in the options: 65536 is 64K and 1 << 20
// is 1M. raid6_ls gives no --rotation and xfs_raid5_rs no --block, so these two also rely on the
// program's defaults matching rotation 0 and 65536. The case name becomes part of the test name,
// so it must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RaidLayouts,
    ::testing::Values(
        Case{"raid0", Geometry(StripeLayout::Raid0, 0, 3, 65536), {"--raid-type", "0", "--block", "64K"}, -1},
        Case{"raid4_parity_missing", Geometry(StripeLayout::Raid4, 0, 4, 16384, 8192),
             {"--raid-type", "4", "--block", "16K", "--offset", "8192"}, 3},
        Case{"raid4_data_missing", Geometry(StripeLayout::Raid4, 0, 3, 4096), {"--raid-type", "4", "--block", "4096"}, 0},
        Case{"raid5_ls", Geometry(StripeLayout::Raid5, 0, 4, 65536, 1 << 20),
             {"--raid-type", "5", "--rotation", "ls", "--block", "64K", "--offset", "1M"}, 1},
        Case{"raid5_la", Geometry(StripeLayout::Raid5, 1, 4, 32768), {"--raid-type", "5", "--rotation", "la", "--block", "32K"}, 2},
        Case{"raid5_rs", Geometry(StripeLayout::Raid5, 2, 5, 8192), {"--raid-type", "5", "--rotation", "rs", "--block", "8K"}, 0},
        Case{"raid5_ra", Geometry(StripeLayout::Raid5, 3, 3, 512), {"--raid-type", "5", "--rotation", "ra", "--block", "512"}, 2},
        Case{"raid6_ls", Geometry(StripeLayout::Raid6, 0, 5, 65536), {"--raid-type", "6", "--block", "64K"}, 4},
        Case{"raid6_la", Geometry(StripeLayout::Raid6, 1, 4, 16384), {"--raid-type", "6", "--rotation", "la", "--block", "16K"}, 1},
        Case{"raid6_rs", Geometry(StripeLayout::Raid6, 2, 6, 4096), {"--raid-type", "6", "--rotation", "rs", "--block", "4K"}, 3},
        Case{"raid6_ra", Geometry(StripeLayout::Raid6, 3, 4, 65536), {"--raid-type", "6", "--rotation", "ra", "--block", "64K"}, 0},
        Case{"hp_ls", Geometry(StripeLayout::Hp, 0, 4, 8192, 0, 3),
             {"--raid-type", "hp", "--rotation", "ls", "--block", "8K", "--hp-repeat", "3"}, 2},
        Case{"hp_ra", Geometry(StripeLayout::Hp, 3, 3, 65536, 4096, 2),
             {"--raid-type", "hp", "--rotation", "ra", "--block", "64K", "--hp-repeat", "2", "--offset", "4096"}, 1},
        Case{"xfs_raid5_rs", Geometry(StripeLayout::Raid5, 2, 4, 65536), {"--raid-type", "5", "--rotation", "rs"}, 3, true},
        Case{"xfs_raid6_la", Geometry(StripeLayout::Raid6, 1, 5, 32768), {"--raid-type", "6", "--rotation", "la", "--block", "32K"}, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// md RAID6 (left-symmetric, 1.2 superblocks, 1 MiB data offset) and md RAID5 (0.90 at the end):
// raid-detect finds the array, orders the members by role, and its values read every file, the
// RAID6 one through the grid it saves because md places P and Q unlike the form's RAID6.
TEST_F(RaidSave, MdArraysAreDetectedAndReadWithTheDetectedValues) {
    ASSERT_NE(g_images, nullptr);
    struct MdCase {
        const char* name;
        StripeGeometry geometry;
        MdSpec md;
        bool v090;
        bool xfs;
        // True when the type, rotation, block and offset options can describe the array; false
        // when it has to be read through the saved grid file.
        bool matchesForm;
    };
    StripeGeometry raid6 = Geometry(StripeLayout::MdRaid6LeftSymmetric, 0, 5, 65536, 1 << 20);
    StripeGeometry raid5 = Geometry(StripeLayout::Raid5, 0, 4, 32768);
    raid5.tail = 192 << 10;  // the 0.90 superblock lives in the last 64..128 KiB
    MdSpec md6;
    // These values must agree with the geometry above: chunk equals block, raidDisks equals
    // members and dataOffset equals offset. Layout 2 is md's number for left-symmetric.
    md6.level = 6, md6.layout = 2, md6.chunkBytes = 65536, md6.raidDisks = 5, md6.dataOffset = 1 << 20;
    MdSpec md5;
    md5.level = 5, md5.layout = 2, md5.chunkBytes = 32768, md5.raidDisks = 4;
    const MdCase cases[] = {{"md 1.2 RAID6 holding XFS", raid6, md6, false, true, false},
                            {"md 0.90 RAID5 holding Ext4", raid5, md5, true, false, true}};
    for (const MdCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::vector<fsys::path> members;
        for (int i = 0; i < c.geometry.members; ++i) members.push_back(tmp / ("disk" + std::to_string(i)));
        MdSpec md = c.md;
        // Striping comes first because it creates the member files and returns the used size that
        // the superblocks then record.
        md.usedBytes = StripeImage(c.geometry, ReadFileBytes(c.xfs ? g_images->xfs : g_images->ext4), members);
        for (int i = 0; i < c.geometry.members; ++i)
            c.v090 ? WriteMd090Superblock(members[i], md, i) : WriteMd12Superblock(members[i], md, i);

        // Members named out of order, one of them absent: the roles put them back in place.
        const fsys::path qxd = tmp / "md.qxd";
        // Disks 2, 0 and 3 are given. For the five-member RAID6 the expected order is disk0,
        // missing, disk2, disk3, missing; the four-member RAID5 lacks only disk1.
        RunResult detect = test::Run({QuendraCli(), "raid-detect", "--json", "--save", qxd.string(), members[2].string(),
                                members[0].string(), members[3].string()});
        ASSERT_EQ(detect.status, 0) << detect.err << detect.out;
        auto doc = nlohmann::json::parse(detect.out);
        ASSERT_EQ(doc["arrays"].size(), 1u);
        const auto& array = doc["arrays"][0];
        EXPECT_EQ(array["level"], c.md.level);
        EXPECT_EQ(array["chunk"], c.md.chunkBytes);
        EXPECT_EQ(array["dataOffset"], c.md.dataOffset);
        EXPECT_EQ(array["matchesForm"], c.matchesForm);
        std::vector<std::string> order;
        for (const auto& m : array["members"]) order.push_back(m);
        ASSERT_EQ(order.size(), static_cast<size_t>(c.geometry.members));
        EXPECT_EQ(order[0], members[0].string());
        EXPECT_EQ(order[1], "missing");
        EXPECT_EQ(order[2], members[2].string());
        EXPECT_EQ(order[3], members[3].string());
        order[1] = members[1].string();
        // Only the RAID6 case has a fifth member, and it was not given to raid-detect either.
        if (c.geometry.members > 4) { EXPECT_EQ(order[4], "missing"); }

        std::vector<std::string> args;
        // The detected values go back in as options where they suffice; otherwise the file written
        // by --save supplies the whole layout.
        if (c.matchesForm) {
            args = {"--raid-type", array["type"], "--rotation", array["rotation"], "--block",
                    std::to_string(array["block"].get<uint64_t>()), "--offset",
                    std::to_string(array["offset"].get<uint64_t>())};
        } else {
            args = {"--raid-config", qxd.string()};
        }
        std::vector<std::string> all = args, degraded = args;
        for (size_t i = 0; i < order.size(); ++i) {
            // Members that detection reported as missing are put back by their index, so the first
            // list is complete and the second lacks member 1 alone.
            std::string path = order[i] == "missing" ? members[i].string() : order[i];
            all.insert(all.end(), {"--member", path});
            degraded.insert(degraded.end(), {"--member", i == 1 ? "missing" : path});
        }
        SaveAndCompare(all, tmp / "all", "all members");
        SaveAndCompare(degraded, tmp / "degraded", "member 1 missing");
    }
}

// md 1.2 RAID5 members whose files run on past what md uses, given out of role order, one of
// them stale (lower event count, its data overwritten): md's used size ends the array, the roles
// put the members in place, and the stale member is left out, each said in a warning.
TEST_F(RaidSave, MdMetadataOrdersMembersEndsTheArrayAndLeavesAStaleMemberOut) {
    ASSERT_NE(g_images, nullptr);
    TempDir tmp;
    StripeGeometry geometry = Geometry(StripeLayout::Raid5, 0, 4, 65536, 1 << 20);
    std::vector<fsys::path> members;
    for (int i = 0; i < 4; ++i) members.push_back(tmp / ("disk" + std::to_string(i)));
    MdSpec md;
    md.level = 5, md.layout = 2, md.chunkBytes = 65536, md.raidDisks = 4, md.dataOffset = 1 << 20;
    // The result is the number of bytes used on each member, which the superblocks and the size
    // check below both need.
    md.usedBytes = StripeImage(geometry, ReadFileBytes(g_images->ext4), members);
    for (int i = 0; i < 4; ++i) {
        std::string bytes = ReadFileBytes(members[i]);
        // Member 3's whole data area becomes noise of the same length. If the program read it, the
        // files would differ, so a clean comparison shows that its share came from the other
        // three.
        if (i == 3) bytes.replace(md.dataOffset, md.usedBytes, RandomBytes(md.usedBytes, 99));
        bytes += RandomBytes(1 << 20, 40 + i);  // beyond md's use
        WriteFileBytes(members[i], bytes);
        MdSpec own = md;
        // Each member gets its own copy of the spec, because only the event count differs between
        // them: 7 on member 3 and 10 on the rest.
        own.events = i == 3 ? 7 : 10;
        WriteMd12Superblock(members[i], own, i);
    }
    // The members are given as 1, 0, 3, 2, so taking them in command-line order would put every
    // one in the wrong place.
    const std::vector<std::string> raid = {"--raid-type", "5", "--rotation", "ls", "--block", "64K", "--offset", "1M",
                                           "--member", members[1].string(), "--member", members[0].string(),
                                           "--member", members[3].string(), "--member", members[2].string()};
    std::vector<std::string> argv = {QuendraCli(), "partitions", "--json"};
    argv.insert(argv.end(), raid.begin(), raid.end());
    RunResult r = test::Run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    // Four members less one for parity leave three times the used size. Sizing the array from the
    // file lengths would also count the extra 1 MiB at the end of each file.
    EXPECT_EQ(nlohmann::json::parse(r.out)["devices"][0]["size"], 3 * md.usedBytes);
    // The warning lists all four paths in role order, the stale one included, since its role is
    // still known.
    EXPECT_NE(r.err.find("not given in the order of their md roles; reading them as md orders them: " +
                         members[0].string() + ", " + members[1].string() + ", " + members[2].string() + ", " +
                         members[3].string()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(members[3].string() + " is a stale member (events 7, the others 10)"), std::string::npos) << r.err;
    SaveAndCompare(raid, tmp / "out", "md roles and a stale member");
}

TEST(RaidCli, ErrorsAndTheGridCommand) {
    TempDir tmp;
    // A megabyte of zeros is enough, as these runs are refused or never read a file system. The
    // same file stands for several members below.
    WriteFileBytes(tmp / "a", std::string(1 << 20, '\0'));
    const std::string a = (tmp / "a").string();
    struct Usage {
        std::vector<std::string> args;
        const char* message;
    };
    // Each command line has one thing wrong, and the text beside it must appear on stderr with
    // status 2. The --block and --hp-repeat cases give three members, enough for RAID5, so the
    // member count cannot be what is refused.
    const Usage usages[] = {
        {{"ls", "-p", "0", "--raid-type", "7", "--member", a}, "--raid-type 7"},
        {{"ls", "-p", "0", "--raid-type", "5", "--rotation", "up", "--member", a}, "--rotation up"},
        {{"ls", "-p", "0", "--raid-type", "5", "--block", "3000", "--member", a, "--member", a, "--member", a},
         "--block 3000"},
        {{"ls", "-p", "0", "--raid-type", "5", "--member", a, "--member", a}, "needs at least 3 members"},
        {{"ls", "-p", "0", "--raid-type", "5"}, "--member"},
        {{"ls", "-p", "0", "--raid-type", "5", "--hp-repeat", "4", "--member", a, "--member", a, "--member", a},
         "--hp-repeat applies"},
        {{"raid-grid", "--raid-type", "5"}, "--members"},
    };
    for (const auto& u : usages) {
        std::vector<std::string> argv = {QuendraCli()};
        argv.insert(argv.end(), u.args.begin(), u.args.end());
        RunResult r = test::Run(argv);
        EXPECT_EQ(r.status, 2) << u.message << "\n" << r.err;
        EXPECT_NE(r.err.find(u.message), std::string::npos) << r.err;
    }

    // Three members missing: the form's refusal, and a failure.
    RunResult refused = test::Run({QuendraCli(), "ls", "-p", "0", "--raid-type", "6", "--member", a, "--member", "missing",
                             "--member", "missing", "--member", "missing"});
    // Status 1, not 2: the options are well formed, but the array cannot be read with three of
    // four members gone.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("不支持缺少3块以上设备"), std::string::npos) << refused.err;
    // A path that does not exist is an error; only the word "missing" marks a member as absent.
    RunResult absent = test::Run({QuendraCli(), "ls", "-p", "0", "--raid-type", "0", "--member", a, "--member",
                            (tmp / "nope").string()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("打开/创建设备失败:" + (tmp / "nope").string()), std::string::npos) << absent.err;

    // raid-grid prints the grid, saves it, and the saved grid drives a later run.
    const fsys::path qxd = tmp / "g.qxd";
    RunResult grid = test::Run({QuendraCli(), "raid-grid", "--raid-type", "5", "--rotation", "ra", "--block", "128K",
                          "--members", "4", "--save", qxd.string()});
    ASSERT_EQ(grid.status, 0) << grid.err;
    // Rows are stripes and columns are members, with parity moving one column to the right per
    // row. Three data blocks of 131072 bytes make a stripe of 393216, and four rows complete the
    // cycle at 1572864.
    EXPECT_NE(grid.out.find("P\t0\t1\t2\n3\tP\t4\t5\n6\t7\tP\t8\n9\t10\t11\tP\n"), std::string::npos) << grid.out;
    EXPECT_NE(grid.out.find("stripe 393216 bytes, cycle 1572864 bytes"), std::string::npos) << grid.out;
    // No layout option is given besides the file, so the rotation, block and grid checked below
    // must come from it.
    RunResult again = test::Run({QuendraCli(), "raid-grid", "--raid-config", qxd.string(), "--json"});
    ASSERT_EQ(again.status, 0) << again.err;
    auto doc = nlohmann::json::parse(again.out);
    EXPECT_EQ(doc["rotation"], "ra");
    EXPECT_EQ(doc["block"], 131072);
    EXPECT_EQ(doc["grid"][1][1], "P");
    // A saved layout and --raid-type together count as a usage error.
    RunResult mixed = test::Run({QuendraCli(), "raid-grid", "--raid-config", qxd.string(), "--raid-type", "5"});
    EXPECT_EQ(mixed.status, 2);
    // Finding nothing gives status 1, and the message is looked for on stdout, not stderr.
    RunResult none = test::Run({QuendraCli(), "raid-detect", a});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("no md superblock"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace quendra::test
