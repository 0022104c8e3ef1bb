#include "cli/RaidOptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "devices/MdSuperblock.h"
#include "platform/File.h"

namespace quendra::cli {

namespace {

// Compared with the whole argument, so a real file of this name has to be given as ./missing.
constexpr const char* kMissing = "missing";

DeviceStatus Usage(ReportTarget* log, const std::string& text) {
    SendLog(log, "usage", text, static_cast<uint8_t>(LogLevel::Error));
    return DeviceStatus::Usage;
}

// Returns the enum value as an int, the form params.type holds and kRaidTypeNames is indexed by;
// -1 marks an unknown name.
int TypeIndex(const std::string& t) {
    if (t == "0") return static_cast<int>(RaidType::Raid0);
    if (t == "4") return static_cast<int>(RaidType::Raid4);
    if (t == "5") return static_cast<int>(RaidType::Raid5);
    if (t == "6") return static_cast<int>(RaidType::Raid6);
    if (t == "hp" || t == "HP") return static_cast<int>(RaidType::HpDoubleCycle);
    return -1;
}

// The position in names is the value stored in params.rotation, so the order matters: ls is 0, la
// 1, rs 2 and ra 3.
int RotationIndex(const std::string& r) {
    static const char* names[] = {"ls", "la", "rs", "ra"};
    for (int i = 0; i < 4; ++i)
        if (r == names[i]) return i;
    return -1;
}

int MinimumMembers(int type) { return type == static_cast<int>(RaidType::Raid0) ? 2 : 3; }

// Where every present member carries a valid superblock of one md array, md decides what the
// operator's list cannot: each member's data ends where md stops using it (0.90 and 1.0 keep
// their superblock behind it), the members stand in the order of their md roles, and a member
// whose event count lags the others is left out when the array can do without it.
void ApplyMdMetadata(std::vector<RaidMember>& members, int type, ReportTarget* log) {
    const auto warn = [&](const std::string& text) { SendLog(log, "warning", text, static_cast<uint8_t>(LogLevel::Warning)); };
    std::vector<std::optional<MdSuperblock>> own(members.size());
    std::string uuid;
    uint64_t newest = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].missing) continue;
        std::vector<MdSuperblock> found;
        uint64_t size = 0;
        std::string error;
        if (!FindMdSuperblocks(members[i].path, found, size, error)) return;
        auto valid = std::find_if(found.begin(), found.end(), [](const MdSuperblock& sb) { return sb.checksumOk; });
        if (valid == found.end()) return;  // a member without md metadata: the operator's layout stands
        if (!uuid.empty() && valid->arrayUuid != uuid) return;
        uuid = valid->arrayUuid;
        newest = std::max(newest, valid->events);
        own[i] = *valid;
    }
    if (uuid.empty()) return;
    const std::size_t n = members.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!own[i] || own[i]->usedBytes == 0) continue;
        const uint64_t end = own[i]->dataOffset + own[i]->usedBytes;
        if (end >= own[i]->dataOffset && end < members[i].size) members[i].size = end;
    }
    // Roles: a permutation of the slots, the missing members filling the slots nobody holds.
    std::vector<int> slotOf(n, -1);
    std::vector<bool> taken(n, false);
    bool rolesUsable = true;
    for (std::size_t i = 0; i < n && rolesUsable; ++i) {
        if (!own[i]) continue;
        const int role = own[i]->role;
        if (own[i]->raidDisks != n || role < 0 || static_cast<std::size_t>(role) >= n || taken[role]) rolesUsable = false;
        else taken[role] = true, slotOf[i] = role;
    }
    if (rolesUsable) {
        std::size_t free = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (slotOf[i] >= 0) continue;
            while (taken[free]) ++free;
            taken[free] = true;
            slotOf[i] = static_cast<int>(free);
        }
        bool inOrder = true;
        for (std::size_t i = 0; i < n; ++i) inOrder = inOrder && slotOf[i] == static_cast<int>(i);
        if (!inOrder) {
            std::vector<RaidMember> ordered(n);
            std::vector<std::optional<MdSuperblock>> ownOrdered(n);
            std::string order;
            for (std::size_t i = 0; i < n; ++i) {
                ordered[slotOf[i]] = members[i];
                ownOrdered[slotOf[i]] = own[i];
            }
            for (const RaidMember& m : ordered) order += (order.empty() ? "" : ", ") + m.path;
            warn(fmt::format("the members are not given in the order of their md roles; reading them as md orders "
                             "them: {}",
                             order));
            members = std::move(ordered);
            own = std::move(ownOrdered);
        }
    }
    // Stale members: left out while the others still carry every block.
    const std::size_t redundancy = type == static_cast<int>(RaidType::Raid6) ? 2
                                   : type == static_cast<int>(RaidType::Raid0) ? 0
                                                                               : 1;
    std::size_t missing = 0;
    for (const RaidMember& m : members) missing += m.missing ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!own[i] || own[i]->events >= newest) continue;
        if (missing < redundancy) {
            members[i].missing = true;
            ++missing;
            warn(fmt::format("{} is a stale member (events {}, the others {}): it left the array before them and "
                             "is not used for data",
                             members[i].path, own[i]->events, newest));
        } else {
            warn(fmt::format("{} is a stale member (events {}, the others {}), used all the same: without it "
                             "the array lacks more than its parity can rebuild",
                             members[i].path, own[i]->events, newest));
        }
    }
}

}  // namespace

