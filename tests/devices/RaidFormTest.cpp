// The RAID form's model: generated grids, submitting a grid (codes, sizes, refusals), the .qxd
// file, and md superblocks read from members striped and labelled by the test's own writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "devices/Device.h"
#include "devices/MdSuperblock.h"
#include "devices/RaidForm.h"
#include "support/RaidStriper.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

// Flattens a grid into the notation of the expected tables: cells parted by a blank, rows by " /
// ". An empty grid gives an empty string.
std::string Rows(const RaidGrid& g) {
    std::string s;
    for (const auto& row : g.rows) {
        if (!s.empty()) s += " / ";
        for (std::size_t c = 0; c < row.size(); ++c) s += (c ? " " : "") + row[c];
    }
    return s;
}

// The form keeps list indices and text, hence the casts and the conversion of hp. Fields not set
// here keep their defaults; the default block index is 7, which is 64 KiB.
RaidParameters Params(RaidType type, RaidRotation rotation, int hp = 16) {
    RaidParameters p;
    p.type = static_cast<int>(type);
    p.rotation = static_cast<int>(rotation);
    p.hpText = std::to_string(hp);
    return p;
}

TEST(RaidGrid, GeneratesEveryTypeAndRotation) {
    using T = RaidType;
    using R = RaidRotation;
    // rows is the whole expected grid in the notation of Rows: numbers are data blocks in array
    // order, P and Q are parity, D is an unassigned cell.
    struct Case {
        RaidParameters params;
        int members;
        const char* rows;
    };
    // Left rotations move parity from the last member towards the first, right ones the other way.
    // Sync starts a row's data just after the parity and wraps round; async fills from the first
    // free column. Row 1 of RAID5 left holds blocks 3 to 5 with P in column 2: sync gives "4 5 P
    // 3", async "3 4 P 5". HpDoubleCycle holds each parity position for the HP count of rows, so 4
    // members with a count of 2 make 8 rows.
    const Case cases[] = {
        {Params(T::Raid5, R::LeftSync), 4, "0 1 2 P / 4 5 P 3 / 8 P 6 7 / P 9 10 11"},
        {Params(T::Raid5, R::LeftAsync), 4, "0 1 2 P / 3 4 P 5 / 6 P 7 8 / P 9 10 11"},
        {Params(T::Raid5, R::RightSync), 4, "P 0 1 2 / 5 P 3 4 / 7 8 P 6 / 9 10 11 P"},
        {Params(T::Raid5, R::RightAsync), 4, "P 0 1 2 / 3 P 4 5 / 6 7 P 8 / 9 10 11 P"},
        {Params(T::Raid6, R::LeftSync), 4, "0 1 P Q / 3 P Q 2 / P Q 4 5 / Q 6 7 P"},
        {Params(T::Raid6, R::LeftAsync), 4, "0 1 P Q / 2 P Q 3 / P Q 4 5 / Q 6 7 P"},
        {Params(T::Raid6, R::RightSync), 4, "P Q 0 1 / 3 P Q 2 / 4 5 P Q / Q 6 7 P"},
        {Params(T::Raid6, R::RightAsync), 4, "P Q 0 1 / 2 P Q 3 / 4 5 P Q / Q 6 7 P"},
        {Params(T::HpDoubleCycle, R::LeftSync, 2), 4,
         "0 1 2 P / 3 4 5 P / 7 8 P 6 / 10 11 P 9 / 14 P 12 13 / 17 P 15 16 / P 18 19 20 / P 21 22 23"},
        {Params(T::HpDoubleCycle, R::RightAsync, 1), 3, "P 0 1 / 2 P 3 / 4 5 P"},
        {Params(T::Raid0, R::RightSync), 3, "0 1 2 / 3 4 5 / 6 7 8"},
        {Params(T::Raid4, R::RightSync), 3, "0 1 P / 2 3 P / 4 5 P"},
        // Too few members, or an HP count of 0: the cells stay unassigned.
        {Params(T::Raid4, R::LeftSync), 2, "D D / D D"},
        {Params(T::Raid0, R::LeftSync), 1, "D"},
        {Params(T::Raid6, R::LeftSync), 2, "D D / D D"},
        {Params(T::HpDoubleCycle, R::LeftSync, 0), 3, "D D D / D D D / D D D"},
    };
    for (const Case& c : cases) {
        RaidGrid g;
        // Generation also returns true for the grids left unassigned, so a caller learns of those
        // from their D cells and not from the result.
        ASSERT_TRUE(GenerateRaidGrid(c.members, c.params, g));
        EXPECT_EQ(g.columns, c.members);
        EXPECT_EQ(Rows(g), c.rows) << kRaidTypeNames[c.params.type] << " " << kRaidRotationNames[c.params.rotation];
    }
    // No members: nothing changes. A shape beyond the bounds is refused with a reason.
    RaidGrid kept;
    // 7 is a marker: finding it again after each refusal shows that the output grid was not
    // touched.
    kept.columns = 7;
    EXPECT_FALSE(GenerateRaidGrid(0, Params(T::Raid5, R::LeftSync), kept));
    EXPECT_EQ(kept.columns, 7);
    std::string why;
    // With one row per member and HP count, this shape would need 8 * 100000 = 800000 rows.
    EXPECT_FALSE(GenerateRaidGrid(8, Params(T::HpDoubleCycle, R::LeftSync, 100000), kept, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(kept.columns, 7);
}

// Members as files of the given sizes (sparse), with the stripes of a small array written in.
struct Members {
    TempDir dir;
    std::vector<RaidMember> list;
    // Makes one file per size and records the same size in the member, since submission computes
    // the capacity from these recorded sizes.
    explicit Members(const std::vector<uint64_t>& sizes) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            RaidMember m;
            m.path = (dir / ("m" + std::to_string(i))).string();
            { std::ofstream(m.path, std::ios::binary); }
            // resize_file needs an existing file, which the temporary stream has just created and
            // closed. The added range reads as zeros and is not written out, so members of 100 GB
            // are practical on file systems with sparse files.
            fsys::resize_file(m.path, sizes[i]);
            m.size = sizes[i];
            list.push_back(m);
        }
    }
};

