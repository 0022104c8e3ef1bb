/*
 * Runs the quendra program's devices command as a child process and checks its exit status and the
 * outer shape of its JSON; which devices are listed depends on the machine, so they are not
 * compared.
 */
#include <gtest/gtest.h>

#include <unistd.h>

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
    // Dropping to uid and gid 65534 takes root; without root, the runs above were already made as
    // a normal user.
    if (::geteuid() == 0) {
        // A normal user opens no disk at all: still a valid, empty answer.
        ASSERT_TRUE(RequireTool("setpriv"));
        RunResult user = test::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QuendraCli(), "devices", "--json"});
        EXPECT_EQ(user.status, 0) << user.err;
        EXPECT_EQ(user.out.rfind("{\"devices\":[", 0), 0u);
        EXPECT_EQ(test::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QuendraCli(), "devices"}).status, 0);
    }
}
