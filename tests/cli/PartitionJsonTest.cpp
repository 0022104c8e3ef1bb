/*
 * Checks the JSON text written for a device record, then the exit statuses and messages of the
 * partitions command. The first test builds a record in memory and compares the writer's text
 * directly, so key order counts. The second runs the built program as a separate process.
 */
#include <gtest/gtest.h>

#include "cli/PartitionJson.h"
#include "support/TestSupport.h"

using namespace quendra;
using namespace quendra::cli;

TEST(PartitionJson, WritesEveryFieldAsIntegersWithUnsetPositionsAllOnes) {
    PartitionRecord p;
    p.name = "Partition0";
    p.label = "data \"x\"";
    p.fileSystem = "Ext4";
    // Fields left unset here, originCode and the two positions, show their defaults in the
    // expected text: 0 and 2^64-1, which is 18446744073709551615.
    p.start = 1048576;
    p.size = 8ull << 30;
    p.blockSize = 4096;
    p.sectorSize = 512;
    p.metadataSize = 256;
    p.metadataCount = 8;
    p.extraValue = 65536;
    p.clusterBase = 134217728;
    DeviceRecord d;
    d.path = d.displayName = "/tmp/a.img";
    d.serial = "vmdk";
    d.kind = DeviceKind::ImageFile;
    d.size = 10ull << 30;
    d.sectorSize = 512;
    d.partitionScheme = 2;
    // The same record goes in twice, so only "index" tells the two entries apart.
    d.partitions = {p, p};
    JsonWriter json;
    WriteDeviceJson(json, d);
    const std::string part1 =
        R"({"index":1,"name":"Partition0","label":"data \"x\"","fileSystem":"Ext4","originCode":0,)"
        R"("start":1048576,"size":8589934592,"blockSize":4096,"sectorSize":512,"metadataSize":256,)"
        R"("metadataCount":8,"extraValue":65536,"clusterBase":134217728,)"
        R"("metadataPosition":18446744073709551615,"extraPosition":18446744073709551615})";
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(json.text().rfind(R"({"path":"/tmp/a.img","displayName":"/tmp/a.img","serial":"vmdk","kind":"ImageFile",)"
                                R"("size":10737418240,"sectorSize":512,"partitionScheme":2,"partitions":[{"index":0,)",
                                0),
              0u)
        << json.text();
    // The leading "}," ties the match to the second entry, and the device's "name" must follow the
    // closed list.
    EXPECT_NE(json.text().find("}," + part1 + R"(],"name":"/tmp/a.img"})"), std::string::npos) << json.text();
}

TEST(PartitionsCommand, ReportsUsageAndUnopenableImages) {
    EXPECT_EQ(test::Run({test::QuendraCli(), "partitions"}).status, 2);
    EXPECT_EQ(test::Run({test::QuendraCli(), "partitions", "--bogus", "x.img"}).status, 2);
    test::TempDir dir;
    std::string missing = (dir / "missing.img").string();
    test::RunResult r = test::Run({test::QuendraCli(), "partitions", "--json", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: Open: " + missing + " failed (No such file or directory)"), std::string::npos) << r.err;
    // Even when the image cannot be opened, stdout holds a complete JSON document with an empty
    // list.
    EXPECT_EQ(r.out, "{\"devices\":[]}\n");
    r = test::Run({test::QuendraCli(), "partitions", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("neither an image file nor a block device"), std::string::npos) << r.err;
}
