// This test process: its id, its program and its environment.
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
// The file name of the program `name` on this system: "name" or "name.exe".
std::string programFileName(const std::string& name);

}  // namespace support
