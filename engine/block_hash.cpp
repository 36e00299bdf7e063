#include "engine/block_hash.h"

#include <algorithm>
#include <cstring>

namespace velm {

std::uint64_t BlockHash(std::span<const std::byte> bytes) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0x243F6A8885A308D3ull ^ (bytes.size() * kMul);
  const std::byte* p = bytes.data();
  std::size_t n = bytes.size();
  // The 128-bit product of a and b, its two halves folded into one.
  auto mix = [](std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
#else
    // From 32-bit halves, where the compiler has no 128-bit integer (32-bit targets).
    const std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const std::uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const std::uint64_t low = (middle << 32) | (ll & 0xFFFFFFFFu);
    const std::uint64_t high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    return low ^ high;
#endif
  };
  if (n >= 64) {
    // Four lanes of 16 bytes, each its own chain of products, side by side
    // (one chain waits for each product in turn), folded into one.
    std::uint64_t l0 = h, l1 = h ^ 0x589965CC75374CC3ull, l2 = h ^ 0x1D8E4E27C47D124Full,
                  l3 = h ^ 0x452821E638D01377ull;
    while (n >= 64) {
      std::uint64_t w[8];
      std::memcpy(w, p, 64);
      l0 = mix(w[0] ^ l0 ^ 0xA0761D6478BD642Full, w[1] ^ 0xE7037ED1A0B428DBull);
      l1 = mix(w[2] ^ l1 ^ 0xA0761D6478BD642Full, w[3] ^ 0xE7037ED1A0B428DBull);
      l2 = mix(w[4] ^ l2 ^ 0xA0761D6478BD642Full, w[5] ^ 0xE7037ED1A0B428DBull);
      l3 = mix(w[6] ^ l3 ^ 0xA0761D6478BD642Full, w[7] ^ 0xE7037ED1A0B428DBull);
      p += 64;
      n -= 64;
    }
    h = mix(l0 ^ 0xA0761D6478BD642Full, l1 ^ 0xE7037ED1A0B428DBull) ^
        mix(l2 ^ 0x8EBC6AF09C88C6E3ull, l3 ^ 0x589965CC75374CC3ull);
  }
  while (n >= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h = mix(a ^ h ^ 0xA0761D6478BD642Full, b ^ 0xE7037ED1A0B428DBull);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0, b = 0;
  if (n > 0) std::memcpy(&a, p, std::min<std::size_t>(n, 8));
  if (n > 8) std::memcpy(&b, p + 8, n - 8);
  return mix(a ^ h ^ 0xA0761D6478BD642Full, b ^ 0x8EBC6AF09C88C6E3ull ^ n);
}

}  // namespace velm
