/*
 * Parses the server's event log: one pattern matches the time, the word and the rest, and another
 * takes one leading " key=value" field off that rest at a time. Any text no field matches rejects
 * the whole line.
 */
#include "tests/support/event_log_lines.h"

#include <fstream>
#include <regex>

#include "platform/file_access.h"

namespace support {

std::string EventLine::field(const std::string& key) const {
    // The first field with that name wins; later ones with the same name are never returned.
    for (const auto& [name, value] : fields)
        if (name == key) return value;
    return {};
}

std::optional<EventLine> parseEventLine(const std::string& line) {
    static const std::regex head(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) ([a-z]+)((?: .*)?)$)");
    static const std::regex field(R"(^ ([a-z_0-9]+)=("(?:[^"\\]|\\.)*"|[^ "]+))");
    std::smatch m;
    if (!std::regex_match(line, m, head)) return std::nullopt;
    EventLine parsed{m[1], m[2], {}};
    std::string rest = m[3];
    while (!rest.empty()) {
        std::smatch f;
        if (!std::regex_search(rest, f, field)) return std::nullopt;
        parsed.fields.emplace_back(f[1], f[2]);
        rest = f.suffix();
    }
    return parsed;
}

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(platform::fileSystemPath(path), std::ios::binary);
    std::vector<std::string> lines;
    // Read in binary, so a '\r' before the '\n' stays in the line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace support
