// What each system provides to platform/console.cpp: standard input, probed and read.
#pragma once

#include <cstddef>

namespace platform::native {

enum class InputState { Waiting, Empty, Closed };

// Whether standard input has something to read (or an end of file to report) now, without
// waiting. Closed when it cannot be watched at all, or it is a terminal that hung up.
InputState standardInputState();

enum class InputRead {
    Data,         // `count` bytes were read
    Nothing,      // nothing to read after all
    TerminalEnd,  // an end of file typed at a terminal (Ctrl+D, Ctrl+Z): the terminal is read on
    End,          // the end of the input, or an error
};
// Reads what standard input holds, after standardInputState() said Waiting: it does not wait.
InputRead readStandardInput(char* buffer, size_t size, size_t& count);

}  // namespace platform::native
