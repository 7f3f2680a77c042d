#include "tests/support/this_process.h"

#include <stdlib.h>
#include <unistd.h>

namespace support {

long processId() { return static_cast<long>(getpid()); }

void setEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

std::string programFileName(const std::string& name) { return name; }

}  // namespace support