TEST(RaidSubmit, LayoutSizesAndCodes) {
    constexpr uint64_t GB = 1000ull * 1000 * 1000;
    // The second member is larger than the rest, so a capacity taken from any member but the
    // smallest would show.
    Members members({100 * GB, 120 * GB, 100 * GB, 100 * GB});
    RaidGrid grid;
    ASSERT_TRUE(GenerateRaidGrid(4, Params(RaidType::Raid5, RaidRotation::LeftSync), grid));
    DeviceRecord raid = MakeRaidRecord(0);
    LogRecorder log;
    ASSERT_EQ(SubmitRaid(raid, members.list, grid, Params(RaidType::Raid5, RaidRotation::LeftSync), &log),
              RaidSubmitResult::Submitted);
    // The default block is 65536 bytes. A row holds 3 data cells, which gives the stripe, and the
    // 4 rows before the pattern repeats hold 12, which gives the cycle. Parity cells count in
    // neither.
    EXPECT_EQ(raid.cycleBytes, 12u * 65536);
    EXPECT_EQ(raid.stripeBytes, 3u * 65536);
    EXPECT_EQ(raid.blockSize, 65536u);
    // Three data members of the smallest size, in whole blocks.
    EXPECT_EQ(raid.size, 3 * (100 * GB / 65536 * 65536));
    ASSERT_EQ(raid.layout.size(), 4u);
    // Row 1 ("4 5 P 3") reads members 3, 0, 1 for its data keys 0, 1, 2.
    const RaidRow& row1 = raid.layout.at(1);
    EXPECT_EQ(row1.cells.at(0).memberPath, members.list[3].path);
    EXPECT_EQ(row1.cells.at(1).memberPath, members.list[0].path);
    EXPECT_EQ(row1.cells.at(2).memberPath, members.list[1].path);
    // Cells are keyed by their data order and not by column; parity takes the key after the data
    // cells. So P has key 3 here although it stands in column 2.
    EXPECT_EQ(row1.cells.at(3).role, static_cast<uint8_t>(CellRole::ParityP));
    EXPECT_EQ(row1.cells.at(3).memberPath, members.list[2].path);
    EXPECT_TRUE(log.records.empty());

    // One member missing: rows with a data cell on it can be rebuilt, its parity row is complete.
    members.list[2].missing = true;
    // The same record is submitted again, so the second layout has to replace the first, recovery
    // codes included.
    ASSERT_EQ(SubmitRaid(raid, members.list, grid, Params(RaidType::Raid5, RaidRotation::LeftSync), &log),
              RaidSubmitResult::Submitted);
    // Member 2 is column 2 of each row: it holds block 2 in row 0, P in row 1, block 6 in row 2
    // and block 10 in row 3. Only row 1 loses no data, hence its code 0; code 1 marks one data
    // cell to be rebuilt by XOR.
    EXPECT_EQ(raid.layout.at(0).recoveryCode, 1);
    EXPECT_EQ(raid.layout.at(1).recoveryCode, 0);
    EXPECT_EQ(raid.layout.at(2).recoveryCode, 1);
    EXPECT_EQ(raid.layout.at(3).recoveryCode, 1);
    EXPECT_TRUE(log.records.empty());

    // The offset is taken off every member before the size is counted.
    RaidParameters withOffset = Params(RaidType::Raid5, RaidRotation::LeftSync);
    withOffset.offsetText = "1048576";
    ASSERT_EQ(SubmitRaid(raid, members.list, grid, withOffset, &log), RaidSubmitResult::Submitted);
    EXPECT_EQ(raid.memberOffset, 1048576u);
    // The offset is exactly 16 blocks of 64 KiB, so each member gives 1525878 - 16 = 1525862 whole
    // blocks.
    EXPECT_EQ(raid.size, 3 * ((100 * GB - 1048576) / 65536 * 65536));
}

