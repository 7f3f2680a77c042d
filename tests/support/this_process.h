// This test process: its id, its environment, and fresh temporary folders.
#pragma once

#include <string>

namespace support {

// The id of this process.
long processId();
// Sets an environment variable of this process (and of the programs it starts from now on).
void setEnvironment(const std::string& name, const std::string& value);
// Makes a new empty folder `<system temporary folder>/<prefix>-<unique>` and returns its path
// with '/' between names; empty when that failed.
std::string makeTempFolder(const std::string& prefix);
// The file name of the program `name` on this system: "name" or "name.exe".
std::string programFileName(const std::string& name);

}  // namespace support
