#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mbtrim {

inline constexpr std::uint64_t megabit = 256 * 512;  // bytes
inline constexpr std::uint64_t kilobit = 128;        // bytes

// What the command line asks for.
struct request {
	enum class action { cut, help, version, usage };
	enum class fill { none, pad, mirror };

	action what = action::cut;
	std::string bad;  // with usage: the argument at fault
	std::string why;  // and what is wrong with it, empty when operands are missing
	const char *input = nullptr;
	const char *output = nullptr;  // also given with usage when it was on the line
	std::uint64_t size = 0;        // bytes
	fill shorter = fill::none;     // what to do when the input ends before size
	unsigned char pad = 0xff;
};

request parse_args(int argc, char **argv);

// Bytes in a size argument: decimal digits, meaning megabits, or digits with
// M or K for megabits or kilobits. The bound must fit in 64 bits.
std::optional<std::uint64_t> parse_size(std::string_view arg);

// A byte value, 0 to 255, in decimal or 0x hex.
std::optional<unsigned char> parse_byte(std::string_view arg);

std::string usage_text();
std::string help_text();
std::string version_text();

enum class fault { none, read, write };

struct copy_result {
	fault where = fault::none;
	std::error_code error;
	std::uint64_t copied = 0;
};

// Copies the first size bytes of in, or all of it if shorter, to out.
copy_result copy_prefix(int in, int out, std::uint64_t size);

// Writes count bytes of value to out.
copy_result fill(int out, std::uint64_t count, unsigned char value);

// Writes count bytes to out, repeating the period bytes of from that start at
// offset start. from is read by offset, so it may be the output itself.
copy_result repeat(int from, std::uint64_t start, std::uint64_t period, int out,
                   std::uint64_t count);

// The command's own reasons for a failure, beside the system's.
enum class reason { moved = 1, nothing_to_repeat, cannot_reread };
std::error_code make_error_code(reason r);

int run(int argc, char **argv);

}  // namespace mbtrim
