#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace mbtrim {

inline constexpr std::uint64_t megabit = 256 * 512;  // bytes
inline constexpr std::size_t block = 32768;

// The number of megabits in a size argument: one or more ASCII digits whose byte
// bound still fits in 64 bits. Anything else is not a size.
std::optional<std::uint64_t> parse_megabits(std::string_view arg);

enum class fault { none, read, write };

struct copy_result {
	fault where;
	std::error_code error;
};

// Copies the first size bytes of in, or all of it if shorter, to out.
copy_result copy_prefix(int in, int out, std::uint64_t size);

int run(int argc, char **argv);

}  // namespace mbtrim
