// Linked into each test program that uses the harness (an object library): the harness's hooks
// set before any test runs.
#include "tests/support/server_test.h"

namespace support {
namespace {

const bool hooksSet = [] {
    setHarnessHooks({[](const std::string& message) { ADD_FAILURE() << message; },
                     [] { return ::testing::Test::HasFailure(); }});
    return true;
}();

}  // namespace
}  // namespace support
