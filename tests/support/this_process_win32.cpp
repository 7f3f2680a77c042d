#include "tests/support/this_process.h"

#include <process.h>
#include <stdlib.h>

namespace support {

long processId() { return static_cast<long>(_getpid()); }

void setEnvironment(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

std::string programFileName(const std::string& name) { return name + ".exe"; }

}  // namespace support
