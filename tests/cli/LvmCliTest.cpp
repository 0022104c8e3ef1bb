// LVM2 volume groups written by the real tools on loop devices (pvcreate, vgcreate, and
// vgcfgrestore of a map with a linear volume, one of two segments on two PVs and one striped
// over two PVs; no device-mapper needed), file systems put into the extents at the places lvs
// reports, and the volumes read back by the command line from the PV images alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "devices/LvmVolumes.h"
#include "devices/SourceDevice.h"
#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Ties a loop device to a scope: losetup picks a free device and prints its name, and the
// destructor detaches it. When losetup fails, device stays empty and nothing is detached, so the
// user has to test for that.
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

constexpr uint64_t kMiB = 1 << 20;

// Pasted into the volume group's section of a backup file. The extents of the volumes must not
// overlap: on pv0 they are 0 to 7, 9 to 12 and 14 to 17, on pv1 1 to 4 and 6 to 9. The starts are
// not zero in most places, so a reader that ignores them finds wrong data. The stripe size is in
// sectors: 128 is 64 KiB.
const char* const kVolumes = R"(
	logical_volumes {
		lin {
			id = "aaaaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aaaaaa"
			status = ["READ", "WRITE", "VISIBLE"]
			flags = []
			segment_count = 1
			segment1 {
				start_extent = 0
				extent_count = 8
				type = "striped"
				stripe_count = 1
				stripes = ["pv0", 0]
			}
		}
		two {
			id = "bbbbbb-aaaa-aaaa-aaaa-aaaa-aaaa-aaaaaa"
			status = ["READ", "WRITE", "VISIBLE"]
			flags = []
			segment_count = 2
			segment1 {
				start_extent = 0
				extent_count = 4
				type = "striped"
				stripe_count = 1
				stripes = ["pv1", 1]
			}
			segment2 {
				start_extent = 4
				extent_count = 4
				type = "striped"
				stripe_count = 1
				stripes = ["pv0", 9]
			}
		}
		str {
			id = "cccccc-aaaa-aaaa-aaaa-aaaa-aaaa-aaaaaa"
			status = ["READ", "WRITE", "VISIBLE"]
			flags = []
			segment_count = 1
			segment1 {
				start_extent = 0
				extent_count = 8
				type = "striped"
				stripe_count = 2
				stripe_size = 128
				stripes = ["pv0", 14, "pv1", 6]
			}
		}
	}
)";

// One segment as lvs reports it: where its extents lie on which PV.
struct Segment {
    uint64_t start = 0, size = 0, stripeSize = 0;  // bytes
    // One entry for a linear segment, one per column in column order for a striped one. The index
    // is 0 or 1, as pv() takes it.
    std::vector<std::pair<int, uint64_t>> stripes;  // PV index, first extent
};

