/*
 * Value operations of FakeAddress, an ip and port pair. Comparison, ordering and assignment read
 * and write only ip and port; padding is zeroed by the constructor and touched by nothing else
 * here.
 */
#include "protocol/address.h"

namespace KSTMP {

FakeAddress::FakeAddress() : ip(0), port(0), padding{0, 0} {}

void FakeAddress::clear() {
    ip = 0;
    port = 0;
}

bool FakeAddress::isEmpty() const { return ip == 0 && port == 0; }

bool FakeAddress::operator==(FakeAddress o) const { return ip == o.ip && port == o.port; }

bool FakeAddress::operator!=(const FakeAddress& o) const { return !(*this == o); }

// Ip first, then port: (1, 9) sorts before (2, 0), and (2, 0) before (2, 5).
bool FakeAddress::operator<(const FakeAddress& o) const { return ip < o.ip || (ip == o.ip && port < o.port); }

FakeAddress& FakeAddress::operator=(const FakeAddress& o) {
    ip = o.ip;
    port = o.port;
    return *this;
}

FakeAddress& FakeAddress::operator=(const SystemAddress& o) {
    ip = o.binaryAddress;
    port = o.port;
    return *this;
}

VC3::VC3() : x(0.0f), y(0.0f), z(0.0f) {}

VC3& VC3::operator=(const VC3&) = default;

}  // namespace KSTMP
