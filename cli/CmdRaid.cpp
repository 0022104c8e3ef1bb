// quendra raid-grid: the layout grid the RAID form generates for the options (or loads from a
// .qxd), printed and optionally saved. quendra raid-detect: md superblocks of members and the
// form's values (or the grid) that read the array they describe.
#include <cstdio>
#include <fmt/format.h>
#include <map>

#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/Numbers.h"
#include "cli/RaidOptions.h"
#include "cli/Output.h"
#include "devices/MdSuperblock.h"

namespace quendra::cli {

namespace {

// Option spellings, indexed directly by RaidParameters::rotation and type. Their order must follow
// those values; a new type or rotation needs its entry here, or the lookups below read past the
// end.
constexpr const char* kRotationOptions[] = {"ls", "la", "rs", "ra"};
constexpr const char* kTypeOptions[] = {"0", "4", "5", "6", "hp"};

// Makes a word that can be pasted into a POSIX shell. Words made of the listed characters stay as
// they are; others, the empty word included, go into single quotes. A quote inside closes the
// string, adds an escaped quote and opens it again: it's.img becomes 'it'\''s.img'.
std::string ShellWord(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+:,=@%") ==
                          std::string::npos)
        return s;
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Data cells of the first row and of the whole grid.
void GridBytes(const RaidGrid& grid, uint64_t block, uint64_t& stripe, uint64_t& cycle) {
    // With the rows "0 1 P", "2 P 3" and "P 4 5" and blocks of 65536 bytes, stripe is 131072 (two
    // data cells in row 0) and cycle is 393216 (six in all).
    stripe = cycle = 0;
    for (std::size_t r = 0; r < grid.rows.size(); ++r)
        for (int c = 0; c < grid.columns; ++c) {
            // Rows may be shorter than grid.columns; the bounds test reads a missing cell as
            // empty. Cells that start with P or Q are the ones left out of the count.
            const std::string text = c < static_cast<int>(grid.rows[r].size()) ? grid.rows[r][c] : "";
            if (!text.empty() && (text[0] == 'P' || text[0] == 'Q')) continue;
            cycle += block;
            if (r == 0) stripe += block;
        }
}

// One line per row, cells split by tabs. Missing cells keep their tab, so a column stays in its
// place on each line.
std::string GridText(const RaidGrid& grid) {
    std::string out;
    for (const auto& row : grid.rows) {
        for (int c = 0; c < grid.columns; ++c) {
            if (c) out += '\t';
            out += c < static_cast<int>(row.size()) ? row[c] : "";
        }
        out += '\n';
    }
    return out;
}

// Adds a key to the object the caller has open, so it must be called between beginObject and
// endObject. Short rows are filled with empty strings up to grid.columns.
void GridJson(JsonWriter& json, const RaidGrid& grid) {
    json.key("grid").beginArray();
    for (const auto& row : grid.rows) {
        json.beginArray();
        for (int c = 0; c < grid.columns; ++c) json.str(c < static_cast<int>(row.size()) ? row[c] : "");
        json.endArray();
    }
    json.endArray();
}

// Like GridJson, writes into the caller's open object. Type and rotation come out in the spelling
// the command line takes, and the block as bytes rather than as its index. The repeat count is
// written for the HP type alone.
void ParamsJson(JsonWriter& json, const RaidParameters& p) {
    json.field("type", kTypeOptions[p.type])
        .field("rotation", kRotationOptions[p.rotation])
        .field("block", uint64_t{RaidBlockBytes(p.blockIndex)})
        .field("offset", LeadingDecimal(p.offsetText));
    if (p.type == static_cast<int>(RaidType::HpDoubleCycle)) json.field("hpRepeat", LeadingDecimal(p.hpText));
}

// Returns the exit status for wrong usage, so callers can end with "return Usage(...)". An empty
// problem prints the usage line alone.
int Usage(const char* usage, const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "quendra: %s\n", problem.c_str());
    std::fputs(usage, stderr);
    return 2;
}

}  // namespace

