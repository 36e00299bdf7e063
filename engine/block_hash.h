// A fast 64-bit hash of a block of bytes, for bucketing only: the content
// comparison sorts blocks into buckets by it and compares the bytes of the
// blocks within a bucket; no two files are taken for equal by their hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velm {

std::uint64_t BlockHash(std::span<const std::byte> bytes);

}  // namespace velm
