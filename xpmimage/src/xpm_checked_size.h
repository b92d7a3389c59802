// Sizes that grow with the picture: a hostile file may claim any width and
// height, so every count x size product is checked before it sizes or walks
// a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace xpmimage {

inline std::optional<std::size_t> checked_product(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1) {
  std::size_t ab = 0;
  std::size_t abc = 0;
  if (a > SIZE_MAX || b > SIZE_MAX || c > SIZE_MAX) return std::nullopt;
  if (__builtin_mul_overflow(static_cast<std::size_t>(a), static_cast<std::size_t>(b), &ab))
    return std::nullopt;
  if (__builtin_mul_overflow(ab, static_cast<std::size_t>(c), &abc)) return std::nullopt;
  return abc;
}

} // namespace xpmimage
