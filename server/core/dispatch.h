// Classification and routing of one received packet.
#pragma once

#include "net/system_address.h"

struct MasterServer;
struct Packet;

// Whether a master server's record (login verdict, stats verdict, version notice) from `sender`
// is taken: from anyone when no master server is set, else only from its address (and its port,
// when one is given), and from nobody when it did not resolve.
bool takenFromMaster(const MasterServer& master, const SystemAddress& sender);

void dispatchPacket(Packet* packet);
