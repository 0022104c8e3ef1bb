#include "devices/LvmMetadata.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace quendra::lvm {

namespace {

// Real groups nest four deep (group, volumes, volume, segment); a deeper text is damage and
// must not recurse without bound.
constexpr int kMaxDepth = 16;
// Far above any real group, low enough that a crafted list cannot make the volumes unbounded.
constexpr size_t kMaxItems = 1u << 20;

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text.substr(0, std::min(text.find('\0'), text.size()))) {}

    bool parseBody(ConfigNode& section, int depth, bool top) {
        if (depth > kMaxDepth) return fail("sections nest too deep");
        for (;;) {
            skipSpace();
            if (m_pos >= m_text.size()) return top || fail("a section is not closed");
            if (m_text[m_pos] == '}') {
                if (top) return fail("a '}' without its section");
                ++m_pos;
                return true;
            }
            std::string key;
            if (!identifier(key)) return fail("a name was expected");
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == '{') {
                ++m_pos;
                if (!count()) return false;
                ConfigNode child;
                child.key = std::move(key);
                if (!parseBody(child, depth + 1, false)) return false;
                section.items.push_back(std::move(child));
                continue;
            }
            if (m_pos >= m_text.size() || m_text[m_pos] != '=') return fail(fmt::format("'=' expected after {}", key));
            ++m_pos;
            ConfigNode value;
            if (!parseValue(value, true)) return false;
            value.key = std::move(key);
            section.items.push_back(std::move(value));
        }
    }

    const std::string& error() const { return m_error; }

private:
    bool fail(std::string text) {
        if (m_error.empty()) m_error = fmt::format("{} (at byte {})", text, m_pos);
        return false;
    }
    bool count() { return ++m_items <= kMaxItems || fail("too many items"); }

    void skipSpace() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '#') {
                while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++m_pos;
            } else {
                break;
            }
        }
    }

    static bool NameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '+' || c == '-';
    }

    bool identifier(std::string& out) {
        size_t start = m_pos;
        while (m_pos < m_text.size() && NameChar(m_text[m_pos])) ++m_pos;
        out.assign(m_text.substr(start, m_pos - start));
        return !out.empty();
    }

    bool parseValue(ConfigNode& value, bool listAllowed) {
        if (!count()) return false;
        skipSpace();
        if (m_pos >= m_text.size()) return fail("a value was expected");
        char c = m_text[m_pos];
        if (c == '"') return parseString(value);
        if (c == '[') {
            if (!listAllowed) return fail("a list inside a list");
            ++m_pos;
            value.type = ConfigNode::Type::List;
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            for (;;) {
                ConfigNode element;
                if (!parseValue(element, false)) return false;
                value.items.push_back(std::move(element));
                skipSpace();
                if (m_pos >= m_text.size()) return fail("a list is not closed");
                if (m_text[m_pos] == ']') {
                    ++m_pos;
                    return true;
                }
                if (m_text[m_pos] != ',') return fail("',' or ']' expected in a list");
                ++m_pos;
            }
        }
        // A number; anything else that is a bare word (a float, a keyword) is kept as text.
        std::string word;
        if (!identifier(word)) return fail("a value was expected");
        int64_t n = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
        if (ec == std::errc() && end == word.data() + word.size()) {
            value.type = ConfigNode::Type::Number;
            value.number = n;
        } else {
            value.type = ConfigNode::Type::String;
            value.text = std::move(word);
        }
        return true;
    }

    bool parseString(ConfigNode& value) {
        value.type = ConfigNode::Type::String;
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') return true;
            if (c == '\\') {
                if (m_pos >= m_text.size()) break;
                c = m_text[m_pos++];
            }
            value.text.push_back(c);
        }
        return fail("a string is not closed");
    }

    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_items = 0;
    std::string m_error;
};

std::string WithoutDashes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

bool Unsigned(const ConfigNode& section, std::string_view key, uint64_t& out) {
    auto n = section.numberOf(key);
    if (!n || *n < 0) return false;
    out = static_cast<uint64_t>(*n);
    return true;
}

