/*
 * Checks, row by row, how the text of a size and a whole command line are parsed, by calling the
 * two parsers directly. One table hands each text to parse_size and compares the optional byte
 * count that comes back. The other builds an argv as main would get it, passes it to parse_args
 * and compares the fields of the returned request. Sizes are expected in bytes in both tables.
 * Rows share no state, so one can be added or dropped without touching the others.
 */
#include "strip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// In bytes: 1048576 bits / 8. A count without a unit is in these, so "04" must give 4 * 131072 =
// 524288.
constexpr std::uint64_t Mbit = 131072;

struct size_case {
	std::string arg;
	// Empty means the text must be refused, which is not the same as a size of zero: "0" expects
	// 0, "" expects nullopt.
	std::optional<std::uint64_t> bytes;

	friend void PrintTo(const size_case &c, std::ostream *os) { *os << '"' << c.arg << '"'; }
};

class ParseSize : public testing::TestWithParam<size_case> {};

TEST_P(ParseSize, AcceptsOnlyDigitsWithAnOptionalUnitThatFit)
{
	EXPECT_EQ(mbtrim::parse_size(GetParam().arg), GetParam().bytes);
}

// The largest counts whose byte bound fits in 64 bits.
constexpr std::uint64_t most = UINT64_MAX / Mbit;
// A k is 1024 bits, or 128 bytes. The division rounds down to 2^57 - 1, so one more would be 2^64
// bytes exactly, which wraps to 0 in 64 bits.
constexpr std::uint64_t most_k = UINT64_MAX / 128;

// Zeros in front of the largest count must not make it overflow. The text with a NUL inside is
// given its length, 3, as otherwise the string would end at "4" and be a valid size.
INSTANTIATE_TEST_SUITE_P(
	Table, ParseSize,
	testing::Values(size_case{"04", 4 * Mbit}, size_case{"4", 4 * Mbit}, size_case{"32", 32 * Mbit},
	                size_case{"100", 100 * Mbit}, size_case{"0004", 4 * Mbit}, size_case{"0", 0},
	                size_case{"00", 0}, size_case{std::to_string(most), most * Mbit},
	                size_case{"000" + std::to_string(most), most * Mbit},
	                size_case{std::to_string(most + 1), std::nullopt},
	                size_case{"4M", 4 * Mbit}, size_case{"4m", 4 * Mbit},
	                size_case{"256k", 32768}, size_case{"512K", 65536}, size_case{"0k", 0},
	                size_case{std::to_string(most_k) + "k", most_k * 128},
	                size_case{std::to_string(most_k + 1) + "K", std::nullopt},
	                size_case{std::to_string(most + 1) + "M", std::nullopt},
	                size_case{"18446744073709551616", std::nullopt},
	                size_case{"99999999999999999999999999", std::nullopt},
	                size_case{"", std::nullopt}, size_case{"-1", std::nullopt},
	                size_case{"+1", std::nullopt}, size_case{" 4", std::nullopt},
	                size_case{"4 ", std::nullopt}, size_case{"4x", std::nullopt},
	                size_case{"0x10", std::nullopt}, size_case{"1.5", std::nullopt},
	                size_case{"1e3", std::nullopt}, size_case{"\xd9\xa3", std::nullopt},
	                size_case{std::string("4\0" "0", 3), std::nullopt},
	                size_case{"4MB", std::nullopt}, size_case{"k", std::nullopt},
	                size_case{"M", std::nullopt}, size_case{"1.5M", std::nullopt},
	                size_case{"4 k", std::nullopt}, size_case{"4kk", std::nullopt},
	                size_case{"4Mk", std::nullopt}, size_case{"-4k", std::nullopt},
	                size_case{"4G", std::nullopt}));

struct args_case {
	std::vector<std::string> args;
	mbtrim::request::action what;
	std::string bad;  // the argument named at fault
	// From here on the fields are compared only for a cut, so rows for other actions stop at bad.
	mbtrim::request::fill shorter = mbtrim::request::fill::none;
	unsigned char pad = 0xff;
	std::string input = "";  // the operands taken, for a cut
	std::uint64_t size = 0;

	friend void PrintTo(const args_case &c, std::ostream *os)
	{
		for (const auto &a : c.args)
			*os << '"' << a << "\" ";
	}
};