TEST(RaidSubmit, RefusalsAndTheOpenFailure) {
    Members members({1 << 20, 1 << 20, 1 << 20, 1 << 20});
    RaidGrid grid;
    ASSERT_TRUE(GenerateRaidGrid(4, Params(RaidType::Raid6, RaidRotation::LeftSync), grid));
    // The refusals in this test share one fixed first message, whatever their cause. Where a
    // layout breaks a size bound, the specific reason follows as a second record.
    auto refused = [](const LogRecorder& log) {
        return !log.records.empty() && log.records.front().text == "不支持缺少3块以上设备" &&
               log.records.front().title == "error" && log.records.front().level == 3;
    };
    {
        auto m = members.list;
        // Three members are gone, one more than P and Q together can make up for.
        m[0].missing = m[1].missing = m[3].missing = true;
        DeviceRecord raid = MakeRaidRecord(0);
        LogRecorder log;
        EXPECT_EQ(SubmitRaid(raid, m, grid, Params(RaidType::Raid6, RaidRotation::LeftSync), &log),
                  RaidSubmitResult::Refused);
        EXPECT_TRUE(refused(log));
        // A refused submission leaves a fresh record without layout or size, so it cannot pass for
        // an array.
        EXPECT_TRUE(raid.layout.empty());
        EXPECT_EQ(raid.size, 0u);
    }
    {
        // A grid column without a member.
        auto m = members.list;
        m.pop_back();
        DeviceRecord raid = MakeRaidRecord(0);
        LogRecorder log;
        EXPECT_EQ(SubmitRaid(raid, m, grid, Params(RaidType::Raid6, RaidRotation::LeftSync), &log),
                  RaidSubmitResult::Refused);
        EXPECT_TRUE(refused(log));
    }
    {
        // A hand-edited first row without a data cell would divide by zero.
        RaidGrid parityOnly = grid;
        parityOnly.rows[0] = {"P", "Q", "P", "Q"};
        DeviceRecord raid = MakeRaidRecord(0);
        LogRecorder log;
        EXPECT_EQ(SubmitRaid(raid, members.list, parityOnly, Params(RaidType::Raid6, RaidRotation::LeftSync), &log),
                  RaidSubmitResult::Refused);
        EXPECT_TRUE(refused(log));
    }
    {
        // A layout that claims bytes no member has: the offset at or past a member's end, or a
        // block larger than what a member holds from the offset.
        struct Bound {
            std::string offset;
            int blockIndex;
            const char* why;
        };
        // A block is 512 << blockIndex bytes: index 11 is 1 MiB, index 12 is 2 MiB, and the
        // default 7 is 64 KiB. The members are 1 MiB each. An offset equal to that size leaves
        // nothing; one past it would make an unsigned size minus offset wrap to a huge number, so
        // both are tried. In the last case 524288 bytes remain, half of the block asked for.
        const Bound bounds[] = {
            {"1048576", 0, "the RAID member offset 1048576 lies at or past the end of the smallest member (1048576 bytes)"},
            {"999999999", 0, "the RAID member offset 999999999 lies at or past the end of the smallest member"},
            {"0", 12, "the RAID block of 2097152 bytes is larger than a member holds from the offset 0 (1048576 bytes)"},
            {"524288", 11, "the RAID block of 1048576 bytes is larger than a member holds from the offset 524288"},
        };
        for (const Bound& b : bounds) {
            SCOPED_TRACE(b.why);
            RaidParameters p = Params(RaidType::Raid6, RaidRotation::LeftSync);
            p.offsetText = b.offset;
            p.blockIndex = b.blockIndex;
            DeviceRecord raid = MakeRaidRecord(0);
            LogRecorder log;
            EXPECT_EQ(SubmitRaid(raid, members.list, grid, p, &log), RaidSubmitResult::Refused);
            ASSERT_EQ(log.records.size(), 2u);
            // rfind with position 0 tests for a prefix: some expected reasons stop before the
            // member size that ends the message.
            EXPECT_EQ(log.records[1].text.rfind(b.why, 0), 0u) << log.records[1].text;
            EXPECT_EQ(raid.size, 0u);
        }
        // One block that just fits is an array.
        RaidParameters fits = Params(RaidType::Raid6, RaidRotation::LeftSync);
        // The offset leaves 524288 bytes on each member, and index 10 makes a block of 512 << 10 =
        // 524288, so exactly one block fits. Two of the four cells in a row are data, hence the
        // size of two blocks.
        fits.offsetText = "524288";
        fits.blockIndex = 10;
        DeviceRecord raid = MakeRaidRecord(0);
        LogRecorder log;
        EXPECT_EQ(SubmitRaid(raid, members.list, grid, fits, &log), RaidSubmitResult::Submitted);
        EXPECT_EQ(raid.size, 2u * 524288);
    }
    {
        auto m = members.list;
        // Only the path is wrong: the recorded size stays and the member is not marked missing.
        // The layout checks therefore pass, and the failure comes when the array is opened.
        m[1].path += ".gone";
        DeviceRecord raid = MakeRaidRecord(3);
        LogRecorder log;
        EXPECT_EQ(SubmitRaid(raid, m, grid, Params(RaidType::Raid6, RaidRotation::LeftSync), &log),
                  RaidSubmitResult::OpenFailed);
        ASSERT_EQ(log.records.size(), 1u);
        // The 3 after "Virtual Raid" is the number given to MakeRaidRecord, and the text in
        // parentheses is the system's message for the failed open.
        EXPECT_EQ(log.records[0].text, "打开/创建设备失败:Virtual Raid3 (No such file or directory)");
        EXPECT_EQ(raid.layout.size(), 4u);  // the layout stays
        EXPECT_TRUE(raid.partitions.empty());
    }
}

