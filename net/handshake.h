// A connection's life on top of an ENet link: the hello exchange (addresses, keys, clock), the
// welcome, refusals, message intake and the clock-offset samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/secure_channel.h"
#include "net/system_address.h"
#include "net/wire.h"

namespace pwnet {

struct Connection;
struct Now;
struct TransportCore;

struct Handshake {
    Handshake() = default;
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;
    ~Handshake();

    bool securityOn = false;
    uint8_t ciphers = kCipherChaCha20Poly1305;  // offered as a server, chosen from as a client
    uint8_t serverPk[kPublicKeyBytes] = {};
    uint8_t serverSk[kSecretKeyBytes] = {};
    std::string incomingPassword;
    bool occasionalPing = false;
    // Where sealed frames are opened; a frame opened inside another's handling gets its own.
    std::vector<uint8_t> openBuffer;
    int openDepth = 0;
};

// connectId: the identifier the link's connect carried, by which a repeat of it is known.
void onLinkConnect(TransportCore& core, const Now& now, int link, const SystemAddress& from, uint32_t connectId);
void onLinkDisconnect(TransportCore& core, int link, uint32_t data);
void onLinkReceive(TransportCore& core, const Now& now, int link, const uint8_t* d, size_t len);
void sendTimePing(TransportCore& core, const Now& now, Connection& c);

}  // namespace pwnet
