// Temporary folders, files, bounded waits and the sibling copies' processes for the pool's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace pooltest {

using ProcessId = int64_t;

// The server program's file name, and the start path that a sibling's pool step prints and
// hands to the shell for the sibling `key`: "../key/portwarden" on POSIX,
// "..\\key\\portwarden.exe" on Windows.
extern const char* const programName;
std::string siblingLaunch(const std::string& key);
// Puts a stand-in for a started program at `path` (START_RECORDER_PATH: it appends the path it
// was started by to started.log in its folder).
void placeRecorder(const std::string& path);

// A fresh folder under the system's temporary folder, removed with everything in it; paths below
// it in the system's spelling.
class TempTree {
public:
    TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    const std::string& root() const { return root_; }
    // `relative` (written with '/') below the root, in the system's spelling.
    std::string path(const std::string& relative) const;
    void makeFolder(const std::string& relative) const;
    void writeFile(const std::string& relative, const std::string& text, bool executable = false) const;

private:
    support::TempFolder folder_;
    std::string root_;
};

bool fileExists(const std::string& path);
std::string readFile(const std::string& path);
// Polls `condition` every 10 ms until it holds or `timeoutMs` passed; returns its last value.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);
// The bound of a wait for a state that started programs reach by themselves (a copy running, a
// group file entry, a started program's log, a program ended): it only ends a run that went
// wrong and says nothing about speed; under wine on a busy machine one start takes seconds.
constexpr int settleLimitMs = 30000;

// Reads one whole number of the group file afresh; `absent` when the key is missing.
int groupValue(const std::string& groupFile, const std::string& group, const std::string& key,
               int absent = -1);
bool groupHasKey(const std::string& groupFile, const std::string& group, const std::string& key);

// Places the server program (PORTWARDEN_PATH) at `path`: a symbolic link on POSIX, a copy on
// Windows.
bool placeServer(const std::string& path);
// Whether a sibling that a copy starts writes into that copy's output: POSIX starts it with the
// copy's descriptors; ShellExecuteA gives it the console's own handles instead.
extern const bool siblingsShareOutput;
// A file that a program wrote in text mode, "\r\n" (Windows' line end) read as "\n".
std::string readText(const std::string& path);

// Makes the named lock `name` one that no process can create or probe until unblockLock: POSIX,
// a folder where its lock file belongs; Windows, an object of another kind under its name.
bool blockLock(const std::string& name);
void unblockLock(const std::string& name);

// Keeps orphaned descendants (detached starts) as this process's children, so they are found,
// stopped and reaped.
void becomeSubreaper();
// Kills (SIGKILL, TerminateProcess) every process whose working directory (POSIX) or program
// lies under `root`, until none is left (bounded), and reaps this process's children.
void killEverythingUnder(const std::string& root);
// The processes in `folder` exactly: their working directory (POSIX) or their program's folder
// (Windows, where a server's folder is both).
std::vector<ProcessId> processesIn(const std::string& folder);
// Ends the process at once and reaps it when it is ours.
void killProcess(ProcessId pid);
// Waits until this process's children (after becomeSubreaper also the programs they started)
// have ended, reaping them; false when some still run after `timeoutMs`.
bool waitForChildrenToEnd(int timeoutMs);

}  // namespace pooltest
