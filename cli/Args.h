#pragma once
// Small option parser: "--name value", "--name=value", flags, and positional arguments. A
// one-letter value option may also be written "-p 0", "-p=0" or "-p0". Which options take a
// value, and which exist at all, is the command's declaration (cli/Options.h).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/Options.h"

namespace quendra::cli {

class Args {
public:
    Args(int argc, char** argv, int first, const OptionList& options);
    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    bool flag(const std::string& name) const { return m_flags.count(name) > 0; }
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positional() const { return m_positional; }
    // Names given that the declaration does not know; a usage error.
    std::vector<std::string> unknown() const;
    // The last value of name read as the number kind its declaration gives (cli/Numbers.h)
    // into out; false, out unchanged, when it is absent or not such a number.
    bool number(const std::string& name, uint64_t& out) const;

private:
    OptionList m_options;
    std::set<std::string> m_flags;
    std::multimap<std::string, std::string> m_values;
    std::vector<std::string> m_positional;
    std::string m_error;
};

}  // namespace quendra::cli
