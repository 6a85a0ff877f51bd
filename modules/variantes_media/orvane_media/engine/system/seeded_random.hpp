#pragma once
// The engine's seeded generator: MT19937 seeded through the reference
// init_by_array from the seed's 32-bit words, so recipes and grain tiles are
// the same on every machine and in every run.

#include <array>
#include <cstdint>
#include <vector>

namespace orvane {

class SeededRandom {
public:
    // Seeds from the 32-bit words of `seed`, least significant first, as many
    // as it needs and at least one.
    explicit SeededRandom(std::uint64_t seed);
    explicit SeededRandom(const std::vector<std::uint32_t>& key);

    std::uint32_t next_u32();
    // Uniform in [0, 1) with 53 bits from two outputs.
    double uniform();
    // A whole number in [0, 256): the top 9 bits of one output, drawn again
    // while 256 or more.
    int below_256();

private:
    void init_by_array(const std::vector<std::uint32_t>& key);
    void twist();

    static constexpr int N = 624;
    std::array<std::uint32_t, N> mt_{};
    int index_ = N + 1;
};

}  // namespace orvane
