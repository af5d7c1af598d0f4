#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace TestSupport {

// The seed of a randomised test: NORVAK_TEST_SEED when set (to replay a failed run), else a new
// one. Printed either way, so that every failure can be replayed.
inline unsigned TestSeed() {
    unsigned seed = 0;
    if (const char* given = std::getenv("NORVAK_TEST_SEED"); given != nullptr && *given != '\0')
        seed = static_cast<unsigned>(std::stoul(given));
    else
        seed = std::random_device{}();
    std::printf("seed %u (replay with NORVAK_TEST_SEED=%u)\n", seed, seed);
    std::fflush(stdout);
    return seed;
}

}  // namespace TestSupport
