// The metadata text of a volume group: what the tools write parses into the volume maps, and
// damaged or crafted maps are refused per volume (or as a whole) instead of read.
#include <gtest/gtest.h>

#include <string>

#include "devices/LvmMetadata.h"

namespace quendra::lvm {
namespace {

// Wraps volume text in one complete group. pv1 has only 10 extents against the 100 of pv0, which
// the refusal cases below rely on. The trailing comment after extent_size and the plain keys that
// follow the group make the parser skip both without taking them for a group.
std::string Group(const std::string& volumes) {
    return "vg {\nid = \"abc-def\"\nseqno = 7\nextent_size = 8192 # 4 MiB\n"
           "physical_volumes {\npv0 {\nid = \"ETOZZp-LebJ\"\npe_start = 2048\npe_count = 100\n}\n"
           "pv1 {\nid = \"x\"\npe_start = 2048\npe_count = 10\n}\n}\n"
           "logical_volumes {\n" + volumes + "}\n}\n# Generated\ncontents = \"Text Format Volume Group\"\nversion = 1\n";
}

// Builds one volume section. VISIBLE in the status list is what sets the parsed visible flag; the
// segments text has to bring its own braces and line ends.
std::string Volume(const std::string& name, const std::string& segments) {
    return name + " {\nstatus = [\"READ\", \"WRITE\", \"VISIBLE\"]\n" + segments + "}\n";
}

TEST(LvmMetadata, ReadsGroupVolumesAndStripes) {
    std::string error;
    // segment2 is written before segment1, so the parsed order cannot simply follow the text. The
    // volume named hidden lacks VISIBLE and has a segment type without stripes.
    auto vg = ParseVolumeGroup(
        Group(Volume("data", "segment2 {\nstart_extent = 4\nextent_count = 4\ntype = \"striped\"\nstripe_count = 2\n"
                             "stripe_size = 128\nstripes = [\"pv0\", 10, \"pv1\", 2]\n}\n"
                             "segment1 {\nstart_extent = 0\nextent_count = 4\ntype = \"striped\"\nstripe_count = 1\n"
                             "stripes = [\n\"pv0\", 0\n]\n}\n") +
              "hidden {\nstatus = [\"READ\"]\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"thin-pool\"\n}\n}\n"),
        error);
    ASSERT_TRUE(vg) << error;
    EXPECT_EQ(vg->name, "vg");
    // The dashes of an id are dropped on parsing: "abc-def" becomes "abcdef".
    EXPECT_EQ(vg->uuid, "abcdef");
    EXPECT_EQ(vg->seqno, 7u);
    EXPECT_EQ(vg->extentSize, 8192u);
    ASSERT_EQ(vg->pvs.size(), 2u);
    EXPECT_EQ(vg->pvs[0].uuid, "ETOZZpLebJ");
    ASSERT_EQ(vg->lvs.size(), 2u);
    const LogicalEntry& lv = vg->lvs[0];
    EXPECT_TRUE(lv.visible);
    EXPECT_EQ(lv.problem, "");
    ASSERT_EQ(lv.segments.size(), 2u);
    EXPECT_EQ(lv.segments[0].startExtent, 0u);  // sorted by extent, not by name
    ASSERT_EQ(lv.segments[1].stripes.size(), 2u);
    EXPECT_EQ(lv.segments[1].stripes[1].pv, "pv1");
    EXPECT_EQ(lv.segments[1].stripes[1].extent, 2u);
    EXPECT_EQ(lv.segments[1].stripeSize, 128u);
    EXPECT_FALSE(vg->lvs[1].visible);
    EXPECT_EQ(vg->lvs[1].segments[0].type, "thin-pool");
}

TEST(LvmMetadata, RefusesVolumesWhoseMapCannotBeTrusted) {
    // Each fragment completes a segment of four extents, and problem is a substring of the
    // expected message. In the second case extents 8 to 11 of pv1 are claimed, but it ends after
    // extent 9.
    struct Case {
        const char* what;
        std::string segment;
        const char* problem;
    } cases[] = {
        {"unknown PV", "stripes = [\"pv9\", 0]\n", "which the group does not list"},
        {"beyond the PV", "stripes = [\"pv1\", 8]\n", "lies beyond the 10 extents"},
        {"negative extent", "stripes = [\"pv1\", -1]\n", "is not a PV name and an extent"},
        {"count mismatch", "stripe_count = 3\nstripe_size = 128\nstripes = [\"pv0\", 0, \"pv1\", 0]\n", "stripe_count does not match"},
        {"odd list", "stripes = [\"pv0\"]\n", "not pairs"},
        {"no stripe size", "stripe_count = 2\nstripes = [\"pv0\", 0, \"pv1\", 0]\n", "no usable stripe_size"},
        {"stripe size not a power of two", "stripe_count = 2\nstripe_size = 96\nstripes = [\"pv0\", 0, \"pv1\", 0]\n", "no usable stripe_size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto vg = ParseVolumeGroup(
            Group(Volume("v", "segment1 {\nstart_extent = 0\nextent_count = 4\ntype = \"striped\"\n" + c.segment + "}\n")),
            error);
        // A bad map costs only its own volume: the group still parses and lists it, and the reason
        // goes to the volume's problem text instead of error.
        ASSERT_TRUE(vg) << error;
        ASSERT_EQ(vg->lvs.size(), 1u);
        EXPECT_NE(vg->lvs[0].problem.find(c.problem), std::string::npos) << vg->lvs[0].problem;
    }
    std::string error;
    // The only segment starts at extent 2, so extents 0 and 1 of the volume map to nothing.
    auto gap = ParseVolumeGroup(Group(Volume("v", "segment1 {\nstart_extent = 2\nextent_count = 4\ntype = \"striped\"\n"
                                                  "stripes = [\"pv0\", 0]\n}\n")),
                                error);
    ASSERT_TRUE(gap);
    EXPECT_NE(gap->lvs[0].problem.find("gap"), std::string::npos);
}

TEST(LvmMetadata, RefusesTextThatDoesNotParse) {
    // Five thousand sections are opened and none is closed, so the parser has to cope with the
    // depth as well as with the missing braces.
    std::string nested;
    for (int i = 0; i < 5000; ++i) nested += "s" + std::to_string(i) + " {\n";
    // The sixth text closes properly but gives no extent_size, and the last holds two groups where
    // one is expected.
    for (const std::string& text : {std::string("vg {\nseqno = 1\n"), std::string("vg {\nid = \"open\n}\n"),
                                    std::string("vg {\nx = [1, [2]]\n}\n"), std::string("} vg {\n}\n"), nested,
                                    std::string("vg {\nseqno = 1\n}\n"), std::string("# nothing\n"),
                                    std::string("a {\nseqno = 1\nextent_size = 8\n}\nb {\nseqno = 1\nextent_size = 8\n}\n")}) {
        std::string error;
        EXPECT_FALSE(ParseVolumeGroup(text, error)) << text.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }
    // The text ends at its zero terminator, as the areas keep it.
    std::string error;
    // The zero byte is appended as a one-character string because a "\0" literal would add
    // nothing. Read past it, the tail would open a section that is not closed. The empty argument
    // also shows that a group without volumes is accepted.
    std::string withTail = Group("") + std::string(1, '\0') + "garbage {";
    EXPECT_TRUE(ParseVolumeGroup(withTail, error)) << error;
}

}  // namespace
}  // namespace quendra::lvm
