// FNV-1a over the bit patterns of float outputs: equal hashes mean equal bits.
#ifndef TAVRIN_TEST_OUTPUT_HASH_H
#define TAVRIN_TEST_OUTPUT_HASH_H

#include <cstdint>
#include <span>

struct output_hash {
    uint64_t value = 0xCBF29CE484222325u;

    void add(std::span<const float> values)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
        for (size_t i = 0; i < values.size_bytes(); ++i) {
            value = (value ^ bytes[i]) * 0x100000001B3u;
        }
    }
    void add(float value) { add(std::span<const float>(&value, 1)); }
};

#endif
