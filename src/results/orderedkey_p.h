#pragma once

#include <cstdint>
#include <cstring>

// A double's bits as an unsigned key whose order is the values' order, and back: what lets
// the statistics select ranks by radix, a group of bits at a time.
inline uint64_t tvxOrderedKey(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits >> 63 ? ~bits : bits | (uint64_t(1) << 63);
}

inline double tvxValueOfOrderedKey(uint64_t key)
{
    const uint64_t bits = key >> 63 ? key & ~(uint64_t(1) << 63) : ~key;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
