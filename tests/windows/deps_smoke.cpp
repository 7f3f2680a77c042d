// The Windows build's own dependencies at work: an ENet connection on loopback that carries one
// packet each way, and libsodium's key exchange and AEAD ciphers as the transport uses them.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace {

// Byte i is seed + 7i modulo 256. Seed 1 gives 1, 8, 15, ... and wraps at i = 37 to 4. Different
// seeds and sizes keep the request and reply distinct.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Both ends of one ENet connection and what each end has seen.
struct Loopback {
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    // toServer is the client's peer returned by enet_host_connect; toClient is the server's peer,
    // taken from its connect event.
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;
    bool clientConnected = false;
    std::vector<uint8_t> atServer, atClient;

    // The null checks let the destructor run even after an assertion returned before both hosts
    // were made.
    ~Loopback() {
        if (client)
            enet_host_destroy(client);
        if (server)
            enet_host_destroy(server);
    }

    // Connect events record each side's half of the handshake. A received packet replaces whatever
    // that side held before, then the packet is freed, as the receiver of an ENet packet must do.
    void take(ENetEvent& event, bool isServer) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            if (isServer)
                toClient = event.peer;
            else
                clientConnected = true;
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            (isServer ? atServer : atClient).assign(event.packet->data, event.packet->data + event.packet->dataLength);
            enet_packet_destroy(event.packet);
        }
    }

    // Services both hosts until `done` holds, for five seconds at most.
    template <class Done>
    bool serviceUntil(Done done) {
        // The zero pause does not spin, because each step blocks for up to 5 ms per host in
        // enet_host_service. The step always returns true, so only the time limit ends a wait in
        // which done never holds.
        return support::waitUntil(done, std::chrono::seconds(5), std::chrono::milliseconds(0), [&] {
            ENetEvent event;
            // Each loop drains every queued event of one host before the other host is serviced.
            while (enet_host_service(server, &event, 5) > 0)
                take(event, true);
            while (enet_host_service(client, &event, 5) > 0)
                take(event, false);
            return true;
        });
    }
};

// Sends reliably on channel 0, then flushes so the packet leaves now rather than at the next
// service call.
bool send(ENetHost* host, ENetPeer* peer, const std::vector<uint8_t>& bytes) {
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    if (!packet || enet_peer_send(peer, 0, packet) != 0)
        return false;
    enet_host_flush(host);
    return true;
}

TEST(WindowsDeps, EnetCarriesOnePacketEachWayOnLoopback) {
    // enet_initialize must come before any host is made; the inner block destroys the hosts before
    // enet_deinitialize runs.
    ASSERT_EQ(0, enet_initialize());
    {
        Loopback link;
        ENetAddress address{};
        ASSERT_EQ(0, enet_address_set_host_ip(&address, "127.0.0.1"));
        // Port 0 asks the system for a free port. The server then allows one peer and one channel,
        // and zero bandwidth limits mean unlimited.
        address.port = 0;  // any free port
        link.server = enet_host_create(&address, 1, 1, 0, 0);
        ASSERT_NE(nullptr, link.server);
        // Reads back the port actually bound, so the client can connect to it.
        ASSERT_EQ(0, enet_socket_get_address(link.server->socket, &address));
        ASSERT_NE(0, address.port);
        link.client = enet_host_create(nullptr, 1, 1, 0, 0);
        ASSERT_NE(nullptr, link.client);

        // Connects with one channel to match the server; the handshake completes only while both
        // hosts are being serviced.
        link.toServer = enet_host_connect(link.client, &address, 1, 0);
        ASSERT_NE(nullptr, link.toServer);
        // Both sides must see the connect event, since the server needs its peer to send the
        // reply.
        ASSERT_TRUE(link.serviceUntil([&] { return link.clientConnected && link.toClient; }));

        const auto request = pattern(300, 1);
        const auto reply = pattern(1000, 2);
        ASSERT_TRUE(send(link.client, link.toServer, request));
        // Each receive is detected by its buffer becoming non-empty, which works because each
        // buffer starts empty and is filled only once.
        ASSERT_TRUE(link.serviceUntil([&] { return !link.atServer.empty(); }));
        EXPECT_EQ(request, link.atServer);
        ASSERT_TRUE(send(link.server, link.toClient, reply));
        ASSERT_TRUE(link.serviceUntil([&] { return !link.atClient.empty(); }));
        EXPECT_EQ(reply, link.atClient);
    }
    enet_deinitialize();
}

using Seal = int (*)(unsigned char*, unsigned long long*, const unsigned char*, unsigned long long,
                     const unsigned char*, unsigned long long, const unsigned char*, const unsigned char*,
                     const unsigned char*);