// The volume group is built once for the whole suite and shared through the static members. The
// tests treat the PV images as read-only and write their output under names of their own, so they
// can run in any order.
class LvmCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_ok = Build();
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static fsys::path pv(int i) { return *s_dir / ("pv" + std::to_string(i) + ".img"); }
    static fsys::path src() { return *s_dir / "src"; }

    // The front part of an LVM command line; Tool adds the rest. --devices keeps the tool to the
    // two loop devices, away from volume groups of the host, and the settings turn off the devices
    // file, udev, monitoring and the polling daemon, so none of these has to work where the test
    // runs.
    static std::vector<std::string> Lvm(const std::string& tool, const std::string& devices) {
        return {tool, "--devices", devices, "--config",
                "devices { use_devicesfile = 0 obtain_device_list_from_udev = 0 } activation { udev_sync = 0 "
                "udev_rules = 0 monitoring = 0 } global { use_lvmpolld = 0 }"};
    }
    // The variable stops LVM's warnings about inherited file descriptors, which would otherwise
    // mix with the error text shown on failure.
    static RunResult Tool(std::vector<std::string> argv, std::initializer_list<std::string> more) {
        argv.insert(argv.end(), more);
        return test::Run(argv, {"LVM_SUPPRESS_FD_WARNINGS=1"});
    }

    // Writes bytes at the volume's logical offsets through the map lvs gave.
    static bool WriteVolume(const std::vector<Segment>& map, const std::string& bytes) {
        std::vector<std::string> images = {ReadFileBytes(pv(0)), ReadFileBytes(pv(1))};
        // The length of bytes must be a multiple of 4096: replace() with a shorter last piece
        // would shift everything behind it in the image. Stripe sizes must be multiples of 4096
        // too, so that no piece crosses from one column to the next.
        for (uint64_t at = 0; at < bytes.size(); at += 4096) {
            const Segment* seg = nullptr;
            for (const Segment& s : map)
                if (at >= s.start && at < s.start + s.size) seg = &s;
            // Content reaching past the map ends the call here, before either PV file has been
            // rewritten.
            if (!seg) return false;
            uint64_t within = at - seg->start, column = 0;
            if (seg->stripes.size() > 1) {
                // Example for "str" with 64 KiB stripes on two PVs: offset 204800 lies in chunk 3,
                // so column is 1, and within becomes 1 * 65536 + 8192 = 73728 on that PV. A linear
                // segment skips this, so its stripe size is not used as a divisor.
                const uint64_t chunk = within / seg->stripeSize;
                column = chunk % seg->stripes.size();
                within = (chunk / seg->stripes.size()) * seg->stripeSize + within % seg->stripeSize;
            }
            auto [index, extent] = seg->stripes[column];
            // For "two", offset 5 MiB falls in the second segment, 1 MiB in; that segment starts
            // at extent 9 of pv0, so the bytes go to s_peStart + 10 MiB.
            images[index].replace(s_peStart + extent * s_extent + within, 4096, bytes.substr(at, 4096));
        }
        WriteFileBytes(pv(0), images[0]);
        WriteFileBytes(pv(1), images[1]);
        return true;
    }

    // Makes the PVs and the group, adds the volumes by editing a metadata backup, asks LVM for the
    // resulting map and puts a file system into each volume through it. Returning false makes
    // SetUp fail the tests. Checks use EXPECT, as ASSERT cannot be used in a function that returns
    // a value.
    static bool Build() {
        if (!RequireTool("pvcreate") || !RequireTool("vgcfgrestore") || !RequireTool("mke2fs")) return false;
        for (int i = 0; i < 2; ++i) WriteFileBytes(pv(i), std::string(40 * kMiB, '\0'));
        std::map<std::string, std::vector<Segment>> maps;
        {
            // The loop devices live just for this block. They are detached before WriteVolume
            // reads and rewrites the image files directly, so no loop device is working on them at
            // the same time.
            Loop a(pv(0)), b(pv(1));
            EXPECT_FALSE(a.device.empty() || b.device.empty());
            if (a.device.empty() || b.device.empty()) return false;
            const std::string both = a.device + "," + b.device;
            RunResult r = Tool(Lvm("pvcreate", both), {a.device, b.device});
            EXPECT_EQ(r.status, 0) << r.err;
            // Extents of 1 MiB make each volume of 8 extents 8 MiB large, the size the listing
            // test expects.
            r = Tool(Lvm("vgcreate", both), {"-s", "1M", "vgt", a.device, b.device});
            EXPECT_EQ(r.status, 0) << r.err;
            const fsys::path backup = *s_dir / "vg.txt";
            r = Tool(Lvm("vgcfgbackup", both), {"-f", backup.string(), "vgt"});
            EXPECT_EQ(r.status, 0) << r.err;
            std::string text = ReadFileBytes(backup);
            // The group's section comes last in the backup file, so the last brace closes it, and
            // the volumes are inserted just before it.
            size_t end = text.rfind('}');
            if (r.status != 0 || end == std::string::npos) return false;
            text.insert(end, kVolumes);
            WriteFileBytes(backup, text);
            // Restored twice: the ring then keeps an older copy with the volumes as well.
            for (int k = 0; k < 2; ++k) {
                // Judged by the message printed and not by the exit status.
                r = Tool(Lvm("vgcfgrestore", both), {"-f", backup.string(), "vgt"});
                EXPECT_TRUE(Has(r.out + r.err, "Restored volume group vgt")) << r.err;
            }
            // Asked for the first PV alone and used for both, which holds because the two were
            // made with the same size and the same commands.
            r = Tool(Lvm("pvs", both), {"--noheadings", "--nosuffix", "--units", "b", "-o", "pe_start", a.device});
            s_peStart = std::stoull(r.out);
            r = Tool(Lvm("vgs", both), {"--noheadings", "--nosuffix", "--units", "b", "-o", "vg_extent_size", "vgt"});
            s_extent = std::stoull(r.out);
            // The separator is a semicolon because the last column holds spaces between its
            // ranges.
            r = Tool(Lvm("lvs", both), {"--segments", "--noheadings", "--nosuffix", "--units", "b", "--separator", ";",
                                        "-o", "lv_name,seg_start,seg_size,stripe_size,seg_pe_ranges", "vgt"});
            EXPECT_EQ(r.status, 0) << r.err;
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                std::string name, start, size, stripe, ranges;
                std::getline(fields, name, ';');
                std::getline(fields, start, ';');
                std::getline(fields, size, ';');
                std::getline(fields, stripe, ';');
                std::getline(fields, ranges);
                // lvs indents its lines, so the name starts with spaces that would spoil the map's
                // key. The numbers need no such step, since stoull skips leading space.
                name.erase(0, name.find_first_not_of(' '));
                Segment seg{std::stoull(start), std::stoull(size), std::stoull(stripe), {}};
                std::istringstream rangeList(ranges);
                for (std::string range; rangeList >> range;) {
                    // A range looks like "/dev/loop3:14-17". The part before the colon picks the
                    // PV, and stoull stops at the dash, which leaves the first extent, 14.
                    const std::string dev = range.substr(0, range.find(':'));
                    seg.stripes.push_back({dev == a.device ? 0 : 1, std::stoull(range.substr(range.find(':') + 1))});
                }
                maps[name].push_back(seg);
            }
        }
        EXPECT_EQ(maps.size(), 3u);
        EXPECT_EQ(maps["two"].size(), 2u);
        EXPECT_EQ(maps["str"].size(), 1u);
        if (maps.size() != 3 || maps["str"].empty() || maps["str"][0].stripes.size() != 2) return false;
        fsys::create_directories(src() / "sub");
        std::mt19937 rng(30);
        // Random content of 900000 bytes spans more than 13 stripes of 64 KiB, so stripes read in
        // the wrong order or from the wrong PV change the file.
        std::string big(900000, '\0');
        for (auto& c : big) c = static_cast<char>(rng());
        WriteFileBytes(src() / "big.bin", big);
        WriteFileBytes(src() / "sub" / "note.txt", "volume group contents\n");
        for (const char* lv : {"lin", "two", "str"}) {
            const fsys::path fs = *s_dir / (std::string(lv) + ".ext4");
            // The volume's name is also the label of its file system, which lets the listing test
            // see that a volume was put together from its own extents. The file system has to fit
            // in the volume, or WriteVolume returns false.
            if (!MakeExtImage(fs, src(), {"-t", "ext4", "-L", lv}, 8192)) return false;
            if (!WriteVolume(maps[lv], ReadFileBytes(fs))) return false;
        }
        return true;
    }

    // A fatal failure in SetUp keeps the test body from running, so no test works on images that
    // are half built. Missing tools count as a failure here, not as a skip.
    void SetUp() override {
        if (!s_ok) GTEST_FAIL() << "the volume group could not be built";
    }

    static inline TempDir* s_dir = nullptr;
    static inline bool s_ok = false;
    // In bytes, as LVM reports them. Build sets both before its first call of WriteVolume, which
    // needs them.
    static inline uint64_t s_peStart = 0, s_extent = 0;
};

