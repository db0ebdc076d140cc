// The C runtime's rand/srand with the Windows runtime's generator, so that test patterns are the
// same bytes on every machine: state = state * 214013 + 2531011 (mod 2^32), value = bits 16..30 of
// the state. One state per thread, starting at 1.
//
// Programs that include this header get rand/srand as these functions. The standard headers that
// declare rand are included first so their declarations are not renamed; names the library's own
// templates reach as std::rand (after the rename std::qv_rand) are made to resolve too.
#pragma once

#include <stdlib.h>

#include <cstdlib>

namespace platform {
inline thread_local unsigned int t_randState = 1;
}

inline int qv_rand() {
  platform::t_randState = platform::t_randState * 214013u + 2531011u;
  return static_cast<int>((platform::t_randState >> 16) & 0x7FFF);
}

inline void qv_srand(unsigned int seed) { platform::t_randState = seed; }

namespace std {
using ::qv_rand;
using ::qv_srand;
}  // namespace std

#undef RAND_MAX
#define RAND_MAX 0x7FFF
#define rand qv_rand
#define srand qv_srand
