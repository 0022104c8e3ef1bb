#pragma once
// Small option parser: "--name value", "--name=value", flags, and positional arguments. A
// one-letter value option may also be written "-p 0", "-p=0" or "-p0".
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quendra::cli {

class Args {
public:
    // valueOptions: options that take a value (without the leading dashes; "p" for -p).
    Args(int argc, char** argv, int first, std::set<std::string> valueOptions);
    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    bool flag(const std::string& name) const { return m_flags.count(name) > 0; }
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positional() const { return m_positional; }
    // Names given that the command does not know; a usage error.
    std::vector<std::string> unknown(const std::set<std::string>& known) const;

private:
    std::set<std::string> m_flags;
    std::multimap<std::string, std::string> m_values;
    std::vector<std::string> m_positional;
    std::string m_error;
};

}  // namespace quendra::cli
