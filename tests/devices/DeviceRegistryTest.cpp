#include <gtest/gtest.h>

#include "devices/DeviceOperations.h"
#include "devices/DeviceRegistry.h"
#include "fs/AnalysisContext.h"
#include "fs/AnalysisStore.h"

namespace quendra {
namespace {

DeviceRecord Disk(const std::string& name, std::vector<std::string> partitions = {}) {
    DeviceRecord d;
    d.displayName = d.path = name;
    for (auto& p : partitions) {
        PartitionRecord r;
        r.name = p;
        d.partitions.push_back(r);
    }
    return d;
}

TEST(DeviceRegistry, IdsStayWithTheirRecordsWhileTheListChanges) {
    DeviceRegistry reg;
    DeviceId a = reg.add(Disk("same", {"Partition1", "Partition2"}));
    DeviceRecord* first = reg.device(a);
    // Two devices of one display name, many more added: each id finds its own record, which
    // stays where it was.
    DeviceId b = reg.add(Disk("same", {"Partition1"}));
    for (int i = 0; i < 50; ++i) reg.add(Disk("more"));
    EXPECT_NE(a, b);
    EXPECT_EQ(reg.device(a), first);
    EXPECT_EQ(reg.idOf(*first), a);
    PartitionId pa = IdOf(reg.device(a)->partitions[0]);
    PartitionId pb = IdOf(reg.device(b)->partitions[0]);
    EXPECT_NE(pa, 0u);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(reg.partition(a, pa), &reg.device(a)->partitions[0]);
    EXPECT_EQ(reg.partition(a, pb), nullptr);  // the other device's partition
    EXPECT_EQ(reg.partition(b, pb)->name, "Partition1");

    // A removed id finds nothing, and is not given again.
    ASSERT_TRUE(reg.remove(a));
    EXPECT_EQ(reg.device(a), nullptr);
    EXPECT_EQ(reg.partition(a, pa), nullptr);
    EXPECT_FALSE(reg.remove(a));
    DeviceId c = reg.add(Disk("same"));
    EXPECT_GT(c, b);
    EXPECT_EQ(reg.device(0), nullptr);
}

TEST(DeviceRegistry, PartitionsAnEngineAddsOrCopiesGetTheirOwnIds) {
    DeviceRegistry reg;
    DeviceId a = reg.add(Disk("a", {"Partition1"}));
    DeviceRecord& d = *reg.device(a);
    PartitionId original = IdOf(d.partitions[0]);
    // What a scan does: a copy of a partition and a new one are appended; the list reallocates.
    d.partitions.push_back(d.partitions[0]);
    d.partitions.push_back(PartitionRecord{});
    reg.assignIds();
    ASSERT_EQ(d.partitions.size(), 3u);
    EXPECT_EQ(IdOf(d.partitions[0]), original);
    EXPECT_NE(IdOf(d.partitions[1]), original);
    EXPECT_NE(IdOf(d.partitions[2]), 0u);
    EXPECT_NE(IdOf(d.partitions[1]), IdOf(d.partitions[2]));
    // Ids are identity, not content: the copy still equals its original.
    EXPECT_EQ(d.partitions[0], d.partitions[1]);
    // A partition copied onto a device earlier in the list is new there; the original keeps its id.
    DeviceId earlier = reg.ids().front();
    ASSERT_EQ(earlier, a);
    DeviceId b = reg.add(Disk("b", {"Partition1"}));
    PartitionId ofB = IdOf(reg.device(b)->partitions[0]);
    d.partitions.push_back(reg.device(b)->partitions[0]);
    reg.assignIds();
    EXPECT_EQ(IdOf(reg.device(b)->partitions[0]), ofB);
    EXPECT_NE(IdOf(d.partitions.back()), ofB);
    d.partitions.pop_back();
    // A record in place keeps its id when others before it go.
    PartitionId last = IdOf(d.partitions[2]);
    d.partitions.erase(d.partitions.begin());
    reg.assignIds();
    EXPECT_EQ(IdOf(d.partitions[1]), last);
}

TEST(DeviceRegistry, DeleteRemovesTheRegionOrTheDeviceOfTheIdAndNothingElse) {
    DeviceRegistry reg;
    DeviceRecord disk = Disk("disk", {"Partition1", "Region2 On disk", "Region3 On disk"});
    disk.partitions[1].label = disk.partitions[2].label = "Region";
    DeviceId a = reg.add(disk);
    DeviceId b = reg.add(disk);  // the same names on a second device
    DeviceRecord& da = *reg.device(a);
    PartitionId plain = IdOf(da.partitions[0]);
    PartitionId region = IdOf(da.partitions[2]);
    EXPECT_FALSE(IsRegion(da.partitions[0]));
    EXPECT_TRUE(IsRegion(da.partitions[2]));

    DeleteDeviceItem(reg, a, plain);  // not a region: nothing changes
    EXPECT_EQ(da.partitions.size(), 3u);
    DeleteDeviceItem(reg, a, region);
    ASSERT_EQ(da.partitions.size(), 2u);
    EXPECT_EQ(da.partitions[1].name, "Region2 On disk");
    EXPECT_EQ(reg.device(b)->partitions.size(), 3u);

    AnalysisStore analyses(reg);
    PartitionId first = IdOf(reg.device(b)->partitions[0]);
    auto analysis = analyses.analysis(b, first);
    ASSERT_TRUE(analysis);
    analysis->extTree[2];
    DeleteDeviceItem(reg, b, 0);
    EXPECT_EQ(reg.device(b), nullptr);
    EXPECT_EQ(reg.size(), 1u);
    // A worker that still holds the analysis keeps it.
    EXPECT_EQ(analysis->extTree.size(), 1u);
    analyses.prune();
    EXPECT_EQ(analysis.use_count(), 1);
    EXPECT_FALSE(analyses.analysis(b, first));
    DeleteDeviceItem(reg, 99, 0);
    EXPECT_EQ(reg.size(), 1u);
}

}  // namespace
}  // namespace quendra
