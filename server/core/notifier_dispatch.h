// The server's handling of a received Notifier, switched on its code.
#pragma once

#include "net/system_address.h"

namespace KSTMP {
struct Notifier;
}

void onNotifier(const SystemAddress& sender, KSTMP::Notifier* record);
