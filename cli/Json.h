/*
 * Builds JSON text in one growing string, through chained calls that each append their piece at
 * once. Keys and string values go through AppendJsonString, and the comma state lives in a stack
 * with one entry per open container. Nothing checks the nesting: each begin needs its matching
 * end, and each key must be followed by one value or container.
 */
#pragma once
// Minimal JSON writer for --json output: objects, arrays, strings (escaped, UTF-8 passed
// through) and integers. Commas are placed automatically.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendra::cli {

// s as a JSON string: quotes, backslashes and control bytes escaped, other bytes (UTF-8) as
// they are. Copies runs of plain bytes at once; listings quote millions of paths.
inline void AppendJsonString(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because where char is signed a UTF-8 byte would be negative, fall below 0x20
        // and be escaped.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain bytes collected since the last escape; run then starts after the
        // escaped byte.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

class JsonWriter {
public:
    JsonWriter& beginObject() { value(); m_out += '{'; m_first.push_back(true); return *this; }
    JsonWriter& endObject() { m_out += '}'; m_first.pop_back(); return *this; }
    JsonWriter& beginArray() { value(); m_out += '['; m_first.push_back(true); return *this; }
    JsonWriter& endArray() { m_out += ']'; m_first.pop_back(); return *this; }
    JsonWriter& key(std::string_view k) {
        comma();
        quote(k);
        m_out += ':';
        m_afterKey = true;
        return *this;
    }
    JsonWriter& str(std::string_view s) { value(); quote(s); return *this; }
    JsonWriter& num(uint64_t v) { value(); m_out += std::to_string(v); return *this; }
    JsonWriter& snum(int64_t v) { value(); m_out += std::to_string(v); return *this; }
    JsonWriter& boolean(bool v) { value(); m_out += v ? "true" : "false"; return *this; }
    JsonWriter& field(std::string_view k, std::string_view s) { return key(k).str(s); }
    JsonWriter& field(std::string_view k, const char* s) { return key(k).str(s); }
    JsonWriter& field(std::string_view k, uint64_t v) { return key(k).num(v); }
    const std::string& text() const { return m_out; }

private:
    void comma() {
        // At top level the stack is empty and no comma is written.
        if (!m_first.empty()) {
            if (!m_first.back()) m_out += ',';
            m_first.back() = false;
        }
    }
    void value() {
        // The comma was already placed before the key, so its value must not add one.
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        comma();
    }
    void quote(std::string_view s) { AppendJsonString(m_out, s); }
    std::string m_out;
    // True while the innermost container has no element yet.
    std::vector<bool> m_first;
    bool m_afterKey = false;
};

}  // namespace quendra::cli
