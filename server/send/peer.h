// The server's one transport peer.
#pragma once

#include "net/rak_peer.h"

extern RakPeerInterface* rakPeer;  // created by start-up, destroyed by shutdown
