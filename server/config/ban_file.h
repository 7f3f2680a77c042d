// The ban file: address patterns banned across restarts, one a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct BanFileError {
    int line;          // 1-based
    std::string text;  // the line, trimmed
};

struct BanFile {
    std::vector<std::string> patterns;  // in file order
    std::vector<BanFileError> errors;   // lines that are no pattern
};

// One pattern a line, as the console takes them (a.b.c.d, each part 0..255 or *). Blanks and a
// CR around a line are trimmed; blank lines and lines starting with '#' are skipped.
BanFile parseBanFile(std::string_view text);

enum class BanFileRead { ok, missing, failed };
// Reads and parses `path`; a missing file leaves `out` empty.
BanFileRead readBanFile(const std::string& path, BanFile& out);

// Appends `pattern` as a line of its own (after a newline when the file does not end with one),
// creating the file when missing, flushed at once. False when it could not be written.
bool appendBanLine(const std::string& path, const std::string& pattern);
