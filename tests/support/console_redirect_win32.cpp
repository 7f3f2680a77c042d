/*
 * Redirects the test process's console on Windows. The standard input handle is swapped once for
 * the read end of a pipe whose write end the tests fill. Descriptor 1 can be pointed at a file or
 * the null device, with the old descriptor kept in savedStdout until restoreStandardOutput puts it
 * back.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/console_redirect.h"

namespace support {
namespace {

HANDLE consoleInput = nullptr;
int savedStdout = -1;

}  // namespace

void holdConsoleInput() {
    // The server reads its console from the standard input handle, which it takes once.
    if (consoleInput != nullptr)
        return;
    HANDLE readEnd = nullptr;
    // Any failure here aborts, since nothing the tests write could reach the console otherwise.
    if (!CreatePipe(&readEnd, &consoleInput, nullptr, 65536) || !SetStdHandle(STD_INPUT_HANDLE, readEnd))
        std::abort();
}

void writeConsoleInput(const std::string& text) {
    holdConsoleInput();
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        // WriteFile may take only part of the text, so the loop goes on from where it stopped; a
        // zero-byte write aborts instead of looping forever.
        if (!WriteFile(consoleInput, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
            std::abort();
        done += n;
    }
}

bool captureStandardOutput(const std::string& file) {
    // Flushing first sends text already buffered in stdout to the old target, not the new one.
    std::fflush(stdout);
    // Binary: "\n" stays "\n", as the tests compare it.
    const int fd = _open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return false;
    // The duplicate keeps the original stdout open for restoring; fd is closed because descriptor
    // 1 now refers to the same file.
    savedStdout = _dup(1);
    _dup2(fd, 1);
    _close(fd);
    return true;
}

bool discardStandardOutput() { return captureStandardOutput("NUL"); }

void restoreStandardOutput() {
    std::fflush(stdout);
    if (savedStdout < 0)
        return;
    _dup2(savedStdout, 1);
    _close(savedStdout);
    savedStdout = -1;
}

}  // namespace support
