// What each system provides to platform/console.cpp: standard input, probed and read.
#pragma once

#include <cstddef>

namespace platform::native {

enum class InputState { Waiting, Empty, Closed };

// Whether standard input has something to read (or its end to report) now, without waiting.
// Closed when it cannot be watched at all.
InputState standardInputState();
// Reads what standard input holds, waiting for at least one byte; 0 at its end or on an error.
size_t readStandardInput(char* buffer, size_t size);

}  // namespace platform::native