const std::set<std::string>& RaidValueOptions() {
    static const std::set<std::string> options = {"raid-type", "rotation", "block", "offset",
                                                  "hp-repeat", "member",   "raid-config"};
    return options;
}

// Walks RaidValueOptions, so an option added there counts here too; a lone --member is enough for
// true.
bool HasRaidOptions(const Args& args) {
    for (const auto& o : RaidValueOptions())
        if (args.value(o)) return true;
    return false;
}

bool RaidGridFromArgs(const Args& args, int memberCount, RaidParameters& params, RaidGrid& grid, std::string& error) {
    if (auto config = args.value("raid-config")) {
        for (const char* o : {"raid-type", "rotation", "block", "offset", "hp-repeat"})
            if (args.value(o)) return error = fmt::format("--{} cannot be combined with --raid-config", o), false;
        QxdContents contents;
        if (!LoadQxdFile(*config, contents, error)) return false;
        if (contents.fields < 6 || !contents.grid)
            return error = fmt::format("{}: not a RAID configuration (its header ends after {} of 6 fields)", *config,
                                       contents.fields),
                   false;
        params = contents.params;
        grid = *contents.grid;
        if (grid.rows.empty()) return error = fmt::format("{}: the grid has no rows", *config), false;
        return true;
    }
    auto type = args.value("raid-type");
    if (!type) return error = "--raid-type is needed (or --raid-config FILE.qxd)", false;
    params = RaidParameters{};
    params.type = TypeIndex(*type);
    if (params.type < 0) return error = fmt::format("--raid-type {}: expected 0, 4, 5, 6 or hp", *type), false;
    if (auto r = args.value("rotation")) {
        params.rotation = RotationIndex(*r);
        if (params.rotation < 0) return error = fmt::format("--rotation {}: expected ls, la, rs or ra", *r), false;
    }
    if (auto b = args.value("block")) {
        uint64_t bytes = 0;
        if (!ParseNumber(*b, NumberKind::Bytes, bytes) || RaidBlockIndex(bytes) < 0)
            return error = fmt::format("--block {}: expected a power of two from 512 to 32M", *b), false;
        params.blockIndex = RaidBlockIndex(bytes);
    }
    if (auto o = args.value("offset")) {
        uint64_t bytes = 0;
        if (!ParseNumber(*o, NumberKind::Bytes, bytes)) return error = fmt::format("--offset {}: expected bytes or N[KMGT]", *o), false;
        params.offsetText = std::to_string(bytes);
    }
    if (auto h = args.value("hp-repeat")) {
        uint64_t n = 0;
        if (!ParseNumber(*h, NumberKind::Count, n) || n == 0 || n > static_cast<uint64_t>(kMaxRaidRows))
            return error = fmt::format("--hp-repeat {}: expected a count from 1 to {}", *h, kMaxRaidRows), false;
        if (params.type != static_cast<int>(RaidType::HpDoubleCycle))
            return error = "--hp-repeat applies to --raid-type hp only", false;
        params.hpText = *h;
    }
    if (memberCount < MinimumMembers(params.type))
        return error = fmt::format("{} needs at least {} members, {} given", kRaidTypeNames[params.type],
                                   MinimumMembers(params.type), memberCount),
               false;
    if (!GenerateRaidGrid(memberCount, params, grid, &error)) return false;
    return true;
}

DeviceStatus RaidFromArgs(const Args& args, DeviceRecord& device, ReportTarget* log) {
    const std::vector<std::string> paths = args.values("member");
    if (paths.empty()) return Usage(log, "a RAID needs its members: --member PATH|missing, in order");
    RaidParameters params;
    RaidGrid grid;
    std::string error;
    if (!RaidGridFromArgs(args, static_cast<int>(paths.size()), params, grid, error)) return Usage(log, error);
    if (grid.columns != static_cast<int>(paths.size()))
        return Usage(log, fmt::format("the grid has {} columns but {} members are given", grid.columns, paths.size()));

    std::vector<RaidMember> members;
    for (const auto& path : paths) {
        RaidMember m;
        if (path == kMissing) {
            m.path = kMissing;
            m.missing = true;
        } else {
            File f;
            if (!f.open(path, File::Mode::ReadOnly)) {
                SendLog(log, "error", fmt::format("打开/创建设备失败:{} ({})", path, SystemErrorText(f.error())),
                        static_cast<uint8_t>(LogLevel::Error));
                return DeviceStatus::Failed;
            }
            m.path = path;
            m.size = f.size();
        }
        members.push_back(std::move(m));
    }
    ApplyMdMetadata(members, params.type, log);
    device = MakeRaidRecord(0);
    return SubmitRaid(device, members, grid, params, log) == RaidSubmitResult::Submitted ? DeviceStatus::Ok
                                                                                        : DeviceStatus::Failed;
}

}  // namespace quendra::cli