// RAID6 "0 1 P Q / 3 P Q 2 / P Q 4 5 / Q 6 7 P" with members 0 and 1 missing: the codes say
// what each row lacks, and every row reads, from P and Q where both its data cells are gone.
TEST(RaidSubmit, TwoMissingRaid6MembersAreRebuiltFromPAndQ) {
    constexpr uint32_t B = 512;
    TempDir dir;
    // Eight blocks are one full cycle of this layout: four rows of two data blocks.
    std::string image(8 * B, '\0');
    // i * 7 alone repeats every 256 bytes, so all 512-byte blocks would be equal. Adding the block
    // number makes them differ, and a block read from the wrong place is noticed.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / B);
    StripeGeometry geometry;
    geometry.layout = StripeLayout::Raid6;
    geometry.members = 4;
    geometry.block = B;
    std::vector<fsys::path> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(dir / ("m" + std::to_string(i)));
    // The members are striped by the test's own writer and not by the grid code, so the two
    // placements check each other.
    StripeImage(geometry, image, paths);

    RaidParameters params = Params(RaidType::Raid6, RaidRotation::LeftSync);
    // Index 0 is a block of 512 bytes and has to match geometry.block, or the array would be read
    // with other stripe bounds than it was written with.
    params.blockIndex = 0;
    RaidGrid grid;
    ASSERT_TRUE(GenerateRaidGrid(4, params, grid));
    std::vector<RaidMember> members;
    // The third value marks members 0 and 1 missing. Their files stay in the folder, so it is this
    // flag, not a failed open, that calls for rebuilding.
    for (int i = 0; i < 4; ++i) members.push_back({paths[i].string(), fsys::file_size(paths[i]), i < 2});
    DeviceRecord raid = MakeRaidRecord(0);
    LogRecorder log;
    ASSERT_EQ(SubmitRaid(raid, members, grid, params, &log), RaidSubmitResult::Submitted);
    EXPECT_EQ(raid.layout.at(0).recoveryCode, 2);  // both data cells missing
    EXPECT_EQ(raid.layout.at(1).recoveryCode, 3);  // a data cell and P missing
    EXPECT_EQ(raid.layout.at(2).recoveryCode, 0);  // P and Q missing
    EXPECT_EQ(raid.layout.at(3).recoveryCode, 1);  // a data cell and Q missing: XOR with P
    EXPECT_TRUE(log.records.empty()) << log.records[0].text;

    DeviceHandle h(&raid);
    ASSERT_TRUE(OpenDevice(h));
    std::vector<char> buf(image.size());
    // One read from offset 0 spans all four rows, so it passes through each of the four recovery
    // codes above.
    ASSERT_EQ(ReadDevice(h, buf.data(), static_cast<uint32_t>(buf.size()), 0), buf.size());
    EXPECT_EQ(std::string(buf.data(), buf.size()), image);
    CloseDevice(h);
}

