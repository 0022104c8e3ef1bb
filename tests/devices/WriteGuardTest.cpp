// The write guard on its own: what it calls the target (the source itself under another name,
// a member, another open device), that a refused target is neither truncated nor created, and
// that a target it allows is opened as the mode asks.
#include <gtest/gtest.h>

#include <filesystem>

#include "devices/RaidForm.h"
#include "devices/WriteGuard.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;
using Kind = WriteVerdict::Kind;

DeviceRecord Image(const fsys::path& path) {
    DeviceRecord d;
    d.kind = DeviceKind::ImageFile;
    d.path = d.displayName = path.string();
    return d;
}

TEST(WriteGuard, NamesWhatTheTargetIs) {
    TempDir dir;
    const fsys::path src = dir / "src.img", other = dir / "other.img", m0 = dir / "m0.img", m1 = dir / "m1.img";
    for (const auto& p : {src, other, m0, m1}) WriteFileBytes(p, "bytes of " + p.filename().string());
    fsys::create_symlink(src, dir / "link");
    fsys::create_hard_link(src, dir / "hard");
    fsys::create_directory(dir / "d");

    WriteGuard guard(Image(src));
    guard.guard(Image(other), "an open analysis of other.img");
    struct Case {
        fsys::path target;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {dir / "link", Kind::Source, (dir / "link").string() + " is the source itself"},
        {dir / "hard", Kind::Source, (dir / "hard").string() + " is the source itself"},
        {dir / "d" / ".." / "src.img", Kind::Source, (dir / "d" / ".." / "src.img").string() + " is the source itself"},
        {other, Kind::Source, other.string() + " is read by an open analysis of other.img"},
        {dir / "new.bin", Kind::Allowed, ""},
        {m0, Kind::Allowed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        WriteVerdict v = guard.check(c.target.string());
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.text(), c.text);
    }

    // A RAID record's members, and members named without a record.
    DeviceRecord raid = MakeRaidRecord(0);
    RaidRow row;
    for (const auto& m : {m0, m1}) {
        RaidCell cell;
        cell.memberPath = m.string();
        row.cells.emplace(static_cast<uint16_t>(row.cells.size()), cell);
    }
    raid.layout.emplace(0, row);
    EXPECT_EQ(WriteGuard(raid).check(m1.string()).text(), m1.string() + " is a member of the source " + raid.displayName);
    WriteGuard members;
    members.guardPaths({m0.string()}, "the RAID");
    EXPECT_EQ(members.check(m0.string()).text(), m0.string() + " is a member of the RAID");
    EXPECT_FALSE(WriteGuard().check(src.string()).refused());
}

TEST(WriteGuard, ARefusedTargetIsNeitherEmptiedNorCreated) {
    TempDir dir;
    const fsys::path src = dir / "src.img", out = dir / "out.bin";
    WriteFileBytes(src, "the source");
    WriteFileBytes(out, "an old output");
    fsys::create_symlink(src, dir / "link");
    WriteGuard guard(Image(src));
    for (File::Mode mode : {File::Mode::CreateAlways, File::Mode::OpenExisting}) {
        File f;
        WriteVerdict v;
        EXPECT_FALSE(guard.open((dir / "link").string(), mode, f, &v));
        EXPECT_EQ(v.kind, Kind::Source);
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(ReadFileBytes(src), "the source");
    }
    // A link at a new name is not followed into the source.
    File f;
    WriteVerdict v;
    EXPECT_FALSE(guard.open((dir / "link").string(), File::Mode::CreateNew, f, &v));
    EXPECT_FALSE(v.refused());
    EXPECT_EQ(f.error(), EEXIST);
    EXPECT_EQ(ReadFileBytes(src), "the source");

    // What it allows opens as asked: an existing output emptied, a new one created.
    ASSERT_TRUE(guard.open(out.string(), File::Mode::CreateAlways, f, &v));
    EXPECT_EQ(f.size(), 0u);
    f.close();
    ASSERT_TRUE(guard.open((dir / "fresh.bin").string(), File::Mode::CreateNew, f, &v));
    EXPECT_TRUE(fsys::exists(dir / "fresh.bin"));
}

}  // namespace
}  // namespace quendra::test