TEST_F(LvmCli, PartitionsListsEveryVolumeWithItsFileSystem) {
    RunResult r = test::Run({QuendraCli(), "partitions", "--json", pv(0).string(), pv(1).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    std::map<std::string, nlohmann::json> byName;
    for (const auto& d : j["devices"]) byName[d["name"].get<std::string>()] = d;
    // The two PVs themselves and the three volumes.
    ASSERT_EQ(byName.size(), 5u) << r.out;
    EXPECT_EQ(byName[pv(0).string()]["partitionScheme"], 4);
    for (const char* lv : {"lin", "two", "str"}) {
        SCOPED_TRACE(lv);
        const nlohmann::json& d = byName[std::string("vgt/") + lv];
        EXPECT_EQ(d["kind"], "LogicalVolume");
        EXPECT_EQ(d["size"], 8 * kMiB);
        ASSERT_EQ(d["partitions"].size(), 1u);
        EXPECT_EQ(d["partitions"][0]["fileSystem"], "Ext4");
        // The right label shows that the volume's first blocks came from its own extents and not
        // from another volume's.
        EXPECT_EQ(d["partitions"][0]["label"], lv);
    }
}

TEST_F(LvmCli, SaveGivesEveryVolumesTreeBackByteForByte) {
    for (const char* lv : {"lin", "two", "str"}) {
        SCOPED_TRACE(lv);
        const fsys::path out = *s_dir / (std::string("out-") + lv);
        RunResult r = test::Run({QuendraCli(), "save", pv(0).string(), pv(1).string(), "--lv", std::string("vgt/") + lv,
                                 "-p", "0", "--out", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // A comparison of the content tells more than the listing: with a wrong stripe map the
        // superblock could still be found in the first stripe.
        EXPECT_EQ(ReadFileBytes(out / "Root" / "big.bin"), ReadFileBytes(src() / "big.bin"));
        EXPECT_EQ(ReadFileBytes(out / "Root" / "sub" / "note.txt"), "volume group contents\n");
    }
    // The PVs in the other order, and cat of one file.
    RunResult r = test::Run({QuendraCli(), "cat", pv(1).string(), pv(0).string(), "--lv", "vgt/str", "-p", "0",
                             "Root/sub/note.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The images were given in reverse, so the right text depends on each PV being known by its
    // metadata and not by its place on the command line.
    EXPECT_EQ(r.out, "volume group contents\n");
}

// With pv0 alone, "lin" is complete because its one segment lies there. "two" has its first half
// on pv1 and "str" every second stripe, so both must be reported by name and left out of the list.
TEST_F(LvmCli, AMissingPhysicalVolumeLeavesTheVolumesThatDoNotNeedIt) {
    RunResult r = test::Run({QuendraCli(), "partitions", "--json", pv(0).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    // The PV that was given and the one readable volume, in that order.
    ASSERT_EQ(j["devices"].size(), 2u) << r.out;
    EXPECT_EQ(j["devices"][1]["name"], "vgt/lin");
    EXPECT_TRUE(Has(r.err, "physical volume pv1")) << r.err;
    EXPECT_TRUE(Has(r.err, "vgt/two: not read, it needs the missing pv1")) << r.err;
    EXPECT_TRUE(Has(r.err, "vgt/str: not read, it needs the missing pv1")) << r.err;
    r = test::Run({QuendraCli(), "ls", pv(0).string(), "--lv", "vgt/str", "-p", "0"});
    // Asking for a volume that cannot be read is an error, and the message names those that can.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "readable: vgt/lin")) << r.err;
}

// The copy the area header points at is damaged on both PVs: the older copy in the ring,
// which has the same volumes, is used and said so.
TEST_F(LvmCli, ADamagedCurrentCopyFallsBackToTheRing) {
    // Works on damaged copies, so the images shared by the suite stay as Build left them.
    std::vector<fsys::path> damaged;
    for (int i = 0; i < 2; ++i) {
        std::string bytes = ReadFileBytes(pv(i));
        // The area header at 4 KiB: its first location's offset, relative to the area.
        uint64_t offset = 0;
        // Puts the offset together from eight bytes, lowest first. It starts 40 bytes into the
        // area header, behind the header's own fields.
        for (int b = 0; b < 8; ++b) offset |= uint64_t{static_cast<uint8_t>(bytes[4096 + 40 + b])} << (8 * b);
        // The metadata text begins with the group's name, so this proves that the offset was read
        // rightly before a byte is changed.
        ASSERT_EQ(bytes.compare(4096 + offset, 3, "vgt"), 0);
        // Flips one bit inside the text. Its length and place stay the same, but it no longer
        // matches its checksum.
        bytes[4096 + offset + 20] ^= 0x20;
        damaged.push_back(*s_dir / ("damaged" + std::to_string(i) + ".img"));
        WriteFileBytes(damaged.back(), bytes);
    }
    RunResult r = test::Run({QuendraCli(), "partitions", damaged[0].string(), damaged[1].string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "does not check out")) << r.err;
    EXPECT_TRUE(Has(r.err, "found in the ring")) << r.err;
    // The volumes can still be found because Build restored the map twice; after a single restore
    // the older copy in the ring would be the group without volumes.
    for (const char* lv : {"vgt/lin", "vgt/two", "vgt/str"}) EXPECT_TRUE(Has(r.out, lv)) << r.out;
}

// The window's device list: once the PVs are registered, the volumes are registered after them,
// reading through the registered PV records; opening them again adds nothing.
TEST_F(LvmCli, RegisteredPhysicalVolumesBringTheirVolumes) {
    DeviceRegistry registry;
    for (int i = 0; i < 2; ++i) {
        DeviceRecord d;
        ASSERT_TRUE(OpenSourceDevice(pv(i).string(), d, nullptr));
        // The record is moved into the registry, so from here on the PV is reached through it, at
        // index 0 or 1 in the order added.
        registry.add(std::move(d));
    }
    LogRecorder log;
    EXPECT_EQ(lvm::RegisterLogicalVolumes(registry, &log), 3u);
    // The second call must recognise the volumes already there; the size checked next would
    // otherwise be 8.
    EXPECT_EQ(lvm::RegisterLogicalVolumes(registry, &log), 0u);
    ASSERT_EQ(registry.size(), 5u);
    std::set<std::string> names;
    // Indexes 0 and 1 are the PVs, so the volumes start at 2. Their order among themselves is left
    // open, which is why the names go into a set.
    for (size_t i = 2; i < 5; ++i) {
        names.insert(registry[i].displayName);
        ASSERT_EQ(registry[i].partitions.size(), 1u);
        EXPECT_EQ(registry[i].partitions[0].fileSystem, "Ext4");
        // The members must be the very records held by the registry, compared by pointer, and not
        // second openings of the same images.
        for (const VolumeSegment& s : registry[i].segments)
            if (s.member->kind != DeviceKind::LogicalVolume)  // a striped segment's own pieces aside
                EXPECT_TRUE(s.member == registry.shared(registry.idAt(0)) || s.member == registry.shared(registry.idAt(1)));
    }
    EXPECT_EQ(names, (std::set<std::string>{"vgt/lin", "vgt/two", "vgt/str"}));
}

}  // namespace
}  // namespace quendra::test