// Needs no member to be readable: the options give a member count, RaidGridFromArgs turns them
// into parameters and a grid, and both are saved if asked and then printed. Saving comes first, so
// a failed save ends with 1 and prints no grid.
int CmdRaidGrid(int argc, char** argv) {
    static const std::string usage =
        fmt::format("usage: quendra raid-grid [--json] [--save FILE.qxd [--allow-same-device]] ({} | --members N)\n",
                    kRaidUsage);
    std::set<std::string> values = RaidValueOptions();
    values.insert({"save", "members"});
    Args args(argc, argv, 2, values);
    std::set<std::string> known = values;
    known.insert({"json", "allow-same-device"});
    if (!args.ok()) return Usage(usage.c_str(), args.error());
    if (auto unknown = args.unknown(known); !unknown.empty())
        return Usage(usage.c_str(), fmt::format("unknown option '{}'", unknown.front()));
    if (!args.positional().empty()) return Usage(usage.c_str(), "raid-grid takes no IMAGE");

    // Counts each --member, "missing" ones included, since they hold a column too. 0 means that
    // the count is not known yet.
    int members = static_cast<int>(args.values("member").size());
    if (auto n = args.value("members")) {
        uint64_t count = 0;
        // The range is tested while the count is still 64 bits wide; the cast to int below relies
        // on it.
        if (!ParseNumber(*n, NumberKind::Count, count) || count == 0 || count > static_cast<uint64_t>(kMaxRaidColumns))
            return Usage(usage.c_str(), fmt::format("--members {}: expected a count from 1 to {}", *n, kMaxRaidColumns));
        if (members != 0 && members != static_cast<int>(count))
            return Usage(usage.c_str(), "--members and --member disagree on the member count");
        members = static_cast<int>(count);
    }
    // A configuration file can bring its own column count, so it is the one case that may go on
    // with 0 members.
    if (members == 0 && !args.value("raid-config"))
        return Usage(usage.c_str(), "name the members (--member PATH|missing...) or their count (--members N)");

    RaidParameters params;
    RaidGrid grid;
    std::string error;
    if (!RaidGridFromArgs(args, members, params, grid, error)) return Usage(usage.c_str(), error);
    // Matters for a loaded grid: a file with 4 columns and three --member options is refused here.
    // With 0 members there is nothing to compare.
    if (members != 0 && grid.columns != members)
        return Usage(usage.c_str(), fmt::format("the grid has {} columns but {} members are given", grid.columns, members));

    if (auto save = args.value("save")) {
        // Never onto a member the grid is for.
        std::vector<std::string> members;
        // "missing" marks an absent member and is not a path to guard. Inside this block members
        // is the list of paths and hides the count of the same name.
        for (const auto& m : args.values("member"))
            if (m != "missing") members.push_back(m);
        WriteGuard guard;
        guard.guardPaths(members, "the RAID");
        guard.allowSameDevice(args.flag("allow-same-device"));
        if (!SaveQxdFile(*save, params, grid, error, guard)) {
            CliTarget log;
            SendLog(&log, "error", error, static_cast<uint8_t>(LogLevel::Error));
            return 1;
        }
    }
    uint64_t stripe = 0, cycle = 0;
    const uint64_t block = RaidBlockBytes(params.blockIndex);
    GridBytes(grid, block, stripe, cycle);
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject();
        ParamsJson(json, params);
        json.field("columns", uint64_t(grid.columns)).field("stripeBytes", stripe).field("cycleBytes", cycle);
        GridJson(json, grid);
        json.endObject();
        Print(json.text() + "\n");
        return 0;
    }
    // The two head lines start with "#", which sets them apart from the tab-separated rows that
    // follow.
    std::string head = fmt::format("# {} {}, block {} ({} bytes), offset {}", kRaidTypeNames[params.type],
                                   kRaidRotationNames[params.rotation], RaidBlockLabel(params.blockIndex), block,
                                   LeadingDecimal(params.offsetText));
    if (params.type == static_cast<int>(RaidType::HpDoubleCycle)) head += fmt::format(", HP repeat {}", params.hpText);
    head += fmt::format("\n# {} members, {} rows; stripe {} bytes, cycle {} bytes\n", grid.columns, grid.rows.size(),
                        stripe, cycle);
    Print(head + GridText(grid));
    return 0;
}

