/*
 * Expands the PROTOCOL_RECORD_KINDS list into one constant table of kinds, checked at compile time
 * to be in ascending order, and answers lookups and raw-packet checks from it. Both packet
 * functions read the identifier at BaseCommand's packetID offset when byte 0 is the time stamp
 * marker.
 */
#include "protocol/record_kinds.h"

#include <cstring>
#include <iterator>

namespace protocol {
namespace {

using namespace KSTMP;

#define PROTOCOL_RECORD_KIND(identifier, Type) {identifier, sizeof(Type), #identifier, #Type},
constexpr RecordKind kinds[] = {PROTOCOL_RECORD_KINDS(PROTOCOL_RECORD_KIND)};
#undef PROTOCOL_RECORD_KIND

constexpr bool ascending() {
    for (size_t i = 1; i < std::size(kinds); ++i)
        if (kinds[i - 1].id >= kinds[i].id) return false;
    return true;
}
// A repeated or out-of-order identifier in the list stops the build.
static_assert(ascending());

}  // namespace

std::span<const RecordKind> recordKinds() { return kinds; }

const RecordKind* recordKind(uint8_t id) {
    for (const RecordKind& k : kinds)
        if (k.id == id) return &k;
    return nullptr;
}

uint8_t packetIdentifier(const unsigned char* data, size_t length) {
    if (data == nullptr || length == 0) return noPacketIdentifier;
    if (data[0] != timestampMarkerValue) return data[0];
    // With packetID at offset 5, a marked packet needs at least 6 bytes; a marked packet of 5
    // bytes yields noPacketIdentifier.
    return length > offsetof(BaseCommand, packetID) ? data[offsetof(BaseCommand, packetID)] : noPacketIdentifier;
}

bool isWellFormedRecord(const unsigned char* data, size_t length) {
    if (data == nullptr || length < sizeof(BaseCommand) || data[0] != timestampMarkerValue) return false;
    const RecordKind* kind = recordKind(data[offsetof(BaseCommand, packetID)]);
    if (kind == nullptr || length < static_cast<size_t>(kind->size)) return false;
    int32_t size;
    // Copied with memcpy rather than read through a cast, since the field need not be aligned in
    // the buffer.
    std::memcpy(&size, data + offsetof(BaseCommand, size), sizeof size);
    // The match must be exact: a header claiming more bytes than the type is rejected even when
    // the buffer holds them.
    return size == kind->size;
}

}  // namespace protocol