bool HasFlag(const ConfigNode& section, std::string_view key, std::string_view flag) {
    const ConfigNode* list = section.find(key);
    if (!list || list->type != ConfigNode::Type::List) return false;
    return std::any_of(list->items.begin(), list->items.end(), [&](const ConfigNode& n) {
        return n.type == ConfigNode::Type::String && n.text == flag;
    });
}

// A segment's map, checked against the group: every stripe names a known PV and lies inside it.
std::string ReadSegment(const ConfigNode& node, const VolumeGroup& vg, SegmentEntry& seg) {
    if (!Unsigned(node, "start_extent", seg.startExtent) || !Unsigned(node, "extent_count", seg.extentCount))
        return fmt::format("{}: start_extent or extent_count missing", node.key);
    if (seg.extentCount == 0) return fmt::format("{}: no extents", node.key);
    seg.type = node.textOf("type").value_or("");
    if (seg.type == "snapshot") {
        seg.origin = node.textOf("origin").value_or("");
        seg.cowStore = node.textOf("cow_store").value_or("");
        return {};
    }
    if (seg.type != "striped" && seg.type != "linear") return {};  // listed, not read
    const ConfigNode* stripes = node.find("stripes");
    if (!stripes || stripes->type != ConfigNode::Type::List || stripes->items.empty() || stripes->items.size() % 2)
        return fmt::format("{}: the stripes list is not pairs of PV and extent", node.key);
    uint64_t count = stripes->items.size() / 2;
    uint64_t declared = count;
    if (node.find("stripe_count") && (!Unsigned(node, "stripe_count", declared) || declared != count))
        return fmt::format("{}: stripe_count does not match its {} stripes", node.key, count);
    if (seg.extentCount % count) return fmt::format("{}: {} extents do not split over {} stripes", node.key, seg.extentCount, count);
    if (count > 1) {
        if (!Unsigned(node, "stripe_size", seg.stripeSize) || seg.stripeSize == 0 ||
            (seg.stripeSize & (seg.stripeSize - 1)) || seg.stripeSize > (1u << 30))
            return fmt::format("{}: no usable stripe_size", node.key);
        if ((vg.extentSize % seg.stripeSize) != 0)
            return fmt::format("{}: stripe_size {} does not divide the extent size", node.key, seg.stripeSize);
    }
    const uint64_t perStripe = seg.extentCount / count;
    for (uint64_t i = 0; i < count; ++i) {
        const ConfigNode& pv = stripes->items[2 * i];
        const ConfigNode& extent = stripes->items[2 * i + 1];
        if (pv.type != ConfigNode::Type::String || extent.type != ConfigNode::Type::Number || extent.number < 0)
            return fmt::format("{}: stripe {} is not a PV name and an extent", node.key, i);
        const PhysicalEntry* entry = vg.pv(pv.text);
        if (!entry) return fmt::format("{}: stripe {} names {}, which the group does not list", node.key, i, pv.text);
        auto first = static_cast<uint64_t>(extent.number);
        if (first > entry->peCount || perStripe > entry->peCount - first)
            return fmt::format("{}: stripe {} lies beyond the {} extents of {}", node.key, i, entry->peCount, pv.text);
        seg.stripes.push_back({pv.text, first});
    }
    return {};
}

}  // namespace

const ConfigNode* ConfigNode::find(std::string_view name) const {
    for (const ConfigNode& n : items)
        if (n.key == name) return &n;
    return nullptr;
}

std::optional<int64_t> ConfigNode::numberOf(std::string_view name) const {
    const ConfigNode* n = find(name);
    if (!n || n->type != Type::Number) return std::nullopt;
    return n->number;
}

std::optional<std::string> ConfigNode::textOf(std::string_view name) const {
    const ConfigNode* n = find(name);
    if (!n || n->type != Type::String) return std::nullopt;
    return n->text;
}

const PhysicalEntry* VolumeGroup::pv(std::string_view pvName) const {
    for (const PhysicalEntry& p : pvs)
        if (p.name == pvName) return &p;
    return nullptr;
}

