/*
 * Builds a grid of data and parity cells from RAID parameters, turns such a grid into the layout
 * of a virtual RAID record, and stores parameters and grid as UTF-16 text. GenerateRaidGrid
 * numbers the data cells, and SubmitRaid reads those texts back as positions in a stripe, works
 * out per row what missing members cost, then opens the record and looks for partitions. FormatQxd
 * and ParseQxd are the two directions of the file format, and ApplyQxd lays a partly read header
 * over existing parameters. Cell texts are the common language between these steps: a first letter
 * P or Q means parity, and other text counts as data.
 */
#include "devices/RaidForm.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "devices/Device.h"
#include "devices/PartitionTable.h"
#include "platform/CodePage.h"
#include "platform/File.h"

namespace quendra {

// Indexed by the RaidType value, so the order must follow the enum; the name table below follows
// RaidRotation in the same way.
const char* const kRaidTypeNames[kRaidTypeCount] = {"RAID0", "RAID4", "RAID5", "RAID6", "HP双循环"};
const char* const kRaidRotationNames[kRaidRotationCount] = {"左同步", "左异步", "右同步", "右异步"};

// Index 0 is the half kilobyte that the KB formula cannot express. From there the shift restarts
// at each unit: 7 gives 1 << 6 = 64 KB, 10 gives 512 KB, 11 gives 1 << 0 = 1 MB and 16 gives 32
// MB.
std::string RaidBlockLabel(int index) {
    if (index < 0 || index >= kRaidBlockIndexCount) return {};
    if (index == 0) return "512 B";
    if (index < 11) return fmt::format("{} KB", 1 << (index - 1));
    return fmt::format("{} MB", 1 << (index - 11));
}

// Searches the sizes of RaidBlockBytes for an exact match: 4096 is 512 << 3 and gives 3, while
// 3000 matches none and gives -1.
int RaidBlockIndex(uint64_t bytes) {
    for (int i = 0; i < kRaidBlockIndexCount; ++i)
        if (RaidBlockBytes(i) == bytes) return i;
    return -1;
}

uint64_t LeadingDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying: value * 10 + digit fits exactly when value is at most (max -
        // digit) / 10, so the sum below cannot wrap.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// Like the form's integer edits: an optional sign, then digits.
int64_t LeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    // LeadingDecimal skips blanks and a plus sign of its own, so "- 5" and "-+5" both read as -5.
    uint64_t v = LeadingDecimal(text.substr(i));
    const auto cap = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Capping at the largest int64_t keeps both casts and the negation in range; a huge negative
    // text becomes -max, not the minimum value.
    v = std::min(v, cap);
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// Looks at the first letter only, so "P1" is parity too. Empty text and "D" are not parity and
// therefore count as data.
bool IsParityText(std::string_view text) { return !text.empty() && (text[0] == 'P' || text[0] == 'Q'); }

// Fills one row: parity cells first, then data blocks numbered from next, visiting columns
// from start cyclically (start 0: column order), skipping the parity cells.
void FillRow(std::vector<std::string>& row, int p, int q, int start, uint64_t& next) {
    // A p or q of -1 means the row has no such cell; other values must be below the row's size.
    // next is a reference, so the numbering runs on from row to row.
    const int n = static_cast<int>(row.size());
    if (p >= 0) row[p] = 'P';
    if (q >= 0) row[q] = 'Q';
    for (int j = 0; j < n; ++j) {
        // With 4 columns, p = 2, start = 3 and next = 3, the columns are visited as 3, 0, 1, 2 and
        // the row becomes "4 5 P 3". With start = 0 it becomes "3 4 P 5".
        int c = (start + j) % n;
        if (c == p || c == q) continue;
        row[c] = std::to_string(next++);
    }
}

// The % operator keeps the sign of a, so -1 % 4 is -1; adding n and reducing again gives 3, a
// valid column.
int Mod(int64_t a, int n) { return static_cast<int>(((a % n) + n) % n); }

}  // namespace

// The result can be negative for a text such as "-3"; GenerateRaidGrid raises that to 0.
int64_t HpRepeat(const RaidParameters& params) {
    return params.type == static_cast<int>(RaidType::HpDoubleCycle) ? LeadingInteger(params.hpText) : 0;
}

bool GenerateRaidGrid(int members, const RaidParameters& params, RaidGrid& grid, std::string* error) {
    if (members <= 0) return false;
    const int n = members;
    const int64_t h = std::max<int64_t>(HpRepeat(params), 0);
    // One full turn of the parity takes n rows, and the HP layout holds each parity position for h
    // rows: 4 members with a repeat of 16 give 64 rows.
    const int64_t rowCount = h == 0 ? n : static_cast<int64_t>(n) * h;
    // Checked before grid is touched, so a refused shape leaves the old grid in place. The cell
    // bound can bite where the other two do not: 64 members with a repeat of 1000 make 64000 rows,
    // but 4096000 cells.
    if (n > kMaxRaidColumns || rowCount > kMaxRaidRows ||
        static_cast<uint64_t>(rowCount) * static_cast<uint64_t>(n) > kMaxRaidCells) {
        if (error)
            *error = fmt::format("a grid of {} members and {} rows is larger than the form holds ({} members, {} rows)",
                                 n, rowCount, kMaxRaidColumns, kMaxRaidRows);
        return false;
    }
    grid.columns = n;
    // Cells start as "D", and the early returns below rely on it: too few members for the type, an
    // HP repeat of 0 or an unknown type still return true, with a grid of unassigned cells.
    grid.rows.assign(static_cast<std::size_t>(rowCount), std::vector<std::string>(n, "D"));

    const auto type = static_cast<RaidType>(params.type);
    const auto rot = static_cast<RaidRotation>(params.rotation);
    const bool left = rot == RaidRotation::LeftSync || rot == RaidRotation::LeftAsync;
    const bool sync = rot == RaidRotation::LeftSync || rot == RaidRotation::RightSync;
    // This applies to RAID0 and RAID4 as well, although their rows do not depend on the rotation.
    if (params.rotation < 0 || params.rotation >= kRaidRotationCount) return true;
    uint64_t next = 0;
    for (int64_t r = 0; r < rowCount; ++r) {
        auto& row = grid.rows[static_cast<std::size_t>(r)];
        switch (type) {
            case RaidType::Raid0:
                if (n < 2) return true;
                FillRow(row, -1, -1, 0, next);
                break;
            case RaidType::Raid4:
                if (n < 3) return true;
                FillRow(row, n - 1, -1, 0, next);
                break;
            case RaidType::Raid5: {
                if (n < 3) return true;
                // Outside the HP layout rowCount equals n, so r stays below n and p is a valid
                // column. Left rotations move parity from the last column to the first, right
                // rotations the other way.
                int p = left ? n - 1 - static_cast<int>(r) : static_cast<int>(r);
                // Synchronous layouts start the data just after the parity and wrap round;
                // asynchronous ones number it in column order.
                FillRow(row, p, -1, sync ? (p + 1) % n : 0, next);
                break;
            }
            case RaidType::Raid6: {
                if (n < 3) return true;
                // Q sits one column after P, cyclically. For the left rotations n - 2 - r reaches
                // -1 in the last row, hence Mod: with 4 members, row 3 has P in column 3 and Q in
                // column 0, and reads "Q 6 7 P" when synchronous.
                int p = left ? Mod(n - 2 - r, n) : static_cast<int>(r);
                int q = left ? Mod(n - 1 - r, n) : static_cast<int>((r + 1) % n);
                FillRow(row, p, q, sync ? (q + 1) % n : 0, next);
                break;
            }
            case RaidType::HpDoubleCycle: {
                if (n < 3 || h < 1) return true;
                // g counts groups of h rows that share a parity column; as rowCount is n * h, it
                // stays below n.
                int g = static_cast<int>(r / h);
                int p = left ? n - 1 - g : g;
                FillRow(row, p, -1, sync ? (p + 1) % n : 0, next);
                break;
            }
            default: return true;
        }
    }
    return true;
}

DeviceRecord MakeRaidRecord(int number) {
    DeviceRecord r;
    r.kind = DeviceKind::VirtualRaid;
    r.displayName = fmt::format("Virtual Raid{}", number);
    // The display name doubles as the path, as a virtual array has no device path of its own.
    r.path = r.displayName;
    r.sectorSize = 512;
    return r;
}

namespace {

constexpr uint8_t kTitleLevel = static_cast<uint8_t>(LogLevel::Error);

// Shared exit for layouts that cannot be used. It logs the general refusal first and then the
// reason; an empty why leaves out the second record.
RaidSubmitResult Refuse(DeviceRecord& raid, ReportTarget* log, std::string_view why) {
    // The record stays reset and empty, as after any refusal.
    ResetDevice(raid);
    LogRaidRefused("error", 0, kTitleLevel, log);
    if (!why.empty()) SendLog(log, "error", why, kTitleLevel);
    return RaidSubmitResult::Refused;
}

// Bits of mask: 1 a missing data cell, 2 a second one, 4 P missing, 8 Q missing. Losing Q besides
// one data cell (9) still leaves the XOR with P. Rows that lost nothing or only parity (0, 4, 8,
// 12) need no rebuilding to read their data.
uint8_t CodeFromMask(unsigned mask) {
    switch (mask) {
        case 1:
        case 9: return static_cast<uint8_t>(RecoveryCode::XorRebuild);
        case 3: return static_cast<uint8_t>(RecoveryCode::TwoDataMissing);
        case 5: return static_cast<uint8_t>(RecoveryCode::DataAndPMissing);
        default: return static_cast<uint8_t>(RecoveryCode::Complete);
    }
}

}  // namespace

RaidSubmitResult SubmitRaid(DeviceRecord& raid, const std::vector<RaidMember>& members, const RaidGrid& grid,
                            const RaidParameters& params, ReportTarget* log) {
    ResetDevice(raid);
    raid.sectorSize = 512;
    // Must come before RaidBlockBytes, which shifts by this index: a negative or too large shift
    // is undefined.
    if (params.blockIndex < 0 || params.blockIndex >= kRaidBlockIndexCount)
        return Refuse(raid, log, fmt::format("RAID block size index {} is not one of the form's sizes", params.blockIndex));
    // Text without leading digits gives 0. A number too long for 64 bits saturates, so it is
    // refused below as lying past the smallest member.
    const uint64_t offset = LeadingDecimal(params.offsetText);
    const uint64_t B = RaidBlockBytes(params.blockIndex);

    int missingCount = 0;
    uint64_t smallest = (uint64_t{1} << 56) - 1;
    for (const RaidMember& m : members) {
        if (m.missing) ++missingCount;
        else smallest = std::min(smallest, m.size);
    }
    // Two parities can replace at most two members, so a third loss is refused outright, with no
    // reason text.
    if (missingCount > 2) return Refuse(raid, log, {});
    // A layout that starts past a member's end, or whose block does not fit on it, would claim
    // bytes no member has: every read past the end, an array of zeros or of size 0.
    if (missingCount < static_cast<int>(members.size())) {
        if (offset >= smallest)
            return Refuse(raid, log,
                          fmt::format("the RAID member offset {} lies at or past the end of the smallest member ({} "
                                      "bytes)",
                                      offset, smallest));
        // The subtraction cannot wrap, because the check above has already refused offsets at or
        // past smallest.
        if (B > smallest - offset)
            return Refuse(raid, log,
                          fmt::format("the RAID block of {} bytes is larger than a member holds from the offset {} "
                                      "({} bytes)",
                                      B, offset, smallest - offset));
    }
    if (grid.columns <= 0 || grid.rows.empty()) return Refuse(raid, log, "the RAID grid has no rows");
    // Column c is served by members[c], so this check keeps the lookups in the row loop in bounds.
    // Extra members are allowed and get no cells.
    if (grid.columns > static_cast<int>(members.size()))
        return Refuse(raid, log,
                      fmt::format("the RAID grid has {} columns but only {} members", grid.columns, members.size()));
    if (grid.rows.size() > static_cast<std::size_t>(kMaxRaidRows))
        return Refuse(raid, log, fmt::format("the RAID grid has more than {} rows", kMaxRaidRows));

    // Loaded rows may be shorter than the grid; their absent cells read as empty text, which is
    // treated as data.
    const auto cellText = [&](std::size_t row, int column) -> std::string_view {
        const auto& r = grid.rows[row];
        return column < static_cast<int>(r.size()) ? std::string_view(r[column]) : std::string_view();
    };
    // The first row sets the number of data blocks per stripe for the whole array; the block
    // numbers of later rows are reduced by it.
    uint64_t ndata = 0;
    for (int c = 0; c < grid.columns; ++c)
        if (!IsParityText(cellText(0, c))) ++ndata;
    if (ndata == 0) return Refuse(raid, log, "the first row of the RAID grid holds no data cell");

    // Every member holds the array's data from the offset on, and only whole blocks of it form
    // stripes; a member smaller than the offset leaves nothing.
    const uint64_t perMember = smallest > offset ? (smallest - offset) / B * B : 0;
    raid.size = perMember > std::numeric_limits<uint64_t>::max() / ndata ? 0 : ndata * perMember;
    raid.memberOffset = offset;
    raid.blockSize = static_cast<uint32_t>(B);

    const auto n = static_cast<uint16_t>(grid.columns);  // at most kMaxRaidColumns
    uint64_t dataCells = 0, firstRowData = 0;
    int unreadableRows = 0, noParity = 0;
    for (std::size_t k = 0; k < grid.rows.size(); ++k) {
        RaidRow row;
        row.rowNumber = static_cast<uint16_t>(k);  // k < kMaxRaidRows
        unsigned mask = 0;
        bool hasP = false, hasQ = false;
        int qColumn = -1;
        std::vector<int> dataKeyOf(static_cast<std::size_t>(grid.columns), -1);  // column -> data key
        for (int c = 0; c < grid.columns; ++c) {
            const RaidMember& m = members[static_cast<std::size_t>(c)];
            std::string_view text = cellText(k, c);
            RaidCell cell;
            cell.memberPath = m.path;
            cell.memberSize = m.size;
            cell.missing = m.missing ? 1 : 0;
            uint16_t key;
            if (!text.empty() && text[0] == 'P') {
                cell.role = static_cast<uint8_t>(CellRole::ParityP);
                // Data keys run from 0 to ndata - 1, so once the first row has a parity cell they
                // stay below n - 1, the key of P. Q follows at n.
                key = static_cast<uint16_t>(n - 1);
                hasP = true;
                if (m.missing) mask |= 4;
            } else if (!text.empty() && text[0] == 'Q') {
                cell.role = static_cast<uint8_t>(CellRole::ParityQ);
                key = n;
                hasQ = true;
                if (qColumn < 0) qColumn = c;
                if (m.missing) mask |= 8;
            } else {
                cell.role = static_cast<uint8_t>(CellRole::Data);
                // The key is the block's place in its stripe, not its column: in "4 5 P 3" with
                // ndata = 3 the keys of the data cells are 1, 2 and 0.
                key = static_cast<uint16_t>(LeadingDecimal(text) % ndata);
                // The first missing data cell of a row sets bit 1 and the next one bit 2. With at
                // most two members missing, no third can occur.
                if (m.missing) mask |= (mask & 1) ? 2 : 1;
                ++dataCells;
                if (k == 0) ++firstRowData;
                dataKeyOf[static_cast<std::size_t>(c)] = key;
            }
            row.cells.emplace(key, std::move(cell));  // a key already present keeps its first cell
        }
        // Q weighs the data cells in the order md gives them: from the member after Q round the row.
        if (qColumn >= 0) {
            uint16_t slot = 0;
            // Slots can differ from keys. In the RAID6 row "2 P Q 3" the walk starts after Q at
            // block 3, which has key 1 and gets slot 0; block 2 has key 0 and gets slot 1.
            for (int i = 1; i < grid.columns; ++i) {
                const int key = dataKeyOf[static_cast<std::size_t>((qColumn + i) % grid.columns)];
                if (key < 0) continue;
                row.cells[static_cast<uint16_t>(key)].syndromeSlot = slot++;
            }
        }
        row.recoveryCode = CodeFromMask(mask);
        const bool qThere = hasQ && !(mask & 8);
        // The recovery code says what is lost, not whether the row has the parity to replace it.
        // One lost data cell needs P, two need both P and Q, and data lost together with P needs
        // Q.
        const bool rebuildable = row.recoveryCode == static_cast<uint8_t>(RecoveryCode::XorRebuild)
                                     ? hasP
                                     : (row.recoveryCode == static_cast<uint8_t>(RecoveryCode::TwoDataMissing) && hasP &&
                                        qThere) ||
                                           (row.recoveryCode == static_cast<uint8_t>(RecoveryCode::DataAndPMissing) && qThere);
        // Rows that lost only parity are not counted, as their data is still there.
        if ((mask & 3) && !rebuildable) {
            ++unreadableRows;
            if (!hasP && !hasQ) ++noParity;
        }
        raid.layout.emplace(row.rowNumber, std::move(row));
    }

    // A cycle is the data of all grid rows, a stripe that of the first row. A 4-member RAID5 grid
    // has 12 data cells, so with 64 KiB blocks a cycle is 786432 bytes and a stripe 196608.
    const uint64_t cycle = B * dataCells, stripe = B * firstRowData;
    // The record's fields may be narrower than 64 bits, so the values are compared with the
    // fields' own limits before the casts.
    if (cycle > std::numeric_limits<decltype(raid.cycleBytes)>::max() ||
        stripe > std::numeric_limits<decltype(raid.stripeBytes)>::max())
        return Refuse(raid, log,
                      fmt::format("one cycle of this RAID grid holds {} bytes, more than a layout cycle can", cycle));
    raid.cycleBytes = static_cast<decltype(raid.cycleBytes)>(cycle);
    raid.stripeBytes = static_cast<decltype(raid.stripeBytes)>(stripe);

    // Such rows do not stop the submission: the rest of the array stays usable, and the warning
    // tells how much is affected.
    if (unreadableRows > 0) {
        // Reads of those blocks fail rather than return zeros.
        std::string reason = noParity > 0 ? "the layout has no parity to rebuild them from"
                                          : "more of the stripe is missing than its parity can rebuild";
        SendLog(log, "warning",
                fmt::format("{}: {} of {} layout rows have missing data blocks that cannot be rebuilt ({}); "
                            "reads of those blocks fail",
                            raid.displayName, unreadableRows, grid.rows.size(), reason),
                static_cast<uint8_t>(LogLevel::Warning));
    }

    DeviceHandle handle(&raid);
    if (!OpenDevice(handle)) {
        // Unlike Refuse, this path does not reset the record, so the layout built above stays in
        // it.
        LogOpenFailed(log, "error", raid.displayName, kTitleLevel, DeviceOpenError(raid));
        return RaidSubmitResult::OpenFailed;
    }
    DeviceList none;
    // The result is ignored on purpose of the flow here: the array counts as submitted even if its
    // first read fails and no partitions are found.
    DetectPartitions(raid, none, handle);
    CloseDevice(handle);
    return RaidSubmitResult::Submitted;
}

namespace {

void AppendUtf16le(std::string& out, std::string_view utf8) {
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    // The texts come from our own controls; anything that is not UTF-8 was sanitized before.
    std::string text = SanitizeUtf8(utf8);
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<uint8_t>(text[i]);
        uint32_t cp;
        int len;
        // The lead byte gives the sequence length and its own payload bits; each following byte
        // adds six more. The decoding does not validate, so it depends on SanitizeUtf8 having run.
        if (b < 0x80) cp = b, len = 1;
        else if ((b >> 5) == 6) cp = b & 0x1F, len = 2;
        else if ((b >> 4) == 14) cp = b & 0x0F, len = 3;
        else cp = b & 0x07, len = 4;
        for (int k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600,
            // whose upper bits give 0xD83D and lower ten bits 0xDE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
}

}  // namespace

std::string FormatQxd(const RaidParameters& params, const RaidGrid& grid) {
    std::string text = fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t;", grid.columns, params.type, params.rotation,
                                   params.blockIndex, params.offsetText, params.hpText);
    for (const auto& row : grid.rows) {
        for (int c = 0; c < grid.columns; ++c) {
            // A short row is padded with empty cells, so each saved row has exactly grid.columns
            // tabs.
            if (c < static_cast<int>(row.size())) text += row[c];
            text += '\t';
        }
        text += ';';
    }
    std::string out;
    out.reserve(text.size() * 2);
    AppendUtf16le(out, text);
    return out;
}

QxdContents ParseQxd(std::string_view bytes) {
    QxdContents out;
    const std::string text = Utf16leToUtf8(bytes);
    const std::size_t headerEnd = text.find(';');
    if (headerEnd == std::string::npos || headerEnd == 0) return out;
    std::string_view header(text.data(), headerEnd);
    std::vector<std::string_view> fields;
    // A field counts only when a tab ends it, so text between the last tab and the semicolon is
    // dropped.
    for (std::size_t pos = 0; fields.size() < 6;) {
        std::size_t tab = header.find('\t', pos);
        if (tab == std::string_view::npos) break;
        fields.push_back(header.substr(pos, tab - pos));
        pos = tab + 1;
    }
    // Leaves value untouched when the number is out of range, so the default stays. Text without
    // digits reads as 0 and is accepted.
    auto index = [](std::string_view f, int count, int& value) {
        int64_t v = LeadingInteger(f);
        if (v < 0 || v >= count) return false;
        value = static_cast<int>(v);
        return true;
    };
    if (fields.empty()) return out;
    const int64_t columns = LeadingInteger(fields[0]);
    // A grid wider than the form holds, or without columns, cannot be rebuilt.
    if (columns < 1 || columns > kMaxRaidColumns) return out;
    out.columns = static_cast<int>(columns);
    out.fields = 1;
    // fields is raised only after a value has been stored, so an early return reports exactly the
    // fields that can be applied.
    if (fields.size() < 2 || !index(fields[1], kRaidTypeCount, out.params.type)) return out;
    out.fields = 2;
    if (fields.size() < 3 || !index(fields[2], kRaidRotationCount, out.params.rotation)) return out;
    out.fields = 3;
    if (fields.size() < 4 || !index(fields[3], kRaidBlockIndexCount, out.params.blockIndex)) return out;
    out.fields = 4;
    if (fields.size() < 5) return out;
    out.params.offsetText = std::string(fields[4]);
    out.fields = 5;
    if (fields.size() < 6) return out;
    out.params.hpText = std::string(fields[5]);
    out.fields = 6;

    RaidGrid grid;
    grid.columns = out.columns;
    std::size_t cells = 0;
    // Reading stops at the row bound, at a row without its closing semicolon, at a row without
    // cells or at the cell bound; the rows read until then are kept. Cells beyond the column count
    // are ignored.
    for (std::size_t pos = headerEnd + 1; grid.rows.size() < static_cast<std::size_t>(kMaxRaidRows);) {
        std::size_t end = text.find(';', pos);
        if (end == std::string::npos) break;
        std::string_view rowText(text.data() + pos, end - pos);
        std::vector<std::string> row;
        for (std::size_t p = 0; row.size() < static_cast<std::size_t>(grid.columns);) {
            std::size_t tab = rowText.find('\t', p);
            if (tab == std::string_view::npos) break;
            row.emplace_back(rowText.substr(p, tab - p));
            p = tab + 1;
        }
        if (row.empty()) break;
        cells += row.size();
        if (cells > kMaxRaidCells) break;
        grid.rows.push_back(std::move(row));
        pos = end + 1;
    }
    // Set even when no row was read, so a present grid may still be empty; SubmitRaid refuses such
    // a grid.
    out.grid = std::move(grid);
    return out;
}

RaidParameters ApplyQxd(const QxdContents& contents, RaidParameters current) {
    // Field 1 is the column count, which is not a parameter, so the thresholds start at 2. With
    // fields = 3, type and rotation are replaced while block size, offset and repeat count stay as
    // they were.
    if (contents.fields >= 2) current.type = contents.params.type;
    if (contents.fields >= 3) current.rotation = contents.params.rotation;
    if (contents.fields >= 4) current.blockIndex = contents.params.blockIndex;
    if (contents.fields >= 5) current.offsetText = contents.params.offsetText;
    if (contents.fields >= 6) current.hpText = contents.params.hpText;
    return current;
}

bool SaveQxdFile(const std::string& path, const RaidParameters& params, const RaidGrid& grid, std::string& error,
                 const WriteGuard& guard) {
    const std::string bytes = FormatQxd(params, grid);
    File f;
    WriteVerdict verdict;
    if (!guard.open(path, File::Mode::CreateAlways, f, &verdict)) {
        // A verdict that refused means the guard rejected the target; otherwise the open itself
        // failed and the system error explains it.
        error = verdict.refused() ? "RAID configuration: " + verdict.text() + "; it is not overwritten"
                                  : fmt::format("{}: {}", path, SystemErrorText(f.error()));
        return false;
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const auto chunk = static_cast<uint32_t>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        // Writes go out in pieces of at most 1 MiB, and a short write counts as a failure.
        if (f.writeAt(bytes.data() + done, chunk, done) != chunk) {
            error = fmt::format("{}: {}", path, SystemErrorText(f.error()));
            return false;
        }
        done += chunk;
    }
    return true;
}

bool LoadQxdFile(const std::string& path, QxdContents& contents, std::string& error) {
    // Far more than any grid of the form's bounds takes; a larger file is not ours.
    constexpr uint64_t kMaxQxdBytes = 64u << 20;
    File f;
    if (!f.open(path, File::Mode::ReadOnly)) {
        error = fmt::format("{}: {}", path, SystemErrorText(f.error()));
        return false;
    }
    const uint64_t size = f.size();
    // Checked before the buffer is allocated; the bound also keeps the size within the 32-bit
    // count passed to readAt.
    if (size > kMaxQxdBytes) {
        error = fmt::format("{}: {} bytes is too large for a RAID configuration", path, size);
        return false;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && f.readAt(bytes.data(), static_cast<uint32_t>(size), 0) != size) {
        error = fmt::format("{}: {}", path, SystemErrorText(f.error()));
        return false;
    }
    // contents changes only once the whole file has been read. A true result does not mean a
    // usable configuration: contents.fields tells how much of the header was accepted.
    contents = ParseQxd(bytes);
    return true;
}

}  // namespace quendra