class ParseArgs : public testing::TestWithParam<args_case> {};

TEST_P(ParseArgs, TurnsTheCommandLineIntoARequest)
{
	const args_case &c = GetParam();
	// The parameter is const and argv needs writable characters. The pointers go into these
	// strings, so copy must not change while argv is in use.
	std::vector<std::string> copy = c.args;
	std::vector<char *> argv{const_cast<char *>("mbtrim")};
	for (auto &a : copy)
		argv.push_back(a.data());
	// The closing null is left out of the count passed below: three arguments make five entries
	// and an argc of 4.
	argv.push_back(nullptr);

	mbtrim::request r = mbtrim::parse_args(static_cast<int>(argv.size() - 1), argv.data());
	EXPECT_EQ(r.what, c.what);
	EXPECT_EQ(r.bad, c.bad);
	if (c.what != mbtrim::request::action::cut)
		return;
	EXPECT_EQ(r.shorter, c.shorter);
	EXPECT_EQ(r.pad, c.pad);
	EXPECT_EQ(std::string(r.input), c.input);
	EXPECT_EQ(r.size, c.size);
}

using act = mbtrim::request::action;
using fill = mbtrim::request::fill;

// Options end at the first operand, so a later "--pad" changes nothing, or at "--", after which
// "-p" is an input name. A refused letter is named alone, "-x" out of "-mx", but a bad pad value
// is named with its whole argument.
INSTANTIATE_TEST_SUITE_P(
	Table, ParseArgs,
	testing::Values(
		args_case{{"in", "out", "04"}, act::cut, "", fill::none, 0xff, "in", 4 * Mbit},
		args_case{{"in", "out", "04", "--pad", "x"}, act::cut, "", fill::none, 0xff, "in", 4 * Mbit},
		args_case{{"--", "in", "out", "256k"}, act::cut, "", fill::none, 0xff, "in", 32768},
		args_case{{"--", "-p", "out", "1"}, act::cut, "", fill::none, 0xff, "-p", Mbit},
		args_case{{"-", "out", "1"}, act::cut, "", fill::none, 0xff, "-", Mbit},
		args_case{{"-p", "in", "out", "4"}, act::cut, "", fill::pad, 0xff, "in", 4 * Mbit},
		args_case{{"--pad", "in", "out", "4"}, act::cut, "", fill::pad, 0xff, "in", 4 * Mbit},
		args_case{{"--pad=0", "in", "out", "4"}, act::cut, "", fill::pad, 0, "in", 4 * Mbit},
		args_case{{"--pad=0x5A", "in", "out", "4"}, act::cut, "", fill::pad, 0x5a, "in", 4 * Mbit},
		args_case{{"-p255", "in", "out", "4"}, act::cut, "", fill::pad, 255, "in", 4 * Mbit},
		args_case{{"-m", "in", "out", "4M"}, act::cut, "", fill::mirror, 0xff, "in", 4 * Mbit},
		args_case{{"--mirror", "--", "in", "out", "4"}, act::cut, "", fill::mirror, 0xff, "in",
		          4 * Mbit},
		args_case{{"-h"}, act::help, ""}, args_case{{"--help", "a", "b"}, act::help, ""},
		args_case{{"-V"}, act::version, ""}, args_case{{"--version"}, act::version, ""},
		args_case{{}, act::usage, ""}, args_case{{"in", "out"}, act::usage, ""},
		args_case{{"-m", "in", "out"}, act::usage, ""},
		args_case{{"--", "in", "out", "04x"}, act::usage, "04x"},
		args_case{{"-x", "in", "out", "4"}, act::usage, "-x"},
		args_case{{"-mx", "in", "out", "4"}, act::usage, "-x"},
		args_case{{"--frob", "in", "out", "4"}, act::usage, "--frob"},
		args_case{{"--mirror=2", "in", "out", "4"}, act::usage, "--mirror"},
		args_case{{"--pad=256", "in", "out", "4"}, act::usage, "--pad=256"},
		args_case{{"--pad=-1", "in", "out", "4"}, act::usage, "--pad=-1"},
		args_case{{"--pad=0x", "in", "out", "4"}, act::usage, "--pad=0x"},
		args_case{{"-pzz", "in", "out", "4"}, act::usage, "-pzz"}));

}  // namespace
