#include "strip.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

// parse_megabits must accept exactly the strings of one or more ASCII digits
// whose byte bound fits in 64 bits, and give their decimal value. The value is
// reckoned here a digit at a time, the slow way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view arg(reinterpret_cast<const char *>(data), size);
	constexpr std::uint64_t most = UINT64_MAX / mbtrim::megabit;

	bool digits = !arg.empty();
	bool fits = true;
	std::uint64_t value = 0;
	for (char c : arg) {
		if (c < '0' || c > '9') {
			digits = false;
			break;
		}
		unsigned d = static_cast<unsigned>(c - '0');
		if (value > (most - d) / 10)
			fits = false;
		else
			value = value * 10 + d;
	}

	std::optional<std::uint64_t> got = mbtrim::parse_megabits(arg);
	if (digits && fits ? got != value : got.has_value())
		std::abort();
	return 0;
}
