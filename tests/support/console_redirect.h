// The console of the in-process server: its standard input on a pipe that the tests write, and
// its standard output sent into a file.
#pragma once

#include <string>

namespace support {

// Writes `text` to this process's standard input, which becomes a pipe that stays open for the
// whole process on first use (also on the first call of holdConsoleInput).
void holdConsoleInput();
void writeConsoleInput(const std::string& text);

// Sends standard output (the C runtime's stdout, flushed first) into `file`, made empty; false
// when that failed. restoreStandardOutput() gives back what it was.
bool captureStandardOutput(const std::string& file);
// As captureStandardOutput, into the null device.
bool discardStandardOutput();
void restoreStandardOutput();

}  // namespace support
