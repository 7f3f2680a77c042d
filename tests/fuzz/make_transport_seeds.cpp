// Writes the seed corpora of the transport's targets:
//   make_transport_seeds <fuzz_transport_unknown folder> <fuzz_transport_secured folder>
// Each seed starts with the target's choice byte (see the targets), then the bytes it feeds.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/secure_channel.h"
#include "net/wire.h"
#include "tests/support/offline_datagrams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the bytes to folder/name, replacing any file already there. Returns false if the file
// cannot be opened, if the write comes up short, or if closing fails. fclose is evaluated first in
// the return, so the file is closed even after a short write.
bool writeSeed(const std::string& folder, const std::string& name, const Bytes& bytes) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Builds a zero-filled offline message of `size` bytes, with the magic at its start and the kind
// in byte 4; callers then set the fields after it. `size` must be at least 5 and must cover
// kMagicBytes.
Bytes offline(uint8_t kind, size_t size) {
    Bytes b(size, 0);
    std::memcpy(b.data(), pwnet::kMagic, pwnet::kMagicBytes);
    b[4] = kind;
    return b;
}

// The bytes arrive by value, so the caller's buffer is left as it was and can still be changed for
// the next seed.
Bytes withChoice(uint8_t choice, Bytes bytes) {
    bytes.insert(bytes.begin(), choice);
    return bytes;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a seed cannot be written, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_transport_seeds <unknown folder> <secured folder>\n");
        return 2;
    }
    std::vector<std::pair<std::string, Bytes>> unknown, secured;

    Bytes ping = offline(pwnet::kOfflinePing, pwnet::kPingBytes);
    // Stores the 32-bit value 1000 at offset 6; byte 5 stays zero until the third ping seed sets
    // it.
    pwnet::putU32(ping.data() + 6, 1000);
    unknown.emplace_back("ping", withChoice(0, ping));
    unknown.emplace_back("ping_caps_counting_on", withChoice(2, ping));
    // The two seeds above hold their own copies, so only the seed below carries this flag in byte
    // 5.
    ping[5] = pwnet::kPingOnlyIfAccepting;
    unknown.emplace_back("ping_if_accepting", withChoice(0, ping));
    unknown.emplace_back("pong", withChoice(0, offline(pwnet::kOfflinePong, pwnet::kPongBytes)));
    Bytes request = offline(pwnet::kOfflineConnectRequest, pwnet::kRequestBytes);
    // Byte 5 holds the protocol version and offset 6 holds the 32-bit value 77.
    request[5] = pwnet::kProtocolVersion;
    pwnet::putU32(request.data() + 6, 77);
    unknown.emplace_back("connect_request", withChoice(0, request));
    unknown.emplace_back("cookie", withChoice(0, offline(pwnet::kOfflineCookie, pwnet::kCookieBytes)));
    Bytes refused = offline(pwnet::kOfflineRefused, pwnet::kRefusedBytes);
    refused[9] = pwnet::kReasonFull;
    unknown.emplace_back("refused", withChoice(0, refused));
    // Both seeds carry the same ENet connect bytes and differ only in the choice byte, 1 against
    // 0.
    unknown.emplace_back("enet_connect_with_cookie", withChoice(1, support::enetConnect(0, 0)));
    unknown.emplace_back("enet_connect_without_cookie", withChoice(0, support::enetConnect(0, 0)));

    using namespace pwnet;
    // A frame-kind byte followed by kSealOverhead + 2 filler bytes.
    Bytes forged(1 + kSealOverhead + 2, 0x5A);
    forged[0] = kFrameSealed;
    secured.emplace_back("forged_frame", withChoice(0, forged));
    secured.emplace_back("clear_text_data", withChoice(0, Bytes{kInnerData, 'h', 'i'}));
    // A time-stamped record: marker 25, stamp, then record bytes.
    Bytes stamped{kInnerData, 25, 1, 0, 0, 0, 92, 36, 0, 0, 0};
    // Pads the 11 listed bytes with 26 zeros to 37, which is the kind byte plus 36 record bytes.
    stamped.resize(1 + 36, 0);
    secured.emplace_back("sealed_stamped_record", withChoice(1, stamped));
    secured.emplace_back("sealed_time_ping", withChoice(1, Bytes{kInnerTimePing, 1, 2, 3, 4}));
    secured.emplace_back("sealed_time_pong", withChoice(1, Bytes{kInnerTimePong, 0, 0, 0, 0, 9, 9, 9, 9}));
    secured.emplace_back("sealed_welcome", withChoice(1, Bytes{kInnerWelcome}));
    // Two data messages sent together: a record and a time-stamped one.
    Bytes batch{kInnerBatch, 2, 0, 25, 7, 11, 0, 25, 1, 0, 0, 0, 92, 36, 0, 0, 0, 0};
    // Each entry is a two-byte length, low byte first, as the batch tests build them, followed by
    // that many bytes: 2 then {25, 7}, and 11 then the first eleven bytes of the stamped record
    // above.
    secured.emplace_back("sealed_batch", withChoice(1, batch));
    secured.emplace_back("clear_text_batch", withChoice(0, batch));
    secured.emplace_back("replayed_data", withChoice(2, Bytes{kInnerData, 'a', 'g', 'a', 'i', 'n'}));
    // The same on a connection that runs ChaCha20-Poly1305.
    secured.emplace_back("chacha_sealed_batch", withChoice(0x81, batch));
    // The choices 0x80 to 0x82 are the choices 0 to 2 with the top bit set.
    secured.emplace_back("chacha_replayed_data", withChoice(0x82, Bytes{kInnerData, 'o', 'n', 'c', 'e'}));
    secured.emplace_back("chacha_forged_frame", withChoice(0x80, forged));
    // The kind and cipher bytes, then 32 + kSealOverhead + 21 filler bytes.
    Bytes helloSecured(2 + 32 + kSealOverhead + 21, 0x11);
    helloSecured[0] = kFrameHelloClient;
    helloSecured[1] = kCipherChaCha20Poly1305;
    secured.emplace_back("hello_secured", withChoice(3, helloSecured));
    // Only the cipher byte changes here; the seed already queued keeps the ChaCha20-Poly1305 byte
    // because withChoice copied the buffer.
    helloSecured[1] = kCipherAes256Gcm;
    secured.emplace_back("hello_secured_aes", withChoice(3, helloSecured));
    // 23 zero bytes with only the kind set, so the cipher byte is 0.
    Bytes helloPlain(2 + 21, 0);
    helloPlain[0] = kFrameHelloClient;
    secured.emplace_back("hello_plain", withChoice(3, helloPlain));

    // Pairs each list with its folder argument. The first failed write is reported through perror
    // under the seed's name and ends the program with 1; seeds already written stay on disk.
    for (const auto& [seeds, folder] : {std::pair{&unknown, argv[1]}, std::pair{&secured, argv[2]}}) {
        for (const auto& [name, bytes] : *seeds) {
            if (!writeSeed(folder, name, bytes)) {
                std::perror(name.c_str());
                return 1;
            }
        }
    }
    return 0;
}
