/*
 * Turns command-line words into registered devices and checks the result. A helper parses the
 * words, passes them to DeviceFromArgs and hands back the status, the count of plain words used
 * and a copy of the record. One test covers a plain image, a volume joined from two pieces and
 * read back, and a table of refused inputs; the other cuts an Ext4 image in two and expects the
 * volume to show its file system.
 */
#include <gtest/gtest.h>

#include "cli/DeviceOptions.h"
#include "devices/Device.h"
#include "support/TestSupport.h"

using namespace quendra;
using namespace quendra::cli;

namespace {
// The device comes back as a copy of its record in the registry (into, or one of its own).
DeviceStatus FromArgs(std::vector<std::string> words, DeviceRecord& device, std::size_t& used, test::LogRecorder& log,
                      DeviceRegistry* into = nullptr) {
    // The pointers added below lead into the strings of words, which is taken by value, so they
    // stay writable and valid until the function returns. Parsing starts at index 2, after the
    // program and command names.
    std::vector<char*> argv = {const_cast<char*>("quendra"), const_cast<char*>("ls")};
    for (auto& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data(), 2, DeviceValueOptions());
    EXPECT_TRUE(args.ok()) << args.error();
    DeviceRegistry own;
    DeviceRegistry& registry = into ? *into : own;
    // No registry here holds 99, so if a failing call leaves id untouched, the lookup below still
    // gives null.
    DeviceId id = 99;
    DeviceStatus status = DeviceFromArgs(args, registry, id, used, &log);
    EXPECT_EQ(status == DeviceStatus::Ok, registry.device(id) != nullptr);
    if (status == DeviceStatus::Ok) device = *registry.device(id);
    return status;
}
}  // namespace

TEST(DeviceOptions, BuildsImagesAndVolumesFromTheCommandLine) {
    test::TempDir dir;
    std::string a = (dir / "a:b.img").string(), b = (dir / "b.img").string();
    test::WriteFileBytes(a, std::string(4096, 'A'));
    test::WriteFileBytes(b, std::string(1024, 'B') + std::string(1024, 'C'));
    test::LogRecorder log;
    DeviceRecord d;
    // Starts at a value no case expects, so the check fails unless the call sets it.
    std::size_t used = 9;

    ASSERT_EQ(FromArgs({b, "extra"}, d, used, log), DeviceStatus::Ok);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(d.kind, DeviceKind::ImageFile);
    EXPECT_EQ(d.size, 2048u);
    EXPECT_EQ(d.serial, "vmdk");

    // Pieces in order, the device part may hold colons, numbers in decimal or hex.
    DeviceRegistry registry;
    ASSERT_EQ(FromArgs({"--volume", a + ":100:0x10", "--volume=" + b + ":1000:48", "rest"}, d, used, log, &registry),
              DeviceStatus::Ok);
    // As in the window, the members are registered and the volume after them.
    ASSERT_EQ(registry.size(), 3u);
    EXPECT_EQ(registry[2].kind, DeviceKind::LogicalVolume);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(d.kind, DeviceKind::LogicalVolume);
    EXPECT_EQ(d.displayName, "Logic Volume0");
    EXPECT_EQ(d.size, 64u);
    ASSERT_EQ(d.segments.size(), 2u);
    EXPECT_EQ(d.segments[0].member->path, a);
    DeviceHandle h(&d);
    ASSERT_TRUE(OpenDevice(h));
    char buf[64];
    ASSERT_EQ(ReadDevice(h, buf, 64, 0), 64u);
    // The first piece gives 16 bytes of A. The second covers bytes 1000 to 1047 of b, where B ends
    // at 1023: 24 of B, then 24 of C.
    EXPECT_EQ(std::string(buf, 64), std::string(16, 'A') + std::string(24, 'B') + std::string(24, 'C'));
    CloseDevice(h);
    EXPECT_TRUE(log.records.empty());

    struct Bad {
        std::vector<std::string> words;
        DeviceStatus status;
    };
    // Usage covers a missing device, malformed words and ranges that do not fit: b has 2048 bytes,
    // and 2000 + 100 ends at 2100. Failed covers well-formed words naming a missing path or a
    // directory.
    const Bad bad[] = {
        {{}, DeviceStatus::Usage},
        {{"--volume", b + ":0"}, DeviceStatus::Usage},
        {{"--volume", b + ":x:10"}, DeviceStatus::Usage},
        {{"--volume", b + ":0:0"}, DeviceStatus::Usage},
        {{"--volume", b + ":2000:100"}, DeviceStatus::Usage},  // beyond the member's end
        {{"--volume", b + ":0:-1"}, DeviceStatus::Usage},
        {{"--volume", (dir / "none").string() + ":0:10"}, DeviceStatus::Failed},
        {{(dir / "none").string()}, DeviceStatus::Failed},
        {{dir.path().string()}, DeviceStatus::Failed},
    };
    for (const auto& c : bad) {
        // The recorder is shared by the cases, so without this the count would include earlier
        // records.
        log.records.clear();
        EXPECT_EQ(FromArgs(c.words, d, used, log), c.status) << testing::PrintToString(c.words);
        EXPECT_EQ(log.records.size(), 1u);
    }
}

TEST(DeviceOptions, AVolumeFindsAFileSystemAcrossTheJointOfTwoPieces) {
    ASSERT_TRUE(test::RequireTool("mkfs.ext4"));
    test::TempDir dir;
    std::string whole = (dir / "whole.img").string();
    test::WriteFileBytes(whole, std::string(8 << 20, '\0'));
    ASSERT_TRUE(test::MustRun({"mkfs.ext4", "-q", "-F", whole}));
    std::string bytes = test::ReadFileBytes(whole);
    // The first piece holds only the boot block and half the superblock; junk before the second.
    std::string a = (dir / "a.img").string(), b = (dir / "b.img").string();
    test::WriteFileBytes(a, bytes.substr(0, 1536));
    test::WriteFileBytes(b, std::string(4096, '\x5A') + bytes.substr(1536));
    DeviceRecord d;
    std::size_t used = 0;
    test::LogRecorder log;
    // Starting at 4096 skips the junk, and the lengths 1536 and 8387072 add up to the original
    // 8388608 bytes.
    ASSERT_EQ(FromArgs({"--volume", a + ":0:1536", "--volume", b + ":4096:" + std::to_string(bytes.size() - 1536)},
                       d, used, log),
              DeviceStatus::Ok);
    EXPECT_EQ(d.size, 8u << 20);
    ASSERT_EQ(d.partitions.size(), 1u);
    EXPECT_EQ(d.partitions[0].fileSystem, "Ext4");
    EXPECT_EQ(d.partitions[0].start, 0u);
}
