/*
 * Gives the pool tests a temporary folder tree, file helpers, bounded polling and fresh reads of a
 * group file. TempTree canonicalises its root once, and path() turns '/' into the platform
 * separator, so every path it hands out is spelled the way the system reports folders. Polling
 * goes through support::waitUntil with a fixed 10 ms step. groupValue and groupHasKey load a new
 * Settings each call, so entries written by started programs since the last call are seen.
 */
#include "tests/pool/pool_test_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_access.h"
#include "platform/program_path.h"
#include "server/config/settings.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;

namespace pooltest {

std::string siblingLaunch(const std::string& key) {
    // With separator '/' and key "b" this gives "../b/" followed by programName.
    const std::string s(1, platform::pathSeparator);
    return ".." + s + key + s + programName;
}

TempTree::TempTree() : folder_("pwpool") {
    // An empty folder path would turn the root into "", so path() would build names below the file
    // system root.
    if (folder_.path().empty())
        std::abort();
    // Resolving links here lets processesIn compare working folders with plain string equality.
    root_ = platform::pathText(fs::canonical(platform::fileSystemPath(folder_.path())));  // as the system reports working folders
}

std::string TempTree::path(const std::string& relative) const {
    std::string full = root_ + platform::pathSeparator + relative;
    // The root is converted as well; on POSIX nothing changes.
    for (char& c : full)
        if (c == '/')
            c = platform::pathSeparator;
    return full;
}

void TempTree::makeFolder(const std::string& relative) const { fs::create_directories(platform::fileSystemPath(path(relative))); }

void TempTree::writeFile(const std::string& relative, const std::string& text, bool executable) const {
    const fs::path full = platform::fileSystemPath(path(relative));
    fs::create_directories(full.parent_path());
    {
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out << text;
    }
    if (executable)
        fs::permissions(full, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

bool fileExists(const std::string& path) {
    // The error_code overload reports false for an unreadable path instead of throwing.
    std::error_code error;
    return fs::exists(platform::fileSystemPath(path), error);
}

std::string readFile(const std::string& path) {
    std::ifstream in(platform::fileSystemPath(path), std::ios::binary);
    std::ostringstream text;
    // A file that could not be opened inserts nothing, so the result is an empty string.
    text << in.rdbuf();
    return text.str();
}

std::string readText(const std::string& path) {
    std::string text = readFile(path);
    std::string::size_type at = 0;
    // Only the '\r' of each pair is erased, and the search resumes at the following '\n':
    // "a\r\r\nb" becomes "a\r\nb", and a lone '\r' stays.
    while ((at = text.find("\r\n", at)) != std::string::npos)
        text.erase(at, 1);
    return text;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return support::waitUntil(condition, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10));
}

int groupValue(const std::string& groupFile, const std::string& group, const std::string& key,
               int absent) {
    Settings store;
    store.load(groupFile);
    // Preset to `absent`, so the value comes back unchanged when getInt finds no key.
    int value = absent;
    store.getInt(group, key, value);
    return value;
}

bool groupHasKey(const std::string& groupFile, const std::string& group, const std::string& key) {
    Settings store;
    store.load(groupFile);
    return store.hasKey(group, key);
}

}  // namespace pooltest
