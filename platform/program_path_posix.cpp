/*
 * Finds the running program's absolute path on POSIX. An argv[0] that holds a '/' is taken as
 * written. A bare name is looked up on PATH, preferring the copy that is this very executable. The
 * result is made absolute against the working directory and cleaned of "." and ".." by text alone.
 * /proc/self/exe is used when that yields nothing, and the clean path is then cut at its last '/'.
 */
#include "platform/program_path.h"

#include "platform/path_search.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

const char pathSeparator = '/';

namespace {

// The buffer doubles on ERANGE; any other error gives "", which absoluteClean takes as failure.
std::string workingDirectory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.data();
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Absolute form of `path` with "." and ".." removed by text alone; links are not followed.
std::string absoluteClean(const std::string& path) {
    std::string full = path;
    // Empty text counts as relative, so it becomes the working directory itself.
    if (full.empty() || full[0] != '/') {
        std::string cwd = workingDirectory();
        if (cwd.empty())
            return {};
        full = cwd + "/" + full;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // <= so that the text after the last '/' is read too: "/a/b/../c" leaves parts a and c, giving
    // "/a/c".
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(start, end - start);
        // ".." with nothing left to pop is dropped, so "/.." cleans to "/".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += "/" + part;
    // No parts left means the root itself.
    return clean.empty() ? "/" : clean;
}

std::string selfExe() {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink writes no terminating NUL, so the string is built from n bytes.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return {};
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// Matching device and inode make two spellings or links of one file compare equal.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A bare name: the first PATH entry (or the working directory) that holds this very program,
// else the first executable of that name on PATH.
std::string locateBareName(const std::string& name) {
    std::vector<std::string> candidates = executablesOnPath(name);
    // Compared against /proc/self/exe, so a different program of the same name earlier on PATH is
    // passed over for the copy actually running.
    for (const std::string& candidate : candidates)
        if (sameFile(candidate, "/proc/self/exe"))
            return candidate;
    // The working directory is tried only after every PATH entry.
    if (sameFile("./" + name, "/proc/self/exe"))
        return "./" + name;
    return candidates.empty() ? std::string() : candidates.front();
}

}  // namespace

ProgramPath programPathFrom(const char* argv0) {
    std::string given = argv0 != nullptr ? argv0 : "";
    std::string located;
    if (given.find('/') != std::string::npos)
        located = given;
    else if (!given.empty())
        located = locateBareName(given);
    std::string full = located.empty() ? std::string() : absoluteClean(located);
    // Also reached when absoluteClean fails for lack of a working directory.
    if (full.empty()) {
        std::string exe = selfExe();
        if (!exe.empty())
            full = absoluteClean(exe);
    }

    ProgramPath result;
    result.fullPath = full;
    // An empty path leaves folder and fileName empty; "/prog" gives folder "" and file name
    // "prog".
    size_t slash = full.rfind('/');
    if (slash != std::string::npos) {
        result.folder = full.substr(0, slash);
        result.fileName = full.substr(slash + 1);
    }
    return result;
}

// An empty folder, as from "/prog", stands for the root.
bool changeDirectory(const std::string& folder) { return chdir(folder.empty() ? "/" : folder.c_str()) == 0; }

std::string computerName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back, so the zeroed array stays NUL-terminated even when gethostname fills
    // what it was given.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace platform
