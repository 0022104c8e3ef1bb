/*
 * Sorts the command-line words into flags, option values and positional arguments in one pass of
 * the constructor; the other methods only look up what that pass stored. Parsing goes on after a
 * mistake and keeps the last message, so a caller has to check for an error before relying on the
 * values. The caller says which options take a value, and a name outside that list is stored as a
 * flag until unknown compares it with the command's own list.
 */
#include "cli/Args.h"

namespace quendra::cli {

Args::Args(int argc, char** argv, int first, std::set<std::string> valueOptions) {
    bool onlyPositional = false;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty argument are positional too.
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            m_positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        const bool shortForm = a[1] != '-';
        std::string name = a.substr(shortForm ? 1 : 2);
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (shortForm && name.size() > 1 && !valueOptions.count(name) && valueOptions.count(name.substr(0, 1))) {
            // -p0 as -p 0 and -p=0, the way short options are written.
            inlineValue = name.substr(1);
            name = name.substr(0, 1);
        }
        if (valueOptions.count(name)) {
            if (inlineValue) {
                m_values.emplace(name, *inlineValue);
            } else if (i + 1 < argc) {
                // The next word is taken whatever it looks like: "--start --new" gives start the
                // value "--new".
                m_values.emplace(name, argv[++i]);
            } else {
                m_error = "option " + a + " needs a value";
            }
        } else {
            if (inlineValue) m_error = "option --" + name + " takes no value";
            m_flags.insert(name);
        }
    }
}

std::optional<std::string> Args::value(const std::string& name) const {
    // Equal keys keep their insertion order in a multimap, so the end of the range holds the
    // newest. An empty range must return first, or prev would step outside it.
    auto range = m_values.equal_range(name);
    if (range.first == range.second) return std::nullopt;
    return std::prev(range.second)->second;  // the last one given wins
}

std::vector<std::string> Args::values(const std::string& name) const {
    std::vector<std::string> out;
    auto range = m_values.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

std::vector<std::string> Args::unknown(const std::set<std::string>& known) const {
    std::vector<std::string> out;
    for (const auto& f : m_flags)
        if (!known.count(f)) out.push_back(f);
    for (const auto& [k, v] : m_values)
        if (!known.count(k)) out.push_back(k);
    return out;
}

}  // namespace quendra::cli
