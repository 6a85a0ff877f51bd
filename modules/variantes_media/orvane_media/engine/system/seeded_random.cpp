/*
 * Implements MT19937 with the reference init_by_array seeding. The 624-word state is refilled by
 * twist once every 624 outputs, and each output is tempered before it is returned.
 */
#include "orvane_media/engine/system/seeded_random.hpp"

namespace orvane {

namespace {

// For example seed 5 gives {5}, seed 2^32+7 gives {7, 1}, and seed 0 gives {0}.
std::vector<std::uint32_t> words_of(std::uint64_t seed)
{
    std::vector<std::uint32_t> words{static_cast<std::uint32_t>(seed)};
    if (seed >> 32)
        words.push_back(static_cast<std::uint32_t>(seed >> 32));
    return words;
}

}  // namespace

SeededRandom::SeededRandom(std::uint64_t seed) : SeededRandom(words_of(seed)) {}

SeededRandom::SeededRandom(const std::vector<std::uint32_t>& key)
{
    init_by_array(key);
}

void SeededRandom::init_by_array(const std::vector<std::uint32_t>& key)
{
    // First filled as by a single-word seeding with 19650218.
    mt_[0] = 19650218U;
    for (int i = 1; i < N; ++i)
        mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);

    int i = 1;
    std::size_t j = 0;
    const auto length = key.size();
    // Runs max(N, key length) steps, reusing key words cyclically and adding each word's index.
    for (auto k = N > static_cast<int>(length) ? N : static_cast<int>(length); k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
        if (j >= length)
            j = 0;
    }
    // A second pass of N-1 steps with no key.
    for (int k = N - 1; k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
    }
    // The top bit is forced so the state is never all zero.
    mt_[0] = 0x80000000U;
    // Makes the first next_u32 call twist.
    index_ = N;
}

void SeededRandom::twist()
{
    constexpr int M = 397;
    constexpr std::uint32_t upper = 0x80000000U, lower = 0x7fffffffU, matrix = 0x9908b0dfU;
    for (int k = 0; k < N; ++k) {
        // Top bit of word k joined with the low 31 bits of word k+1; near the end the modulo wraps
        // to words already renewed in this pass.
        std::uint32_t y = (mt_[k] & upper) | (mt_[(k + 1) % N] & lower);
        mt_[k] = mt_[(k + M) % N] ^ (y >> 1) ^ ((y & 1U) ? matrix : 0U);
    }
    index_ = 0;
}

std::uint32_t SeededRandom::next_u32()
{
    if (index_ >= N)
        twist();
    std::uint32_t y = mt_[index_++];
    // Tempering spreads the state's bits over the output.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

double SeededRandom::uniform()
{
    // a has 27 bits and b has 26, so a·2^26+b is a 53-bit integer divided by 2^53; the largest
    // gives (2^53−1)/2^53, just below 1.
    std::uint32_t a = next_u32() >> 5;
    std::uint32_t b = next_u32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

int SeededRandom::below_256()
{
    for (;;) {
        // Leaves 9 bits, 0 to 511; 256 to 511 are drawn again, about half of all draws.
        auto r = static_cast<int>(next_u32() >> 23);
        if (r < 256)
            return r;
    }
}

}  // namespace orvane