// Every pair of missing members of a 5-member RAID6, for each rotation of the form and md's
// own left-symmetric placement: the whole array reads back.
TEST(RaidSubmit, Raid6ReadsWithAnyTwoMembersMissing) {
    constexpr uint32_t B = 512;
    constexpr int n = 5;
    TempDir dir;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(6);
    // Three cycles of 5 rows with 3 data blocks each make 45 blocks or 23040 bytes, so rows beyond
    // the first cycle are read too and the repetition of the grid is covered.
    std::string image(3 * n * (n - 2) * B, '\0');
    for (auto& c : image) c = static_cast<char>(rng());
    // 0 to 3 are the form's rotations; 4 is a number of this loop alone and stands for md's
    // placement. That is why rotation % 4 is used wherever a form rotation is needed.
    for (int rotation = 0; rotation <= 4; ++rotation) {
        SCOPED_TRACE(rotation == 4 ? std::string("md left-symmetric") : kRaidRotationNames[rotation]);
        StripeGeometry geometry;
        geometry.layout = rotation == 4 ? StripeLayout::MdRaid6LeftSymmetric : StripeLayout::Raid6;
        geometry.rotation = rotation % 4;
        geometry.members = n;
        geometry.block = B;
        std::vector<fsys::path> paths;
        for (int i = 0; i < n; ++i) paths.push_back(dir / ("r" + std::to_string(rotation) + "m" + std::to_string(i)));
        StripeImage(geometry, image, paths);
        RaidParameters params = Params(RaidType::Raid6, static_cast<RaidRotation>(rotation % 4));
        params.blockIndex = 0;
        RaidGrid grid;
        if (rotation == 4) {
            // Level 6 with layout 2 is md's left-symmetric RAID6. The form cannot generate it, so
            // the grid comes from the md code, and the rotation left in params does not describe
            // it.
            std::optional<RaidGrid> md = MdPlacementGrid(6, 2, n);
            ASSERT_TRUE(md);
            grid = *md;
        } else {
            ASSERT_TRUE(GenerateRaidGrid(n, params, grid));
        }
        // b starts after a, so each of the 10 pairs is tried once per layout. A pair gets a new
        // record and handle but reads the same member files.
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                SCOPED_TRACE(::testing::Message() << "members " << a << " and " << b << " missing");
                std::vector<RaidMember> members;
                for (int i = 0; i < n; ++i) members.push_back({paths[i].string(), fsys::file_size(paths[i]), i == a || i == b});
                DeviceRecord raid = MakeRaidRecord(0);
                LogRecorder log;
                ASSERT_EQ(SubmitRaid(raid, members, grid, params, &log), RaidSubmitResult::Submitted);
                EXPECT_TRUE(log.records.empty());
                DeviceHandle h(&raid);
                ASSERT_TRUE(OpenDevice(h));
                std::vector<char> buf(image.size());
                ASSERT_EQ(ReadDevice(h, buf.data(), static_cast<uint32_t>(buf.size()), 0), buf.size());
                // Comparing inside EXPECT_TRUE keeps 23040 random bytes out of a failure message.
                EXPECT_TRUE(std::string(buf.data(), buf.size()) == image);
                CloseDevice(h);
            }
    }
}