using Open = int (*)(unsigned char*, unsigned long long*, unsigned char*, const unsigned char*, unsigned long long,
                     const unsigned char*, unsigned long long, const unsigned char*, const unsigned char*);

// Seals a message with a key agreed by crypto_kx, opens it, then refuses it with one bit changed.
void sealAndOpen(Seal seal, Open open, size_t nonceBytes, size_t tagBytes) {
    // sodium_init returns 0 on its first call and 1 when already done; only -1 is a failure.
    ASSERT_GE(sodium_init(), 0);
    unsigned char clientPublic[crypto_kx_PUBLICKEYBYTES], clientSecret[crypto_kx_SECRETKEYBYTES];
    unsigned char serverPublic[crypto_kx_PUBLICKEYBYTES], serverSecret[crypto_kx_SECRETKEYBYTES];
    ASSERT_EQ(0, crypto_kx_keypair(clientPublic, clientSecret));
    ASSERT_EQ(0, crypto_kx_keypair(serverPublic, serverSecret));
    unsigned char clientRx[crypto_kx_SESSIONKEYBYTES], clientTx[crypto_kx_SESSIONKEYBYTES];
    unsigned char serverRx[crypto_kx_SESSIONKEYBYTES], serverTx[crypto_kx_SESSIONKEYBYTES];
    // Each side derives a receive key and a transmit key from its own key pair and the other
    // side's public key.
    ASSERT_EQ(0, crypto_kx_client_session_keys(clientRx, clientTx, clientPublic, clientSecret, serverPublic));
    ASSERT_EQ(0, crypto_kx_server_session_keys(serverRx, serverTx, serverPublic, serverSecret, clientPublic));
    // The client's transmit key must equal the server's receive key; sodium_memcmp returns 0 when
    // they match.
    ASSERT_EQ(0, sodium_memcmp(clientTx, serverRx, sizeof clientTx));

    std::vector<unsigned char> nonce(nonceBytes);
    // A new random nonce of the cipher's size is made for each run.
    randombytes_buf(nonce.data(), nonce.size());
    const std::string message = "fleet at buoy 7, heading 270";
    const std::string extra = "header";
    const auto* m = reinterpret_cast<const unsigned char*>(message.data());
    const auto* ad = reinterpret_cast<const unsigned char*>(extra.data());

    // The sealed form is the message plus the tag: a 28-byte message with a 16-byte tag gives 44
    // bytes.
    std::vector<unsigned char> sealed(message.size() + tagBytes);
    unsigned long long sealedSize = 0;
    // nsec is passed as nullptr because these ciphers do not use it. The additional data is
    // authenticated but not encrypted, so opening must supply the same bytes.
    ASSERT_EQ(0, seal(sealed.data(), &sealedSize, m, message.size(), ad, extra.size(), nullptr, nonce.data(),
                      clientTx));
    ASSERT_EQ(sealed.size(), sealedSize);

    std::vector<unsigned char> opened(message.size());
    unsigned long long openedSize = 0;
    // Opens with the server's receive key, which was checked above to equal the client's transmit
    // key.
    ASSERT_EQ(0, open(opened.data(), &openedSize, nullptr, sealed.data(), sealedSize, ad, extra.size(),
                      nonce.data(), serverRx));
    EXPECT_EQ(message, std::string(opened.begin(), opened.begin() + static_cast<long>(openedSize)));

    // Flipping one bit inside the sealed bytes must make authentication fail, so open returns -1.
    sealed[3] ^= 0x10;
    EXPECT_EQ(-1, open(opened.data(), &openedSize, nullptr, sealed.data(), sealedSize, ad, extra.size(),
                       nonce.data(), serverRx));
}

TEST(WindowsDeps, SodiumChaCha20Poly1305SealsAndOpens) {
    sealAndOpen(crypto_aead_chacha20poly1305_ietf_encrypt, crypto_aead_chacha20poly1305_ietf_decrypt,
                crypto_aead_chacha20poly1305_ietf_NPUBBYTES, crypto_aead_chacha20poly1305_ietf_ABYTES);
}

TEST(WindowsDeps, SodiumAes256GcmSealsAndOpens) {
    // sodium_init must run before crypto_aead_aes256gcm_is_available, which reports whether this
    // processor can use the cipher.
    ASSERT_GE(sodium_init(), 0);
    if (!crypto_aead_aes256gcm_is_available())
        GTEST_SKIP() << "this processor has no AES-NI: the transport falls back to ChaCha20-Poly1305";
    sealAndOpen(crypto_aead_aes256gcm_encrypt, crypto_aead_aes256gcm_decrypt, crypto_aead_aes256gcm_NPUBBYTES,
                crypto_aead_aes256gcm_ABYTES);
}

}  // namespace
