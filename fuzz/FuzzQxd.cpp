// RAID configuration files: the loader, and submitting what it loads (members that cannot be
// opened, so only the layout building runs), then writing the grid back out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/RaidForm.h"

using namespace quendra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QxdContents contents = ParseQxd(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!contents.grid) return 0;
    std::vector<RaidMember> members(static_cast<std::size_t>(contents.grid->columns));
    for (std::size_t i = 0; i < members.size(); ++i) {
        members[i].path = "/nonexistent/member";
        members[i].size = (uint64_t{1} << 30) + i;
        members[i].missing = i < 2 && (size & (1u << i));
    }
    DeviceRecord raid = MakeRaidRecord(0);
    SubmitRaid(raid, members, *contents.grid, contents.params, nullptr);
    (void)FormatQxd(contents.params, *contents.grid);
    return 0;
}