// The bytes a .qxd of a hand-edited RAID5 grid holds: UTF-16LE, no byte-order mark, no breaks.
TEST(Qxd, GoldenFileAndRoundTrip) {
    RaidParameters params = Params(RaidType::Raid5, RaidRotation::LeftSync);
    params.offsetText = "1048576";
    RaidGrid grid;
    ASSERT_TRUE(GenerateRaidGrid(4, params, grid));
    // Cell 3 becomes 7, a number row 2 holds as well. The edit survives only if the cells are
    // stored as typed and not generated again from the parameters.
    grid.rows[1][3] = "7";  // a hand edit
    const std::string golden = ReadFileBytes(SourceDir() / "tests/fixtures/raid/raid5-ls-edited.qxd");
    EXPECT_EQ(FormatQxd(params, grid), golden);
    // The header holds the member count, type, rotation, block index, offset and HP count. A tab
    // ends each field and cell, and a semicolon ends the header and each row.
    std::u16string expected = u"4\t2\t0\t7\t1048576\t16\t;0\t1\t2\tP\t;4\t5\tP\t7\t;8\tP\t6\t7\t;P\t9\t10\t11\t;";
    std::string bytes;
    // Writing the low byte first by hand gives UTF-16LE on a host of either byte order. The
    // fixture is checked against this spelled-out text, so it cannot change together with the
    // formatter unnoticed.
    for (char16_t u : expected) bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    EXPECT_EQ(golden, bytes);

    QxdContents back = ParseQxd(golden);
    EXPECT_EQ(back.fields, 6);
    EXPECT_EQ(back.params, params);
    ASSERT_TRUE(back.grid);
    EXPECT_EQ(*back.grid, grid);

    TempDir dir;
    std::string error;
    // Type, rotation, block index and HP count all differ from the first grid, so a field that is
    // dropped in the file and falls back to a default shows up. Five members with a count of 3
    // give 15 rows.
    RaidParameters hp = Params(RaidType::HpDoubleCycle, RaidRotation::RightAsync, 3);
    hp.blockIndex = 16;
    RaidGrid hpGrid;
    ASSERT_TRUE(GenerateRaidGrid(5, hp, hpGrid));
    ASSERT_TRUE(SaveQxdFile((dir / "hp.qxd").string(), hp, hpGrid, error, WriteGuard())) << error;
    QxdContents loaded;
    ASSERT_TRUE(LoadQxdFile((dir / "hp.qxd").string(), loaded, error)) << error;
    EXPECT_EQ(loaded.params, hp);
    EXPECT_EQ(*loaded.grid, hpGrid);
}

