/*
 * Implements the POSIX side of the pool-test process helpers from /proc's cwd and exe links. A
 * static LockFolder points PORTWARDEN_LOCK_DIR at a private folder, and blockLock puts a directory
 * where a lock file would go. becomeSubreaper makes orphaned descendants children of this process
 * so waitpid can reap them. killEverythingUnder rescans /proc until a round kills nothing, reaping
 * after every round.
 */
#include "tests/pool/pool_test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/instance_lock.h"

namespace fs = std::filesystem;

namespace pooltest {

namespace {

// Every test process gets its own lock folder before anything asks for it, and its children
// inherit it; so no test meets another test's locks or a real server's.
struct LockFolder {
    support::TempFolder folder{"pwpool-locks"};
    LockFolder() {
        // When the folder could not be made, the variable is left unset.
        if (!folder.path().empty())
            setenv("PORTWARDEN_LOCK_DIR", folder.path().c_str(), 1);
    }
};
// Built during static initialisation, before any test body runs.
LockFolder lockFolder;

std::string linkTarget(const std::string& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    // A process that ended or whose links cannot be read gives "", which matches no folder.
    return error ? std::string() : target.string();
}

bool isUnder(const std::string& path, const std::string& root) {
    // A strict prefix followed by '/': root "/tmp/a" matches "/tmp/a/x", but not "/tmp/ab" or
    // "/tmp/a" itself.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

}  // namespace

const bool siblingsShareOutput = true;

const char* const programName = "portwarden";

void placeRecorder(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(START_RECORDER_PATH, path, fs::copy_options::overwrite_existing);
}

// Fails, returning false, when something already exists at `path`.
bool placeServer(const std::string& path) { return symlink(PORTWARDEN_PATH, path.c_str()) == 0; }

bool blockLock(const std::string& name) {
    fs::create_directories(platform::lockDirectory());
    // mkdir fails when anything already exists there, so a second block of the same name returns
    // false.
    return mkdir((platform::lockDirectory() + "/" + name + ".lock").c_str(), 0755) == 0;
}

void unblockLock(const std::string& name) { rmdir((platform::lockDirectory() + "/" + name + ".lock").c_str()); }

void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<ProcessId> processesIn(const std::string& folder) {
    std::vector<ProcessId> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Skips non-numeric entries such as "self", and this process.
        if (pid <= 0 || *end != '\0' || pid == getpid())
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        // Exact comparison: `folder` must be spelled as the kernel reports it, with no trailing
        // '/'.
        if (linkTarget(base + "/cwd") == folder)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

void killProcess(ProcessId pid) {
    kill(static_cast<pid_t>(pid), SIGKILL);
    // For a process that is not our child, waitpid returns at once with an error.
    waitpid(static_cast<pid_t>(pid), nullptr, 0);  // our child through the subreaper; no zombie kept
}

void killEverythingUnder(const std::string& root) {
    // At most 200 rounds with 10 ms pauses. Programs started by a killed process during one scan
    // are caught in a later round.
    for (int round = 0; round < 200; ++round) {
        int killed = 0;
        DIR* proc = opendir("/proc");
        if (proc == nullptr)
            break;
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == getpid())
                continue;
            const std::string base = std::string("/proc/") + entry->d_name;
            const std::string cwd = linkTarget(base + "/cwd");
            // The exe link catches processes started from under `root` whose working folder lies
            // elsewhere.
            const std::string exe = linkTarget(base + "/exe");
            if (cwd == root || isUnder(cwd, root) || isUnder(exe, root)) {
                kill(static_cast<pid_t>(pid), SIGKILL);
                ++killed;
            }
        }
        closedir(proc);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        // The first round that finds no match ends the loop.
        if (killed == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

bool waitForChildrenToEnd(int timeoutMs) {
    return waitFor(
        [] {
            pid_t reaped;
            while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
            }
            // waitpid returns 0 while a child still runs, so the condition holds only once ECHILD
            // says none is left.
            return reaped < 0 && errno == ECHILD;
        },
        timeoutMs);
}

}  // namespace pooltest
