// This test process: its id, its environment, and fresh temporary folders.
#pragma once

#include <string>

namespace support {

// The id of this process.
long processId();
// The path of this process's program file.
std::string ownProgram();
// The memory of this process that is resident (its working set on Windows), in KiB.
long residentKilobytes();
// Sets an environment variable of this process (and of the programs it starts from now on).
void setEnvironment(const std::string& name, const std::string& value);
// Makes a new empty folder `<system temporary folder>/<prefix>-<unique>` and returns its path
// with '/' between names; empty when that failed.
std::string makeTempFolder(const std::string& prefix);
// The file name of the program `name` on this system: "name" or "name.exe".
std::string programFileName(const std::string& name);

}  // namespace support