// Widens each character to two bytes by adding a zero high byte, which is right for ASCII text
// only.
std::string Utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
}

TEST(Qxd, DamagedFilesStopWhereTheyEnd) {
    struct Case {
        const char* text;
        int fields;
        const char* rows;  // nullptr: no grid
    };
    // fields counts the header fields accepted before the first bad one. In "4 2 0" three are
    // good; with type 9 only the member count before it is. A grid is expected only after all six.
    // In the seventh case the well-formed row after "x" is lost too, and in the last one the row
    // without its semicolon is dropped.
    const Case cases[] = {
        {"", 0, nullptr},
        {"4\t2\t0\t7\t0\t16\t", 0, nullptr},      // no ";" at all
        {";4\t2\t0\t7\t0\t16\t;", 0, nullptr},    // ";" first
        {"4\t2\t0\t;", 3, nullptr},
        {"4\t9\t0\t7\t0\t16\t;", 1, nullptr},     // type index out of range
        {"99999\t2\t0\t7\t0\t16\t;", 0, nullptr}, // wider than the form holds
        {"3\t0\t0\t7\t0\t16\t;0\t1\t2\t;3\t4\t;x;6\t7\t8\t;", 6, "0 1 2 / 3 4"},  // a row without a tab ends it
        {"2\t0\t0\t7\t0\t16\t;0\t1\t2\t3\t;4\t5", 6, "0 1"},  // extra cells ignored, no final ";"
    };
    for (const Case& c : cases) {
        QxdContents q = ParseQxd(Utf16(c.text));
        EXPECT_EQ(q.fields, c.fields) << c.text;
        // This has to be an ASSERT, because the next line dereferences the grid.
        ASSERT_EQ(q.grid.has_value(), c.rows != nullptr) << c.text;
        if (c.rows) { EXPECT_EQ(Rows(*q.grid), c.rows) << c.text; }
    }
    // A partial header changes only the fields it holds.
    RaidParameters current = Params(RaidType::Raid6, RaidRotation::RightAsync);
    current.offsetText = "512";
    // The first field is the member count, so type 2 and rotation 1 come from the second and
    // third. The header ends there, and block index and offset keep the form's current values.
    RaidParameters applied = ApplyQxd(ParseQxd(Utf16("4\t2\t1\t;")), current);
    EXPECT_EQ(applied.type, 2);
    EXPECT_EQ(applied.rotation, 1);
    EXPECT_EQ(applied.blockIndex, current.blockIndex);
    EXPECT_EQ(applied.offsetText, "512");
}