namespace {

// What was read from one member. primary points into this object's own found vector: moving the
// object keeps it valid, because the elements stay where they are, but a copy would still point
// into the source. It is null when no superblock was found.
struct MemberFinding {
    std::string path;
    uint64_t size = 0;
    std::vector<MdSuperblock> found;
    const MdSuperblock* primary = nullptr;  // the one that describes the member
};

// The members that share one array UUID. It owns no superblocks: newest and members point into the
// findings list, which must neither grow nor go away while arrays are in use.
struct Array {
    std::string uuid;
    const MdSuperblock* newest = nullptr;  // highest event count
    std::vector<const MemberFinding*> members;
};

std::string RoleText(int role) {
    switch (role) {
        case kMdRoleSpare: return "spare";
        case kMdRoleFaulty: return "faulty";
        case kMdRoleJournal: return "journal";
        default: return std::to_string(role);
    }
}

}  // namespace

// Works in three passes: read the superblocks of each member, group the members by array UUID,
// then give each array its slots, form values and options. JSON and text are built side by side
// and one of them is printed at the end, so a stop during reading prints nothing.
int CmdRaidDetect(int argc, char** argv) {
    static const char* usage = "usage: quendra raid-detect [--json] [--save FILE.qxd [--allow-same-device]] MEMBER...\n";
    Args args(argc, argv, 2, {"save"});
    if (!args.ok()) return Usage(usage, args.error());
    if (auto unknown = args.unknown({"json", "save", "allow-same-device"}); !unknown.empty())
        return Usage(usage, fmt::format("unknown option '{}'", unknown.front()));
    if (args.positional().empty()) return Usage(usage, "name the member images or devices");

    CliTarget log;
    // The configuration is never written onto a member it describes; refused before the
    // members are read.
    WriteGuard guard;
    guard.guardPaths(args.positional(), "the RAID being detected");
    guard.allowSameDevice(args.flag("allow-same-device"));
    if (auto save = args.value("save")) {
        // An early check of the same guard that SaveQxdFile gets later; a refused target ends the
        // run before any member is read.
        if (WriteVerdict v = guard.check(*save); v.refused()) {
            SendLog(&log, "error", "RAID configuration: " + v.text() + "; it is not overwritten",
                    static_cast<uint8_t>(LogLevel::Error));
            return 1;
        }
    }
    int status = 0;
    std::vector<MemberFinding> findings;
    for (const auto& path : args.positional()) {
        // A stop ends the run before the next member: a grid from some members only is no answer.
        if (Cancelled()) break;
        MemberFinding f;
        f.path = path;
        std::string error;
        if (!FindMdSuperblocks(path, f.found, f.size, error)) {
            // A member that fails to open is left out and the others are still examined, but the
            // run can no longer end with 0.
            SendLog(&log, "error", fmt::format("打开/创建设备失败:{} ({})", path, error), static_cast<uint8_t>(LogLevel::Error));
            status = 1;
            continue;
        }
        // The first superblock with a good checksum describes the member. If none has one, the
        // first found stands in, so the member still joins an array and its text line shows the
        // mismatch.
        for (const auto& sb : f.found)
            if (sb.checksumOk) {
                f.primary = &sb;
                break;
            }
        if (!f.primary && !f.found.empty()) f.primary = &f.found.front();
        // Must be a move: primary already points into f.found, and a copy would leave it pointing
        // at elements that die with f.
        findings.push_back(std::move(f));
    }
    // Asked again after the loop, because a stop may also arrive while the last member is read.
    if (Cancelled()) {
        SendLog(&log, "RAID detect", "RAID detect is canceled; nothing was printed or saved",
                static_cast<uint8_t>(LogLevel::Information));
        return 1;
    }

    std::vector<Array> arrays;
    // findings is complete from here on, so pointers to its elements stay valid.
    for (const auto& f : findings) {
        if (!f.primary) continue;
        auto it = std::find_if(arrays.begin(), arrays.end(), [&](const Array& a) { return a.uuid == f.primary->arrayUuid; });
        if (it == arrays.end()) it = arrays.insert(arrays.end(), Array{f.primary->arrayUuid, nullptr, {}});
        it->members.push_back(&f);
        // The comparison is strict: with event counts 100, 100 and 98 the first member named
        // supplies the array's values, and the third will be noted as stale.
        if (!it->newest || f.primary->events > it->newest->events) it->newest = f.primary;
    }

    JsonWriter json;
    std::string text;
    json.beginObject().key("members").beginArray();
    for (const auto& f : findings) {
        json.beginObject().field("path", f.path).field("size", f.size).key("superblocks").beginArray();
        if (f.found.empty()) text += fmt::format("{}: no md superblock\n", f.path);
        for (const auto& sb : f.found) {
            json.beginObject()
                .field("version", sb.version)
                .field("offset", sb.superblockOffset)
                .key("checksumOk").boolean(sb.checksumOk)
                .field("uuid", sb.arrayUuid)
                .field("name", sb.name)
                .key("level").snum(sb.level)
                .field("layout", uint64_t{sb.layout})
                .field("layoutName", MdLayoutName(sb.level, sb.layout))
                .field("chunk", sb.chunkBytes)
                .field("raidDisks", uint64_t{sb.raidDisks})
                .key("role").snum(sb.role)
                .field("dataOffset", sb.dataOffset)
                .field("usedBytes", sb.usedBytes)
                .field("events", sb.events)
                .endObject();
            // "(not used)" appears when a member holds several superblocks and this one is not its
            // primary.
            text += fmt::format(
                "{}: md {} superblock at {}{}: array {}{}, level {}, layout {}, chunk {} bytes, {} members, role {}, "
                "data offset {}, {} bytes used, events {}{}\n",
                f.path, sb.version, sb.superblockOffset, &sb == f.primary || f.found.size() == 1 ? "" : " (not used)",
                sb.arrayUuid, sb.name.empty() ? "" : " \"" + sb.name + "\"", sb.level, MdLayoutName(sb.level, sb.layout),
                sb.chunkBytes, sb.raidDisks, RoleText(sb.role), sb.dataOffset, sb.usedBytes, sb.events,
                sb.checksumOk ? "" : " (checksum mismatch)");
        }
        json.endArray().endObject();
    }
    json.endArray().key("arrays").beginArray();

    // One FILE can hold one grid: once an array is saved, later arrays are not written over it.
    bool saved = false, anyUsable = false;
    for (const Array& a : arrays) {
        const MdSuperblock& sb = *a.newest;
        // Capped at the column limit, so a superblock that claims a huge member count cannot size
        // the slot table. Roles at or above n are noted below instead of stored.
        const uint32_t n = std::min<uint32_t>(sb.raidDisks, kMaxRaidColumns);
        std::vector<const MemberFinding*> slots(n, nullptr);
        std::vector<std::string> notes;
        for (const MemberFinding* m : a.members) {
            const MdSuperblock& own = *m->primary;
            // A note only: a stale member still takes its slot unless a newer one claims it.
            if (own.events < sb.events)
                notes.push_back(fmt::format("{} is stale (events {} below {}): it left the array before the others; "
                                            "mark it missing if its blocks are out of date",
                                            m->path, own.events, sb.events));
            // Negative roles are sorted out first, so the cast to unsigned sees slot numbers
            // alone.
            if (own.role < 0 || static_cast<uint32_t>(own.role) >= n) {
                notes.push_back(fmt::format("{} holds no data slot (role {})", m->path, RoleText(own.role)));
                continue;
            }
            const MemberFinding*& slot = slots[static_cast<std::size_t>(own.role)];
            // Two members may claim one slot; the higher event count wins and a tie stays with the
            // first named. After 100, a member with 90 is noted and skipped. After 90, one with
            // 100 replaces it, and the replaced member already has its stale note.
            if (slot && slot->primary->events >= own.events) {
                notes.push_back(fmt::format("{} claims slot {} of {} too; the newer one is used", m->path, own.role,
                                            slot->path));
                continue;
            }
            slot = m;
        }
        if (sb.reshaping) notes.push_back("a reshape was in progress: part of the array uses the new layout");
        MdFormValues form = MdToForm(sb);
        json.beginObject()
            .field("uuid", a.uuid)
            .key("level").snum(sb.level)
            .field("layoutName", MdLayoutName(sb.level, sb.layout))
            .field("raidDisks", uint64_t{sb.raidDisks})
            .field("chunk", sb.chunkBytes)
            .field("dataOffset", sb.dataOffset)
            .key("members").beginArray();
        for (const auto* s : slots) s ? json.str(s->path) : json.str("missing");
        json.endArray().key("usable").boolean(form.usable);
        text += fmt::format("array {}: md level {} {}, {} members, chunk {} bytes, data offset {}\n", a.uuid, sb.level,
                            MdLayoutName(sb.level, sb.layout), sb.raidDisks, sb.chunkBytes, sb.dataOffset);
        int missing = 0;
        std::string memberOptions;
        for (uint32_t i = 0; i < n; ++i) {
            // Options are given in slot order, not in the order of the command line, with
            // "missing" holding an empty slot's place. Slots 0 and 2 of three give " --member
            // a.img --member missing --member c.img".
            memberOptions += " --member " + (slots[i] ? ShellWord(slots[i]->path) : std::string("missing"));
            if (!slots[i]) ++missing;
            text += fmt::format("  member {}: {}\n", i, slots[i] ? slots[i]->path : "missing");
        }
        for (const auto& note : notes) text += "  note: " + note + "\n";
        // An array the form cannot express is still listed with its members and the reason, but
        // gets no parameters, grid or options.
        if (!form.usable) {
            json.field("why", form.why);
            text += "  not readable through the RAID form: " + form.why + "\n";
        } else {
            anyUsable = true;
            ParamsJson(json, form.params);
            json.key("matchesForm").boolean(form.matchesForm);
            GridJson(json, form.grid);
            text += fmt::format("  form: {} {}, block {}, offset {}{}\n", kRaidTypeNames[form.params.type],
                                kRaidRotationNames[form.params.rotation], RaidBlockLabel(form.params.blockIndex),
                                form.params.offsetText,
                                form.matchesForm ? "" : "; md places the blocks differently, use this grid:");
            // Stands for the name in the printed options until a save succeeds; the hint further
            // down is shown while it is unchanged.
            std::string qxd = "FILE.qxd";
            if (auto save = args.value("save"); save && !saved) {
                std::string error;
                if (!SaveQxdFile(*save, form.params, form.grid, error, guard)) {
                    SendLog(&log, "error", error, static_cast<uint8_t>(LogLevel::Error));
                    // A failed save does not end the report; it shows in the exit status.
                    status = 1;
                } else {
                    saved = true;
                    qxd = *save;
                    text += "  saved the grid to " + *save + "\n";
                }
            }
            // When the form's own layout matches, the type, rotation, block and offset options are
            // enough to describe the array. Otherwise the grid itself is printed, and the options
            // refer to a configuration file that holds it.
            if (form.matchesForm) {
                text += fmt::format("  options: --raid-type {} --rotation {} --block {} --offset {}{}\n",
                                    kTypeOptions[form.params.type], kRotationOptions[form.params.rotation],
                                    RaidBlockBytes(form.params.blockIndex), form.params.offsetText, memberOptions);
            } else {
                for (const auto& row : form.grid.rows) {
                    text += "   ";
                    for (const auto& cell : row) text.append(" ").append(fmt::format("{:>4}", cell));
                    text += "\n";
                }
                text += fmt::format("  options: --raid-config {}{}{}\n", ShellWord(qxd), memberOptions,
                                    qxd == "FILE.qxd" ? "   (write FILE.qxd with --save)" : "");
            }
            // Level 6 can rebuild from two lost members, level 0 from none, and the other levels
            // are counted as one. So level 5 warns from the second missing member and level 6 from
            // the third.
            if (missing > (sb.level == 6 ? 2 : sb.level == 0 ? 0 : 1))
                text += fmt::format("  warning: {} members missing; not every block can be rebuilt\n", missing);
        }
        json.endObject();
    }
    json.endArray().endObject();
    if (args.flag("json")) Print(json.text() + "\n");
    else Print(text);
    // The report is already out at this point and names each member without a superblock; the
    // error adds the reason for status 1.
    if (arrays.empty()) {
        SendLog(&log, "error", "no md superblock on any member", static_cast<uint8_t>(LogLevel::Error));
        return 1;
    }
    // With at least one usable array, status still carries members that failed to open and failed
    // saves.
    return anyUsable ? status : 1;
}

}  // namespace quendra::cli
