#include "tests/platform/fixtures.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform_test {

namespace {

HANDLE handleOf(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// One argument of a command line as the C runtime splits it again.
std::string quoted(const std::string& arg) {
    std::string text = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

}  // namespace

std::string builtFile(const char* path) {
    std::string file = path;
    if (!file.empty() && file[0] == '/')
        file = "Z:" + file;
    for (char& c : file)
        if (c == '/')
            c = '\\';
    return file;
}

uint32_t systemTickMs() { return GetTickCount(); }

PipedChild::PipedChild(const std::vector<std::string>& argv) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0))
        return;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine;
    for (const std::string& arg : argv)
        commandLine += (commandLine.empty() ? "" : " ") + quoted(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const bool made = CreateProcessA(argv.empty() ? nullptr : argv[0].c_str(), commandLine.data(), nullptr, nullptr,
                                     TRUE, 0, nullptr, nullptr, &startup, &info);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!made) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return;
    }
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<intptr_t>(info.hProcess);
    input_ = reinterpret_cast<intptr_t>(inWrite);
    output_ = reinterpret_cast<intptr_t>(outRead);
    started_ = true;
}

PipedChild::~PipedChild() {
    kill();
    closeInput();
    if (output_ != -1)
        CloseHandle(handleOf(output_));
}

bool PipedChild::write(const std::string& bytes) {
    size_t done = 0;
    while (input_ != -1 && done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(handleOf(input_), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return input_ != -1;
}

void PipedChild::closeInput() {
    if (input_ != -1)
        CloseHandle(handleOf(input_));
    input_ = -1;
}

bool PipedChild::readLine(std::string& line) {
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end > 0 && pending_[end - 1] == '\r' ? end - 1 : end);
            pending_.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        DWORD n = 0;
        if (output_ == -1 || !ReadFile(handleOf(output_), buffer, sizeof buffer, &n, nullptr) || n == 0)
            return false;
        pending_.append(buffer, n);
    }
}

void PipedChild::kill() {
    if (process_ != -1) {
        TerminateProcess(handleOf(process_), 137);
        WaitForSingleObject(handleOf(process_), INFINITE);
        CloseHandle(handleOf(process_));
    }
    process_ = -1;
}

int PipedChild::wait() {
    if (process_ == -1)
        return -1;
    HANDLE process = handleOf(process_);
    process_ = -1;
    DWORD status = 0;
    const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return ended ? static_cast<int>(status) : -1;
}

// _dup2 onto descriptors 0 and 1 also makes the system's standard handles follow.
Redirected::Redirected(int inputFd) {
    std::fflush(stdout);
    savedOut_ = _dup(1);
    outFd_ = _open((dir_.path + "/out.txt").c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(outFd_, 1);
    if (inputFd >= 0) {
        savedIn_ = _dup(0);
        _dup2(inputFd, 0);
    }
}

Redirected::~Redirected() {
    std::fflush(stdout);
    _dup2(savedOut_, 1);
    _close(savedOut_);
    if (savedIn_ >= 0) {
        _dup2(savedIn_, 0);
        _close(savedIn_);
    }
    _close(outFd_);
}

bool makePipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY) == 0; }

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        const int n = _write(fd, p, static_cast<unsigned>(size));
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void closeFd(int fd) { _close(fd); }

}  // namespace platform_test
