/*
 * Loads, parses and extends the ban file. readBanFile reads the whole file into a string and hands
 * it to parseBanFile. parseBanFile splits that string into lines and skips blank lines and '#'
 * lines. It validates each remaining line with pwnet::parseBanPattern, keeping the valid ones and
 * recording the rest with their 1-based line numbers. appendBanLine adds one pattern at the end.
 */
#include "server/config/ban_file.h"

#include <cstdio>
#include <filesystem>

#include "net/ban_list.h"
#include "platform/file_access.h"
#include "server/config/byte_order_mark.h"

namespace {

std::string_view trimmed(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

BanFile parseBanFile(std::string_view text) {
    text = withoutByteOrderMark(text);
    BanFile parsed;
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line without '\n' gives npos, so the rest of the text is consumed and the loop
        // ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Skipped lines are counted too, so error numbers match the file's own lines.
        ++number;
        const std::string line(trimmed(raw));
        if (line.empty() || line.front() == '#') continue;
        // The octets only serve the check and are discarded; the trimmed text is what is kept.
        int16_t octets[4];
        if (pwnet::parseBanPattern(line.c_str(), octets))
            parsed.patterns.push_back(line);
        else
            parsed.errors.push_back({number, line});
    }
    return parsed;
}

BanFileRead readBanFile(const std::string& path, BanFile& out) {
    out = BanFile{};
    std::error_code error;
    // Missing only when the check succeeds and says no; if the check itself errs, opening is tried
    // instead.
    if (!std::filesystem::exists(platform::fileSystemPath(path), error) && !error) return BanFileRead::missing;
    std::FILE* file = platform::openFile(path, "rb");
    if (!file) return BanFileRead::failed;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    // fread returns 0 both at the end and on a read error; ferror tells them apart.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return BanFileRead::failed;
    out = parseBanFile(text);
    return BanFileRead::ok;
}

bool appendBanLine(const std::string& path, const std::string& pattern) {
    std::FILE* file = platform::openFile(path, "a+b");
    if (!file) return false;
    // A last line without its newline (written by hand) keeps its own line.
    bool newline = false;
    // On an empty file the seek fails, so no leading newline is added.
    if (std::fseek(file, -1, SEEK_END) == 0) newline = std::fgetc(file) != '\n';
    // An update stream needs a positioning call between reading and writing.
    std::fseek(file, 0, SEEK_END);
    const std::string line = (newline ? "\n" : "") + pattern + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
    return std::fclose(file) == 0 && written;
}
