/*
 * Defines the shared transport peer pointer, null until start-up creates it.
 */
#include "server/send/peer.h"

RakPeerInterface* rakPeer = nullptr;