TEST(MdSuperblock, BothFormatsDecodeAndMapToTheForm) {
    TempDir dir;
    const fsys::path member = dir / "m";
    {
        std::ofstream(member, std::ios::binary);
    }
    // The file has to hold the 1 MiB data offset and the 6 MiB in use, with room left at its end
    // for the 0.90 superblock.
    fsys::resize_file(member, 8 << 20);
    MdSpec md;
    md.level = 5;
    md.layout = 0;  // left-asymmetric
    md.chunkBytes = 131072;
    md.raidDisks = 5;
    md.dataOffset = 1 << 20;
    md.usedBytes = 6 << 20;
    md.events = 42;
    // One file can carry both formats because they lie apart: 1.2 at byte 4096, 0.90 in the last
    // 64 KiB, here at 8388608 - 65536 = 8323072.
    WriteMd12Superblock(member, md, 3);
    WriteMd090Superblock(member, md, 3);
    std::vector<MdSuperblock> found;
    uint64_t size = 0;
    std::string error;
    ASSERT_TRUE(FindMdSuperblocks(member.string(), found, size, error)) << error;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].version, "1.2");
    EXPECT_EQ(found[0].superblockOffset, 4096u);
    EXPECT_EQ(found[0].name, "testmd");
    EXPECT_EQ(found[0].dataOffset, 1u << 20);
    EXPECT_EQ(found[1].version, "0.90");
    EXPECT_EQ(found[1].superblockOffset, (8u << 20) - 65536);
    // The 0.90 format has no data offset field; its data starts at the beginning of the member.
    EXPECT_EQ(found[1].dataOffset, 0u);
    for (const auto& sb : found) {
        EXPECT_TRUE(sb.checksumOk) << sb.version;
        EXPECT_EQ(sb.level, 5);
        EXPECT_EQ(sb.chunkBytes, 131072u);
        EXPECT_EQ(sb.raidDisks, 5u);
        EXPECT_EQ(sb.role, 3);
        EXPECT_EQ(sb.events, 42u);
        EXPECT_EQ(sb.usedBytes, 6u << 20);
    }
    // One changed byte breaks the checksum but not the reading.
    std::string bytes = ReadFileBytes(member);
    // Byte 40 of a version 1 superblock lies in the array name, so magic and geometry stay intact
    // and only the checksum can tell. The caller still gets the values and decides by checksumOk.
    bytes[4096 + 40] ^= 1;
    auto damaged = DecodeMd1(reinterpret_cast<const uint8_t*>(bytes.data()) + 4096, 4096, 4096);
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->checksumOk);

    // md's four RAID5 rotations are the form's; its RAID6 ones are not, and the grid md uses
    // is the one the test's writer places blocks by.
    const std::pair<uint32_t, int> raid5[] = {{0, 1}, {1, 3}, {2, 0}, {3, 2}};
    for (auto [layout, rotation] : raid5) {
        MdSuperblock sb = found[0];
        sb.layout = layout;
        MdFormValues v = MdToForm(sb);
        ASSERT_TRUE(v.usable);
        EXPECT_TRUE(v.matchesForm) << layout;
        EXPECT_EQ(v.params.type, 2);
        EXPECT_EQ(v.params.rotation, rotation);
        // A chunk of 131072 bytes is 512 << 8, hence index 8. The superblock's data offset becomes
        // the form's offset as decimal text.
        EXPECT_EQ(v.params.blockIndex, 8);
        EXPECT_EQ(v.params.offsetText, "1048576");
    }
    MdSuperblock six = found[0];
    six.level = 6;
    six.layout = 2;
    MdFormValues v6 = MdToForm(six);
    ASSERT_TRUE(v6.usable);
    // In md's left-symmetric RAID6 the first row has P on the last member and Q wrapped round to
    // member 0, which none of the form's rotations gives. The values stay usable because a grid
    // comes with them, and that grid has to be submitted instead of a generated one.
    EXPECT_FALSE(v6.matchesForm);
    EXPECT_EQ(v6.params.type, 3);
    StripeGeometry geometry;
    geometry.layout = StripeLayout::MdRaid6LeftSymmetric;
    geometry.members = 5;
    ASSERT_EQ(v6.grid.rows.size(), 5u);
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 3; ++i) {
            StripePlace place = PlaceBlock(geometry, r, i);
            // Three data blocks per row make the expected number r * 3 + i, so row 1 holds 3, 4
            // and 5. PlaceBlock names the column for the block and for its row's P and Q.
            EXPECT_EQ(v6.grid.rows[r][place.data], std::to_string(r * 3 + i));
            EXPECT_EQ(v6.grid.rows[r][place.p], "P");
            EXPECT_EQ(v6.grid.rows[r][place.q], "Q");
        }
    MdSuperblock mirror = found[0];
    // A mirror has no stripes to describe in a grid, so there are no form values for it.
    mirror.level = 1;
    EXPECT_FALSE(MdToForm(mirror).usable);
    MdSuperblock odd = found[0];
    // 12288 bytes is not 512 times a power of two, so no block index can express this chunk.
    odd.chunkBytes = 3 * 4096;
    EXPECT_FALSE(MdToForm(odd).usable);
}

}  // namespace
}  // namespace quendra::test
