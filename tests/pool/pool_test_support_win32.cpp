#include "tests/pool/pool_test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <filesystem>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>  // after <windows.h>

#include "platform/file_access.h"
#include "tests/platform/fixtures.h"

namespace fs = std::filesystem;

namespace pooltest {

namespace {

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

struct Running {
    DWORD pid;
    DWORD parent;
    std::wstring image;     // lower case; empty when it could not be read
    uint64_t created = 0;   // FILETIME ticks; 0 when it could not be read
};

uint64_t creationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::vector<Running> runningProcesses() {
    std::vector<Running> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            continue;
        Running process{entry.th32ProcessID, entry.th32ParentProcessID, {}};
        if (HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
            wchar_t image[32768];
            DWORD size = 32768;
            if (QueryFullProcessImageNameW(handle, 0, image, &size))
                process.image = lower(std::wstring(image, size));
            process.created = creationTime(handle);
            CloseHandle(handle);
        }
        found.push_back(process);
    }
    CloseHandle(snapshot);
    return found;
}

std::wstring imageFolder(const std::wstring& image) {
    const size_t cut = image.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : image.substr(0, cut);
}

void terminate(DWORD pid) {
    if (HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(handle, 137);
        WaitForSingleObject(handle, 5000);
        CloseHandle(handle);
    }
}

}  // namespace

const bool siblingsShareOutput = false;

const char* const programName = "portwarden.exe";

void placeRecorder(const std::string& path) {
    const fs::path at = platform::fileSystemPath(path);
    fs::create_directories(at.parent_path());
    fs::copy_file(platform_test::builtFile(START_RECORDER_PATH), at, fs::copy_options::overwrite_existing);
}

bool placeServer(const std::string& path) {
    // A copy: a hard link would do for the program, but the system may then name another
    // folder's link as the running image of a process.
    std::error_code error;
    fs::copy_file(platform_test::builtFile(PORTWARDEN_PATH), platform::fileSystemPath(path),
                  fs::copy_options::overwrite_existing, error);
    return !error;
}

namespace {
std::vector<std::pair<std::string, HANDLE>> blockers;
}  // namespace

bool blockLock(const std::string& name) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (event == nullptr)
        return false;
    blockers.emplace_back(name, event);
    return true;
}

void unblockLock(const std::string& name) {
    for (auto it = blockers.begin(); it != blockers.end();)
        if (it->first == name) {
            CloseHandle(it->second);
            it = blockers.erase(it);
        } else {
            ++it;
        }
}

void becomeSubreaper() {}  // Windows keeps no parent links to reap: started programs are found by their image

std::vector<ProcessId> processesIn(const std::string& folder) {
    const std::wstring wanted = lower(platform::fileSystemPath(folder).wstring());
    std::vector<ProcessId> found;
    for (const Running& process : runningProcesses())
        if (!process.image.empty() && imageFolder(process.image) == wanted)
            found.push_back(process.pid);
    return found;
}

void killProcess(ProcessId pid) { terminate(static_cast<DWORD>(pid)); }

void killEverythingUnder(const std::string& root) {
    const std::wstring prefix = lower(platform::fileSystemPath(root).wstring()) + L"\\";
    for (int round = 0; round < 200; ++round) {
        int killed = 0;
        for (const Running& process : runningProcesses())
            if (process.image.compare(0, prefix.size(), prefix) == 0) {
                terminate(process.pid);
                ++killed;
            }
        if (killed == 0)
            break;
    }
}

// The system keeps a parent's id after the parent ended, and ids are reused (wine reuses an id
// once a few hundred others are free): a process whose parent id is ours but that was created
// before us is the orphan of an earlier process, such as another test's detached start. A
// process whose creation time cannot be read counts as a child.
std::vector<Running> children() {
    const uint64_t born = creationTime(GetCurrentProcess());
    std::vector<Running> found;
    for (const Running& process : runningProcesses())
        if (process.parent == GetCurrentProcessId() && (process.created == 0 || process.created >= born))
            found.push_back(process);
    return found;
}

bool waitForChildrenToEnd(int timeoutMs) {
    if (waitFor([] { return children().empty(); }, timeoutMs))
        return true;
    for (const Running& child : children())
        std::fprintf(stderr, "still running: %lu %ls\n", static_cast<unsigned long>(child.pid),
                     child.image.c_str());
    return false;
}

}  // namespace pooltest