std::optional<ConfigNode> ParseConfigText(std::string_view text, std::string& error) {
    Parser parser(text);
    ConfigNode root;
    if (!parser.parseBody(root, 0, true)) {
        error = parser.error();
        return std::nullopt;
    }
    return root;
}

std::optional<VolumeGroup> ParseVolumeGroup(std::string_view text, std::string& error) {
    std::optional<ConfigNode> root = ParseConfigText(text, error);
    if (!root) return std::nullopt;
    // The group is the one section at the top; the rest are notes about the text itself.
    const ConfigNode* group = nullptr;
    for (const ConfigNode& n : root->items)
        if (n.type == ConfigNode::Type::Section) {
            if (group) {
                error = "more than one volume group in the text";
                return std::nullopt;
            }
            group = &n;
        }
    if (!group) {
        error = "no volume group in the text";
        return std::nullopt;
    }
    VolumeGroup vg;
    vg.name = group->key;
    vg.uuid = WithoutDashes(group->textOf("id").value_or(""));
    if (!Unsigned(*group, "seqno", vg.seqno) || !Unsigned(*group, "extent_size", vg.extentSize) ||
        vg.extentSize == 0 || vg.extentSize > (1ull << 32)) {
        error = fmt::format("{}: seqno or extent_size missing or out of range", vg.name);
        return std::nullopt;
    }
    if (const ConfigNode* pvs = group->find("physical_volumes"); pvs && pvs->type == ConfigNode::Type::Section) {
        for (const ConfigNode& n : pvs->items) {
            if (n.type != ConfigNode::Type::Section) continue;
            PhysicalEntry pv;
            pv.name = n.key;
            pv.uuid = WithoutDashes(n.textOf("id").value_or(""));
            pv.deviceHint = n.textOf("device").value_or("");
            if (!Unsigned(n, "pe_start", pv.peStart) || !Unsigned(n, "pe_count", pv.peCount)) {
                error = fmt::format("{}: {} has no pe_start or pe_count", vg.name, pv.name);
                return std::nullopt;
            }
            // Extents must be addressable in bytes: start and the whole extent range.
            if (pv.peStart > (1ull << 54) || pv.peCount > (1ull << 54) / vg.extentSize) {
                error = fmt::format("{}: {} lies beyond any disk", vg.name, pv.name);
                return std::nullopt;
            }
            vg.pvs.push_back(std::move(pv));
        }
    }
    if (const ConfigNode* lvs = group->find("logical_volumes"); lvs && lvs->type == ConfigNode::Type::Section) {
        for (const ConfigNode& n : lvs->items) {
            if (n.type != ConfigNode::Type::Section) continue;
            LogicalEntry lv;
            lv.name = n.key;
            lv.visible = HasFlag(n, "status", "VISIBLE");
            for (const ConfigNode& s : n.items) {
                if (s.type != ConfigNode::Type::Section || s.key.rfind("segment", 0) != 0) continue;
                SegmentEntry seg;
                std::string why = ReadSegment(s, vg, seg);
                if (!why.empty() && lv.problem.empty()) lv.problem = why;
                lv.segments.push_back(std::move(seg));
            }
            std::sort(lv.segments.begin(), lv.segments.end(),
                      [](const SegmentEntry& a, const SegmentEntry& b) { return a.startExtent < b.startExtent; });
            uint64_t next = 0;
            for (const SegmentEntry& seg : lv.segments) {
                if (seg.startExtent != next && lv.problem.empty())
                    lv.problem = fmt::format("its segments leave a gap or overlap at extent {}", next);
                if (seg.extentCount > (1ull << 54) / vg.extentSize - std::min<uint64_t>(next, (1ull << 54) / vg.extentSize)) {
                    if (lv.problem.empty()) lv.problem = "its extents overflow";
                    break;
                }
                next = seg.startExtent + seg.extentCount;
            }
            if (lv.segments.empty() && lv.problem.empty()) lv.problem = "it has no segments";
            vg.lvs.push_back(std::move(lv));
        }
    }
    return vg;
}

}  // namespace quendra::lvm
