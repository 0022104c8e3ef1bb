#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

using namespace quendra;
using test::RunResult;
using test::QuendraCli;
using test::RequireTool;

TEST(CmdDevices, PrintsTheDeviceListForAnyUser) {
    RunResult r = test::Run({QuendraCli(), "devices", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"devices\":[", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "]}\n");
    EXPECT_EQ(test::Run({QuendraCli(), "devices", "--bogus"}).status, 2);
    EXPECT_EQ(test::Run({QuendraCli(), "devices", "/dev/sda"}).status, 2);
    if (::geteuid() == 0) {
        // A normal user opens no disk at all: a valid, empty answer that names the disks it was
        // refused, and a failure, since nothing could be listed.
        ASSERT_TRUE(RequireTool("setpriv"));
        const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        std::vector<std::string> argv = asNobody;
        argv.insert(argv.end(), {QuendraCli(), "devices", "--json"});
        RunResult user = test::Run(argv);
        EXPECT_EQ(user.status, 1) << user.err;
        EXPECT_EQ(user.out.rfind("{\"devices\":[],\"denied\":[", 0), 0u) << user.out;
        EXPECT_NE(user.err.find("quendra devices: error: no disks could be opened"), std::string::npos) << user.err;
        // Each disk refused is named (loop devices of other tests come and go meanwhile, so the
        // list is the one this run met).
        const nlohmann::json refused = nlohmann::json::parse(user.out);
        for (const auto& path : refused["denied"])
            EXPECT_NE(user.err.find("quendra devices: error: " + path.get<std::string>() + ": permission denied"),
                      std::string::npos)
                << user.err;
        argv = asNobody;
        argv.insert(argv.end(), {QuendraCli(), "devices"});
        RunResult text = test::Run(argv);
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
    }
}
