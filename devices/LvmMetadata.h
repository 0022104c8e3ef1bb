#pragma once
// The text a volume group keeps in the metadata areas of its physical volumes: nested sections
// of "key = value" lines (numbers, quoted strings, lists of them). Read from disks that may be
// damaged or crafted, so every count and extent is checked before a volume is built from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra::lvm {

// One item of the text: a section ("name { ... }", children in items), a list ("[a, b]",
// elements in items), a number or a string.
struct ConfigNode {
    enum class Type : uint8_t { Section, List, Number, String };
    Type type = Type::Section;
    std::string key;  // empty for list elements
    int64_t number = 0;
    std::string text;
    std::vector<ConfigNode> items;

    const ConfigNode* find(std::string_view name) const;
    // The child's value when it has that type, else nothing.
    std::optional<int64_t> numberOf(std::string_view name) const;
    std::optional<std::string> textOf(std::string_view name) const;
};

// The whole text as one section; nothing (with a reason) when it does not parse. Stops at the
// first zero byte, as the areas store the text zero-terminated.
std::optional<ConfigNode> ParseConfigText(std::string_view text, std::string& error);

struct PhysicalEntry {
    std::string name;   // "pv0", what the segments refer to
    std::string uuid;   // without the dashes, as in the label
    std::string deviceHint;
    uint64_t peStart = 0;  // sectors of 512 bytes
    uint64_t peCount = 0;
};

struct StripeRef {
    std::string pv;       // a PhysicalEntry name
    uint64_t extent = 0;  // first extent on it
};

struct SegmentEntry {
    uint64_t startExtent = 0;
    uint64_t extentCount = 0;
    std::string type;        // "striped" (linear is one stripe), "snapshot", "thin", "thin-pool", ...
    uint64_t stripeSize = 0; // sectors; 0 for a single stripe
    std::vector<StripeRef> stripes;
    std::string origin, cowStore;  // "snapshot" segments
};

struct LogicalEntry {
    std::string name;
    bool visible = false;
    std::vector<SegmentEntry> segments;  // sorted by start extent
    std::string problem;                 // why its map cannot be used (empty when it can)
};

struct VolumeGroup {
    std::string name;
    std::string uuid;   // without dashes
    uint64_t seqno = 0;
    uint64_t extentSize = 0;  // sectors
    std::vector<PhysicalEntry> pvs;
    std::vector<LogicalEntry> lvs;

    const PhysicalEntry* pv(std::string_view name) const;
};

// The volume group described by a metadata text; nothing (with a reason) when the text does
// not parse or does not describe one group consistently (a segment naming an unknown PV, a
// stripe count that does not match its list, extents that overflow).
std::optional<VolumeGroup> ParseVolumeGroup(std::string_view text, std::string& error);

}  // namespace quendra::lvm
