// Started programs on Windows: CreateProcessW with inherited pipe or file handles, the end read
// from the process handle, a job object for programs that end with their starter.
#include "tests/support/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/file_access.h"
#include "platform/wide_text.h"

namespace support {

struct Process::Native {
    HANDLE process = nullptr;
    DWORD id = 0;
    HANDLE job = nullptr;     // kills the program when closed (Launch::endWithStarter)
    HANDLE output = nullptr;  // the pipe's read end, or the output file opened for reading
    bool outputIsPipe = false;
    HANDLE input = nullptr;   // the input pipe's write end
};

namespace {

// Nothing wakes a wait on a pipe together with the end of a process: it looks again this often.
constexpr milliseconds lookAgain{10};
// The exit code that stop() gives, as a POSIX program ended by SIGTERM reports.
constexpr UINT stoppedStatus = 128 + 15;
constexpr DWORD pipeBuffer = 65536;

void closeHandle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

void closeAll(Process::Native& native) {
    closeHandle(native.process);
    closeHandle(native.job);
    closeHandle(native.output);
    closeHandle(native.input);
    native.id = 0;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

std::wstring wide(const std::string& text) { return platform::wideText(text); }

// Handles are made inheritable only while the program is created under this lock: a program
// that another thread starts meanwhile must not take them (it would hold a pipe open).
std::mutex& inheritLock() {
    static std::mutex lock;
    return lock;
}

// Reaps the program when it ended: its exit code into `status`. True once it is gone.
bool reap(Process::Native& native, std::optional<int>& status, DWORD wait) {
    if (native.process == nullptr)
        return true;
    if (WaitForSingleObject(native.process, wait) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    if (GetExitCodeProcess(native.process, &code))
        status = static_cast<int>(code);
    closeHandle(native.process);
    native.id = 0;
    return true;
}

}  // namespace

Process::Process() : native_(std::make_unique<Native>()) {}

Process::~Process() { stop(); }

pid_t Process::pid() const { return native_->process != nullptr ? static_cast<pid_t>(native_->id) : -1; }

bool Process::start(const Launch& launch) {
    stop();
    printed_.clear();
    lineStart_ = 0;
    pendingReturn_ = false;
    status_.reset();
    if (launch.argv.empty() || launch.terminal)
        return false;
    Native& native = *native_;

    HANDLE childOutput = nullptr, childInput = nullptr;
    auto giveUp = [&] {
        closeHandle(childOutput);
        closeHandle(childInput);
        closeAll(native);
        return false;
    };
    if (launch.outputFile.empty()) {
        if (!CreatePipe(&native.output, &childOutput, nullptr, pipeBuffer))
            return giveUp();
        native.outputIsPipe = true;
    } else {
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        childOutput = CreateFileW(wide(launch.outputFile).c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        native.output = CreateFileW(wide(launch.outputFile).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        native.outputIsPipe = false;
        if (childOutput == INVALID_HANDLE_VALUE || native.output == INVALID_HANDLE_VALUE)
            return giveUp();
    }
    if (launch.input) {
        if (!CreatePipe(&childInput, &native.input, nullptr, pipeBuffer))
            return giveUp();
    } else {
        childInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (childInput == INVALID_HANDLE_VALUE)
            return giveUp();
    }
    if (launch.endWithStarter) {
        native.job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Only the program itself: what it starts in turn outlives it, as on POSIX.
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        if (native.job == nullptr ||
            !SetInformationJobObject(native.job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
            return giveUp();
    }

    std::wstring commandLine;
    for (const std::string& arg : launch.argv)
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wide(arg));
    const std::wstring program = platform::fileSystemPath(launch.argv[0]).make_preferred().wstring();
    const std::wstring folder =
        launch.folder.empty() ? L"" : platform::fileSystemPath(launch.folder).make_preferred().wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    PROCESS_INFORMATION created{};
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(inheritLock());
        SetHandleInformation(childInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(childOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // Suspended until it is in its job: it cannot start a program of its own outside it.
        ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | (native.job != nullptr ? CREATE_SUSPENDED : 0), nullptr,
                            folder.empty() ? nullptr : folder.c_str(), &startup, &created);
        closeHandle(childOutput);
        closeHandle(childInput);
    }
    if (!ok) {
        // As a POSIX program that exec could not run: started, and ended with 127.
        closeAll(native);
        status_ = 127;
        return true;
    }
    native.process = created.hProcess;
    native.id = created.dwProcessId;
    if (native.job != nullptr) {
        if (!AssignProcessToJobObject(native.job, created.hProcess)) {
            TerminateProcess(created.hProcess, 127);
            CloseHandle(created.hThread);
            reap(native, status_, INFINITE);
            closeAll(native);
            return false;
        }
        ResumeThread(created.hThread);
    }
    CloseHandle(created.hThread);
    return true;
}

bool Process::running() { return !reap(*native_, status_, 0); }

bool Process::type(const std::string& line) { return write(line + "\n"); }

bool Process::write(const std::string& bytes) {
    DWORD written = 0;
    return native_->input != nullptr &&
           WriteFile(native_->input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

void Process::closeInput() { closeHandle(native_->input); }

void Process::collect(milliseconds limit) {
    Native& native = *native_;
    auto readAll = [&] {
        char buffer[4096];
        while (native.output != nullptr) {
            DWORD size = sizeof buffer;
            if (native.outputIsPipe) {
                DWORD waiting = 0;
                if (!PeekNamedPipe(native.output, nullptr, 0, nullptr, &waiting, nullptr)) {
                    closeHandle(native.output);  // every writer has gone
                    break;
                }
                if (waiting == 0)
                    break;
                size = std::min(size, waiting);
            }
            DWORD n = 0;
            if (!ReadFile(native.output, buffer, size, &n, nullptr) || n == 0)
                break;
            takeText(buffer, n);
        }
    };
    readAll();
    if (limit <= milliseconds(0))
        return;
    const DWORD wait = static_cast<DWORD>(std::min(limit, lookAgain).count());
    if (native.process != nullptr)
        WaitForSingleObject(native.process, wait);
    else
        Sleep(wait);
    readAll();
}

bool Process::sendSignal(Signal) { return false; }

void Process::stop(milliseconds grace) {
    (void)grace;  // nothing asks a program without a window to end: it is terminated at once
    Native& native = *native_;
    if (running()) {
        TerminateProcess(native.process, stoppedStatus);
        reap(native, status_, INFINITE);
    }
    collect(milliseconds(0));
    closeAll(native);
}

void Process::kill() {
    Native& native = *native_;
    if (running()) {
        TerminateProcess(native.process, 128 + 9);
        reap(native, status_, INFINITE);
    }
    collect(milliseconds(0));
}

int socketsOf(pid_t pid) {
    int count = 0;
    for (ULONG family : {AF_INET, AF_INET6}) {
        std::vector<char> table;
        DWORD size = 0;
        DWORD result = ERROR_INSUFFICIENT_BUFFER;
        while (result == ERROR_INSUFFICIENT_BUFFER) {
            table.resize(size);
            result = GetExtendedUdpTable(table.data(), &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        }
        if (result != NO_ERROR)
            continue;
        if (family == AF_INET) {
            const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(table.data());
            for (DWORD i = 0; i < rows->dwNumEntries; ++i)
                count += rows->table[i].dwOwningPid == static_cast<DWORD>(pid);
        } else {
            const auto* rows = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(table.data());
            for (DWORD i = 0; i < rows->dwNumEntries; ++i)
                count += rows->table[i].dwOwningPid == static_cast<DWORD>(pid);
        }
    }
    return count;
}

}  // namespace support
