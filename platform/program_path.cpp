/*
 * Path helper for both systems, cut at that system's pathSeparator.
 */
#include "platform/program_path.h"

namespace platform {

// A trailing separator gives an empty string.
std::string lastPathComponent(const std::string& path) {
    const size_t cut = path.rfind(pathSeparator);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace platform
