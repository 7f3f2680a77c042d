/*
 * Windows has no network namespace, so neither overload runs the body.
 */
#include "tests/support/private_network.h"

namespace support {

int inPrivateNetwork(const std::function<int()>&) { return noPrivateNetwork; }

int inPrivateNetwork(const PrivateResolver&, const std::function<int()>&) { return noPrivateNetwork; }

}  // namespace support
