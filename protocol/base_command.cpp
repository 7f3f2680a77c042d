/*
 * Fills the header every record shares: the identifier cut to a byte, the subclass's size, a zero
 * timestamp and transit time, and an unassigned target.
 */
#include "protocol/base_command.h"

namespace KSTMP {

BaseCommand::BaseCommand(cmd_types id, int recordSize)
    : timestampMarker(timestampMarkerValue),
      timeStamp(0),
      packetID(static_cast<uint8_t>(id)),
      size(recordSize),
      target(FakeAddress::unassigned()),
      transitTime(0) {}

BaseCommand& BaseCommand::operator=(const BaseCommand&) = default;

unsigned char BaseCommand::getPacketID() const { return packetID; }

}  // namespace KSTMP
