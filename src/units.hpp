#pragma once

// The units that sizes come in: a chip's size is a power of two of them.

#include <cstdint>

namespace mbtrim {

inline constexpr std::uint64_t megabit = 256 * 512;  // bytes
inline constexpr std::uint64_t kilobit = 128;        // bytes

}  // namespace mbtrim
