/*
 * Parses ban patterns into four octets, where -1 means any, and keeps them keyed by their exact
 * text with an expiry time. It then tests network-order addresses against the entries not yet
 * expired.
 */
#include "net/ban_list.h"

#include <cstring>

#include "net/address_text.h"

namespace pwnet {

bool parseBanPattern(const char* text, int16_t octets[4]) {
    if (!text)
        return false;
    // Scans at most 16 characters, so an overlong text fails without its full length being read.
    size_t len = strnlen(text, 16);
    if (len < 1 || len > 15)
        return false;
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        if (i < len && text[i] == '*') {
            octets[part] = -1;
            ++i;
        } else {
            int value = 0, digits = 0;
            // Stops after a fourth digit so that it is counted and rejected. Leading zeros pass
            // here, so "010" reads as 10.
            while (i < len && text[i] >= '0' && text[i] <= '9' && digits < 4) {
                value = value * 10 + (text[i] - '0');
                ++i;
                ++digits;
            }
            if (digits == 0 || digits > 3 || value > 255)
                return false;
            octets[part] = static_cast<int16_t>(value);
        }
        ++part;
        if (part < 4) {
            if (i >= len || text[i] != '.')
                return false;
            ++i;
        }
    }
    return i == len;
}

bool BanList::add(const char* text, uint32_t durationMs, int64_t nowMs) {
    int16_t octets[4];
    if (!parseBanPattern(text, octets))
        return false;
    // durationMs 60000 at nowMs 1000 expires at 61000.
    int64_t expires = durationMs ? nowMs + durationMs : 0;
    for (auto& e : entries_) {
        if (e.text == text) {
            e.expiresMs = expires;
            return true;
        }
    }
    Entry e{text, {octets[0], octets[1], octets[2], octets[3]}, expires};
    entries_.push_back(e);
    return true;
}

bool BanList::remove(const char* text) {
    if (!text)
        return false;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->text == text) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

bool BanList::matches(uint32_t ip, int64_t nowMs) const {
    const auto* b = reinterpret_cast<const unsigned char*>(&ip);
    for (const auto& e : entries_) {
        // Expired entries are skipped, not removed.
        if (e.expiresMs && nowMs >= e.expiresMs)
            continue;
        bool all = true;
        for (int k = 0; k < 4 && all; ++k)
            all = e.octet[k] < 0 || e.octet[k] == b[k];
        if (all)
            return true;
    }
    return false;
}

bool BanList::matchesText(const char* ip, int64_t nowMs) const {
    uint32_t binary;
    if (!parseIpv4(ip, binary))
        return false;
    return matches(binary, nowMs);
}

}  // namespace pwnet
