#include "strip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct size_case {
	std::string arg;
	std::optional<std::uint64_t> megabits;

	friend void PrintTo(const size_case &c, std::ostream *os) { *os << '"' << c.arg << '"'; }
};

class ParseMegabits : public testing::TestWithParam<size_case> {};

TEST_P(ParseMegabits, AcceptsOnlyDecimalDigitsThatFit)
{
	EXPECT_EQ(mbtrim::parse_megabits(GetParam().arg), GetParam().megabits);
}

// The largest count whose byte bound fits in 64 bits.
constexpr std::uint64_t most = UINT64_MAX / 131072;

INSTANTIATE_TEST_SUITE_P(
	Table, ParseMegabits,
	testing::Values(size_case{"04", 4}, size_case{"4", 4}, size_case{"32", 32},
	                size_case{"100", 100}, size_case{"0004", 4}, size_case{"0", 0},
	                size_case{"00", 0}, size_case{std::to_string(most), most},
	                size_case{"000" + std::to_string(most), most},
	                size_case{std::to_string(most + 1), std::nullopt},
	                size_case{"18446744073709551616", std::nullopt},
	                size_case{"99999999999999999999999999", std::nullopt},
	                size_case{"", std::nullopt}, size_case{"-1", std::nullopt},
	                size_case{"+1", std::nullopt}, size_case{" 4", std::nullopt},
	                size_case{"4 ", std::nullopt}, size_case{"4x", std::nullopt},
	                size_case{"0x10", std::nullopt}, size_case{"1.5", std::nullopt},
	                size_case{"1e3", std::nullopt}, size_case{"\xd9\xa3", std::nullopt},
	                size_case{std::string("4\0" "0", 3), std::nullopt}));

}  // namespace
