// A source opens only as a regular file or a block device; anything else is refused with its
// kind before it can block (a FIFO waits for a writer at the open and for data at each read).
// The window's "open image" goes through the same open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "devices/Discovery.h"
#include "platform/File.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

TEST(SourceFile, OnlyFilesAndBlockDevicesOpenAsSources) {
    TempDir tmp;
    const std::string fifo = (tmp / "fifo").string(), busyFifo = (tmp / "busy").string();
    const std::string socketPath = (tmp / "sock").string(), file = (tmp / "a.img").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(busyFifo.c_str(), 0600), 0);
    // A FIFO with a writer already: the open alone would not block, the reads would.
    int writer = ::open(busyFifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    WriteFileBytes(file, std::string(4096, 'x'));

    struct Case {
        std::string path;
        int error;
        const char* text;
    } cases[] = {
        {fifo, kErrorFifo, "a FIFO, not an image file or a block device"},
        {busyFifo, kErrorFifo, "a FIFO, not an image file or a block device"},
        {"/dev/zero", kErrorCharDevice, "a character device, not an image file or a block device"},
        {socketPath, kErrorSocket, "a socket, not an image file or a block device"},
        {tmp.path().string(), EISDIR, "Is a directory"},
        {(tmp / "gone").string(), ENOENT, "No such file or directory"},
        {file, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // On a worker, so a regression that blocks fails here instead of hanging the suite.
        auto done = std::make_shared<std::promise<std::pair<bool, int>>>();
        auto opened = done->get_future();
        std::thread([done, path = c.path] {
            File f;
            bool ok = f.open(path, File::Mode::ReadOnly);
            done->set_value({ok, f.error()});
        }).detach();
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the open blocked";
        auto [ok, error] = opened.get();
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(OpenErrorOf(c.path), c.error);
        if (c.error != 0) {
            EXPECT_EQ(SystemErrorText(error), c.text);
        }
        // The window's open of an image file.
        DeviceList list;
        EXPECT_EQ(OpenImageFile(c.path, list), c.error == 0);
    }
    // A source reads as before: the open's no-wait flag is gone once it is open.
    File f;
    ASSERT_TRUE(f.open(file, File::Mode::ReadOnly));
    EXPECT_EQ(::fcntl(f.fd(), F_GETFL) & O_NONBLOCK, 0);
    char buf[16];
    EXPECT_EQ(f.readAt(buf, sizeof buf, 4080), 16u);
    EXPECT_EQ(f.size(), 4096u);
    ::close(writer);
    ::close(sock);
}

}  // namespace
}  // namespace quendra::test
