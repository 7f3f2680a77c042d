// The server's event log as tests read it: its lines parsed into time, word and fields.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct EventLine {
    std::string time;  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string word;
    std::vector<std::pair<std::string, std::string>> fields;  // values as written (quoted text keeps its quotes)

    // The value of `key`; empty when the line has no such field.
    std::string field(const std::string& key) const;
};

// A line "<time> <word>[ key=value]...": the time as above, the word lower-case letters, each
// value a bare token or double-quoted text with backslash escapes. Nothing when malformed.
std::optional<EventLine> parseEventLine(const std::string& line);

// The lines of the file at `path` (none when it cannot be read), each without its '\n'.
std::vector<std::string> fileLines(const std::string& path);

}  // namespace support
