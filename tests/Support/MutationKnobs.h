// The knobs of the mutation tests, read from the environment: a longer hunt
// sets TAVRO_MUTATION_ROUNDS (a multiple of every test's rounds) and
// TAVRO_MUTATION_SEED (another seed); the defaults keep each program short.
// Header only: include "Support/MutationKnobs.h".
#pragma once

#include <stdlib.h>

namespace TavroTest {

inline unsigned long MutationKnob(const char* name, unsigned long fallback)
{
    const char* text = getenv(name);
    return text != nullptr && *text != 0 ? strtoul(text, nullptr, 0) : fallback;
}

// The rounds of a test whose short run takes base rounds.
inline unsigned MutationRounds(unsigned base)
{
    return base * (unsigned) MutationKnob("TAVRO_MUTATION_ROUNDS", 1);
}

inline unsigned MutationSeed()
{
    return (unsigned) MutationKnob("TAVRO_MUTATION_SEED", 20261215);
}

} // namespace TavroTest
