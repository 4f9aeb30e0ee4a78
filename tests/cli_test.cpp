// The command line: the parsers, and what a user sees of them.

#include "cli.hpp"
#include "harness.hpp"
#include "options.hpp"
#include "version.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {


// One row of the size table: an argument as typed, and the byte count parse_size should return for
// it. An empty optional means the argument must be refused, which keeps a refusal apart from a
// valid size of 0.
struct size_case {
	std::string arg;
	std::optional<std::uint64_t> bytes;

	// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The quotes
	// make an empty argument, or one with a space at either end, visible in a failure.
	friend void PrintTo(const size_case &c, std::ostream *os) { *os << '"' << c.arg << '"'; }
};

class ParseSize : public testing::TestWithParam<size_case> {};

TEST_P(ParseSize, AcceptsOnlyDigitsWithAnOptionalUnitThatFit)
{
	// Comparing the optionals checks acceptance and value in one step: "0" must give an optional
	// that holds 0, while "" must give an empty one.
	EXPECT_EQ(mbtrim::parse_size(GetParam().arg), GetParam().bytes);
}

// The largest counts whose byte bound fits in 64 bits.
constexpr std::uint64_t most = UINT64_MAX / megabit;
// A kilobit is 128 bytes, so this is 2^57 - 1. One more would need 2^57 * 128 = 2^64 bytes, one
// past what 64 bits hold.
constexpr std::uint64_t most_k = UINT64_MAX / 128;

// Plain digits and M count megabits of 131072 bytes, and K counts kilobits of 128, so "256k" is
// 256 * 128 = 32768. The rows at most and most + 1 sit on either side of the overflow limit, and
// leading zeros must not move it. The row with an embedded NUL passes its length, 3, or the string
// would end at "4" and be a valid size; its literal is split so that the 0 after \0 is not read as
// part of the octal escape. Labels come from the argument alone and GoogleTest needs distinct test
// names, so no argument may appear twice.
INSTANTIATE_TEST_SUITE_P(
	Table, ParseSize,
	testing::Values(size_case{"04", 4 * megabit}, size_case{"4", 4 * megabit}, size_case{"32", 32 * megabit},
	                size_case{"100", 100 * megabit}, size_case{"0004", 4 * megabit}, size_case{"0", 0},
	                size_case{"00", 0}, size_case{std::to_string(most), most * megabit},
	                size_case{"000" + std::to_string(most), most * megabit},
	                size_case{std::to_string(most + 1), std::nullopt},
	                size_case{"4M", 4 * megabit}, size_case{"4m", 4 * megabit},
	                size_case{"256k", 32768}, size_case{"512K", 65536}, size_case{"0k", 0},
	                size_case{std::to_string(most_k) + "k", most_k * 128},
	                size_case{std::to_string(most_k + 1) + "K", std::nullopt},
	                size_case{std::to_string(most + 1) + "M", std::nullopt},
	                size_case{"18446744073709551616", std::nullopt},
	                size_case{"99999999999999999999999999", std::nullopt},
	                size_case{"", std::nullopt}, size_case{"-1", std::nullopt},
	                size_case{"+1", std::nullopt}, size_case{" 4", std::nullopt},
	                size_case{"4 ", std::nullopt}, size_case{"4x", std::nullopt},
	                size_case{"1.5", std::nullopt},
	                // 0x and hex digits count bytes.
	                size_case{"0x10", 16}, size_case{"0X200", 512}, size_case{"0x80000", 512 * 1024},
	                size_case{"0xffffffffffffffff", UINT64_MAX}, size_case{"0x", std::nullopt},
	                size_case{"0xg", std::nullopt}, size_case{"0x-1", std::nullopt},
	                size_case{"0x+1", std::nullopt}, size_case{"0x10K", std::nullopt},
	                size_case{"0x10000000000000000", std::nullopt},
	                size_case{"1e3", std::nullopt}, size_case{"\xd9\xa3", std::nullopt},
	                size_case{std::string("4\0" "0", 3), std::nullopt},
	                size_case{"4MB", std::nullopt}, size_case{"k", std::nullopt},
	                size_case{"M", std::nullopt}, size_case{"1.5M", std::nullopt},
	                size_case{"4 k", std::nullopt}, size_case{"4kk", std::nullopt},
	                size_case{"4Mk", std::nullopt}, size_case{"-4k", std::nullopt},
	                size_case{"4G", std::nullopt}, size_case{"9", 9 * megabit},
	                size_case{"96", 96 * megabit}),
	[](const auto &row) { return spelled_label(row.param.arg); });

// A size in a message as a user would type it, which reads back as the
// same bytes.
TEST(SizeAsTyped, ReadsBackAsTheSameBytes)
{
	// The rows go from the coarsest unit to the finest: whole megabits are bare digits, other
	// multiples of 128 bytes take K, and the rest are hex bytes. So megabit + 128 is 131200 bytes,
	// or 1025 * 128, and is typed "1025K", while 0x1f4 is 500, no multiple of 128, and stays hex
	// with upper-case digits.
	const struct {
		std::uint64_t bytes;
		const char *typed;
	} cases[] = {{8 * megabit, "8"}, {0, "0"}, {megabit / 2, "512K"}, {128, "1K"},
	             {0x1f4, "0x1F4"}, {4, "0x4"}, {megabit + 128, "1025K"}};
	for (const auto &c : cases) {
		EXPECT_EQ(mbtrim::size_as_typed(c.bytes), c.typed);
		// The way back matters because the units differ: a bare "4" would read as four megabits,
		// so four bytes have to be typed "0x4".
		EXPECT_EQ(mbtrim::parse_size(c.typed), c.bytes) << c.typed;
	}
}

// What a line asks for, of the kinds the table has.
enum class act { cut, help, version, usage, other };

// Reduces a request to its kind, so that a table row can state the expected outcome without
// building a whole request.
act kind_of(const mbtrim::request &r)
{
	if (std::holds_alternative<mbtrim::cut_request>(r))
		return act::cut;
	if (std::holds_alternative<mbtrim::help_request>(r))
		return act::help;
	if (std::holds_alternative<mbtrim::version_request>(r))
		return act::version;
	if (std::holds_alternative<mbtrim::usage_request>(r))
		return act::usage;
	// No row expects this value, so a request of a kind not tested above fails the comparison
	// instead of passing for one of the others.
	return act::other;
}

// One row of the argument table. The fields from fill_with on are compared only when the parser
// returns a cut, so rows for help, version and usage leave them at their defaults.
struct args_case {
	std::vector<std::string> args;
	act what;
	// Empty when the usage error names no argument, as when operands are simply missing.
	std::string bad;  // the argument named at fault
	mbtrim::fill fill_with = mbtrim::fill::none;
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
	// argv needs pointers to writable characters, which the const parameter cannot give. The copy
	// lives to the end of the test, so anything in the request that still points into argv stays
	// valid while it is checked.
	std::vector<std::string> copy = c.args;
	std::vector<char *> argv{const_cast<char *>("mbtrim")};
	// Taken by reference, since the pointers must lead into copy itself and not into a loop
	// variable that dies after each pass. From here on copy must not be resized or changed.
	for (auto &a : copy)
		argv.push_back(a.data());
	// Ends argv with a null pointer, as main receives it. The null is not counted in argc: for in,
	// out and 04 the vector holds five entries and argc is 4.
	argv.push_back(nullptr);

	mbtrim::request r = mbtrim::parse_args(static_cast<int>(argv.size() - 1), argv.data());
	EXPECT_EQ(kind_of(r), c.what);
	if (const auto *u = std::get_if<mbtrim::usage_request>(&r)) {
		// A missing name and an empty one compare alike here, so a row with an empty bad accepts
		// either.
		EXPECT_EQ(u->bad.value_or(""), c.bad);
	}
	const auto *cut = std::get_if<mbtrim::cut_request>(&r);
	// A wrong kind has already been reported above, so returning here loses nothing and keeps the
	// checks below from using a null pointer.
	if (!cut)
		return;
	EXPECT_EQ(cut->how.fill_with, c.fill_with);
	EXPECT_EQ(cut->how.pad, c.pad);
	EXPECT_EQ(std::string(cut->input), c.input);
	EXPECT_EQ(cut->how.size, c.size);
}

using fill = mbtrim::fill;

// Several rows turn on what counts as an operand. In "in out 04 --pad x" the x is no value for
// --pad, which takes one only when attached, so the pad byte stays 0xff and x is an ignored fourth
// operand. After --, a trailing -m is such an operand too, and the fill stays none. Of two fill
// options the last wins: -p -m mirrors, and -m -p0 pads with 0. In a cluster such as -mx just the
// unknown letter is named, as -x. A detached 0 after -p is blamed on -p when the operands then
// fail to make a cut, but is the input when they do.
INSTANTIATE_TEST_SUITE_P(
	Table, ParseArgs,
	testing::Values(
		args_case{{"in", "out", "04"}, act::cut, "", fill::none, 0xff, "in", 4 * megabit},
		args_case{{"in", "out", "04", "--pad", "x"}, act::cut, "", fill::pad, 0xff, "in", 4 * megabit},
		args_case{{"in", "out", "04", "x", "-m"}, act::cut, "", fill::mirror, 0xff, "in", 4 * megabit},
		args_case{{"in", "--", "out", "04", "-m"}, act::cut, "", fill::none, 0xff, "in", 4 * megabit},
		args_case{{"--", "in", "out", "256k"}, act::cut, "", fill::none, 0xff, "in", 32768},
		args_case{{"--", "-p", "out", "1"}, act::cut, "", fill::none, 0xff, "-p", megabit},
		args_case{{"-", "out", "1"}, act::cut, "", fill::none, 0xff, "-", megabit},
		args_case{{"-p", "in", "out", "4"}, act::cut, "", fill::pad, 0xff, "in", 4 * megabit},
		args_case{{"--pad", "in", "out", "4"}, act::cut, "", fill::pad, 0xff, "in", 4 * megabit},
		args_case{{"--pad=0", "in", "out", "4"}, act::cut, "", fill::pad, 0, "in", 4 * megabit},
		args_case{{"--pad=0x5A", "in", "out", "4"}, act::cut, "", fill::pad, 0x5a, "in", 4 * megabit},
		args_case{{"-p255", "in", "out", "4"}, act::cut, "", fill::pad, 255, "in", 4 * megabit},
		args_case{{"-m", "in", "out", "4M"}, act::cut, "", fill::mirror, 0xff, "in", 4 * megabit},
		args_case{{"--mirror", "--", "in", "out", "4"}, act::cut, "", fill::mirror, 0xff, "in",
		          4 * megabit},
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
		args_case{{"-pzz", "in", "out", "4"}, act::usage, "-pzz"},
		args_case{{"--pad=0XFF", "in", "out", "4"}, act::cut, "", fill::pad, 0xff, "in", 4 * megabit},
		args_case{{"-p", "-m", "in", "out", "4"}, act::cut, "", fill::mirror, 0xff, "in", 4 * megabit},
		args_case{{"-m", "-p0", "in", "out", "4"}, act::cut, "", fill::pad, 0, "in", 4 * megabit},
		args_case{{"--version=1"}, act::usage, "--version"},
		args_case{{"-p", "0", "in", "out", "4"}, act::usage, "-p"},
		args_case{{"--pad", "0", "in", "out"}, act::usage, "--pad"},
		args_case{{"-p", "0", "in"}, act::usage, "-p"},
		// A file named 0 is still a file.
		args_case{{"-p", "0", "out", "4"}, act::cut, "", fill::pad, 0xff, "0", 4 * megabit}),
	row_name{});

using strings = std::vector<std::string>;

// Shared by the usage errors and the write-error table below, which both end a message with this
// line.
std::string try_help()
{
	return "Try 'mbtrim --help' for more information." + eol();
}

// A usage error as the user sees it: exit 2, the usage line on standard
// output, and on standard error the reason and the way to the help.
void expect_usage_error(const outcome &r, const std::string &reason)
{
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, usage_line());
	// The whole of standard error is compared, so an additional warning fails as well. The reason
	// is passed without the program name or a line ending.
	EXPECT_EQ(r.err, "mbtrim: " + reason + eol() + try_help());
}

TEST(Usage, FewerThanThreeArgumentsPrintUsageAndTouchNothing)
{
	// Zero, one and two operands, each in a fresh sandbox so that a file left by one run cannot
	// hide in the next.
	for (const strings &args : {strings{}, strings{"game.rom"}, strings{"game.rom", "cut.rom"}}) {
		sandbox box;
		box.write("game.rom", "rom");
		SCOPED_TRACE(testing::PrintToString(args));
		expect_usage_error(box.run(args), "missing operand");
		// The full list of names is compared, so a stray output or temporary file would show up
		// too.
		EXPECT_EQ(box.names(), strings{"game.rom"});
	}
}

TEST(Usage, InvalidSizeIsNamedAndNoFileIsTouched)
{
	// Arguments of the wrong form get this reason; those of the right form whose byte count
	// overflows get the one below it.
	const std::string invalid = "invalid size, want megabits in decimal digits, or digits with M "
	                            "(megabits) or K (kilobits), or 0x and hex digits (bytes), or auto, "
	                            "data or dat";
	const std::string large = "size too large: its byte count must fit in 64 bits";
	struct sized {
		std::string size, why;
	};
	// The two long decimal sizes with the reason large just past the limit are 2^47 megabits of
	// 2^17 bytes and 2^57 kilobits of 2^7 bytes. Both come to exactly 2^64, the first count that
	// does not fit.
	for (const sized &c : {sized{"", invalid}, sized{"+4", invalid}, sized{" 4", invalid},
	                       sized{"4 ", invalid}, sized{"4x", invalid}, sized{"x4", invalid},
	                       sized{"1.5", invalid}, sized{"0xg", invalid}, sized{"\xd9\xa3", invalid},
	                       sized{"0x10000000000000000", large},
	                       sized{"140737488355328", large}, sized{"99999999999999999999999", large},
	                       sized{"144115188075855872K", large}}) {
		const std::string &size = c.size;
		sandbox box;
		box.write("game.rom", random_bytes(megabit));
		// An output that already exists shows whether the size is checked before the file is
		// opened for writing: truncating it would lose "old".
		box.write("cut.rom", "old");
		SCOPED_TRACE(size);
		// An empty size is shown as '' in the message, since nothing would be left to see before
		// the colon otherwise.
		expect_usage_error(box.run({"game.rom", "cut.rom", size}),
		                   (size.empty() ? "''" : size) + ": " + c.why);
		EXPECT_EQ(box.read("cut.rom"), "old");
		// The inner parentheses are needed because the preprocessor does not group by braces: the
		// comma between the names would split the macro's arguments.
		EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"}));
	}
}

// Options may follow the operands, as in GNU tools, but not after -- or
// where POSIXLY_CORRECT asks for them first; what follows the third operand
// of a cut is ignored.
TEST(Options, MayFollowTheOperands)
{
	sandbox box;
	// Half of the size asked for below, so 65536 bytes are left to fill and the output shows
	// whether --pad=0 took effect.
	std::string rom = random_bytes(megabit / 2);
	box.write("game.rom", rom);
	outcome r = box.run({"game.rom", "out.rom", "1", "--pad=0", "extra"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("out.rom"), rom + std::string(megabit / 2, '\0')));

	// Option parsing now stops at game.rom, so --pad=0 becomes a fourth operand and is ignored.
	// The output is the bare 65536 bytes, with no fill.
	r = box.run({"game.rom", "posix.rom", "1", "--pad=0"}, {.env = {"POSIXLY_CORRECT=1"}});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("posix.rom"), rom));

	r = box.run({"-i", "game.rom", "--json"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out.starts_with("{\"file\":\"game.rom\"")) << r.out;
}

// With --info, standard output carries only the reports, so a usage error
// leaves it empty for whatever reads them.
TEST(Usage, JsonAndDatAreOnlyForInfo)
{
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	expect_usage_error(box.run({"--json", "game.rom", "out.rom", "01"}), "--json: only with --info");
	// x.dat does not exist in the sandbox, yet the message is about the option, so the combination
	// must be refused before the DAT is opened.
	expect_usage_error(box.run({"--dat=x.dat", "game.rom", "out.rom", "01"}),
	                   "--dat: only with --info, or with the size dat");
	expect_usage_error(box.run({"game.rom", "out.rom", "dat"}),
	                   "dat: the size dat takes --dat=FILE, a DAT to find the cut in");
	// The first row fails because its size is 01 and not dat. The second has the size dat and a
	// DAT, but asks for a split, which is refused as well.
	for (strings args : {strings{"--fit-names", "game.rom", "out.rom", "01"},
	                     strings{"--fit-names", "--split", "--dat=x.dat", "game.rom", "a", "b", "dat"}})
		expect_usage_error(box.run(args),
		                   "--fit-names: only with the size dat of a cut, which a DAT names");
	expect_usage_error(box.run({"--fit-names", "-i", "game.rom"}), "--fit-names: not with --info");
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

TEST(Usage, InfoKeepsStandardOutputForItsData)
{
	sandbox box;
	// The misspelled option comes both after and before -i. In the second order the error is met
	// first, and standard output must still stay empty because of the -i that follows.
	for (strings args : {strings{"-i", "--jsno", "f"}, strings{"--jsno", "-i", "f"}, strings{"-i"},
	                     strings{"--json", "-i", "--pad=300", "f"}}) {
		SCOPED_TRACE(testing::Message() << "args: " << testing::PrintToString(args));
		outcome r = box.run(args);
		EXPECT_EQ(r.status, 2) << args[0];
		EXPECT_EQ(r.out, "") << args[0];
		EXPECT_NE(r.err, "");
	}
}

TEST(Usage, MistakesAreExplained)
{
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	// Without -- this name reads as a cluster of short options starting with -g, which is the
	// option the message names.
	box.write("-game.rom", rom);
	// Makes the detached 0 of "-p 0" a real file, so the advice to attach the value must come even
	// when the 0 could be an input.
	box.write("0", "a file named 0");
	struct refused {
		strings args;
		std::string message;
	};
	const std::string dashes = "unknown option (put -- before a file name that starts with -)";
	// No game.rom exists here and no row complains of that, so the arguments must be judged before
	// files are opened. Some rows expect a hint drawn from the other operands: with 04 first, the
	// last operand fails as a size and the message gives the right order; with 8 after a failed
	// third operand, it points to --split. An offset given with -k is still reported in its long
	// form, --skip=.
	for (const refused &c :
	     {refused{{"--frobnicate", "-game.rom", "out", "01"}, "--frobnicate: " + dashes},
	      refused{{"-game.rom", "out", "01"}, "-g: " + dashes},
	      refused{{"--pad=256", "-game.rom", "out", "01"},
	              "--pad=256: invalid byte, want 0 to 255 in decimal or 0x hex"},
	      refused{{"--version=1"}, "--version: takes no value"},
	      refused{{"-p", "0", "game.rom", "out", "01"}, "-p: takes its value attached: -p0"},
	      refused{{"--pad", "0x00", "game.rom", "out"}, "--pad: takes its value attached: --pad=0x00"},
	      // Options may follow the operands, so a negative size is one.
	      refused{{"game.rom", "out", "-1"}, "-1: " + dashes},
	      refused{{"04", "out", "game.rom"},
	              "game.rom: invalid size, want megabits in decimal digits, or digits with M "
	              "(megabits) or K (kilobits), or 0x and hex digits (bytes), or auto, data or dat "
	              "(the size comes last: mbtrim INPUT OUTPUT SIZE)"},
	      refused{{"--skip=12x", "game.rom", "out", "01"},
	              "--skip=12x: invalid offset, want megabits in decimal digits, or digits with M or "
	              "K, or 0x and hex digits (bytes), or header"},
	      refused{{"-k", "0x10000000000000000", "game.rom", "out", "01"},
	              "--skip=0x10000000000000000: offset too large: it must fit in 64 bits"},
	      refused{{"game.rom", "out", "01", "--skip"}, "--skip: needs a value"},
	      refused{{"game.rom", "out", "01", "-k"}, "-k: needs a value"},
	      refused{{"game.rom", "lo.bin", "hi.bin", "8"},
	              "hi.bin: invalid size, want megabits in decimal digits, or digits with M "
	              "(megabits) or K (kilobits), or 0x and hex digits (bytes), or auto, data or dat "
	              "(for a chip set: mbtrim --split INPUT OUTPUT... SIZE)"},
	      refused{{"-i", "--swap", "0"}, "--swap: not with --info"},
	      refused{{"--join", "--skip=header", "a", "b", "out", "1"},
	              "--skip: not with --join: each INPUT is read from its start"},
	      refused{{"--join", "a.bin", "out.bin", "1"},
	              "missing operand: a join takes two or more INPUTs, OUTPUT and SIZE"}}) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		expect_usage_error(box.run(c.args), c.message);
	}
	EXPECT_EQ(box.names(), (strings{"-game.rom", "0"}));

	// The same name is accepted after --, which proves the advice in the messages. The input is
	// two megabits, so the cut keeps its first 131072 bytes.
	outcome r = box.run({"--", "-game.rom", "out", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("out"), rom.substr(0, megabit)));
}

// With an operand left out, any operand that may be the output could be
// standard output, so the usage line is kept off it.
TEST(Usage, OutputThatMayBeStandardOutputGetsNoUsage)
{
	sandbox box;
	// In each row the - may be the output once the missing operand is imagined in some place: in
	// "- 04" the input may be what was left out, and in a split ending in - the size may be.
	for (const strings &args :
	     {strings{"game.rom", "-"}, strings{"-", "04"}, strings{"--split", "game.rom", "a.bin", "-"},
	      strings{"--split", "game.rom", "-", "0x100"}, strings{"--join", "a.bin", "b.bin", "-"},
	      strings{"--join", "a.bin", "-", "0x100"}}) {
		SCOPED_TRACE(testing::PrintToString(args));
		outcome r = box.run(args);
		EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
		EXPECT_EQ(r.out, "") << testing::PrintToString(args);
		// Just the start is compared, because the message goes on differently by mode: a join adds
		// which operands it takes.
		EXPECT_TRUE(r.err.starts_with("mbtrim: missing operand")) << r.err;
	}
	EXPECT_EQ(box.names(), strings{});
}

TEST(Options, HelpAndVersionGoToStandardOutput)
{
	sandbox box;
	for (std::string opt : {"-h", "--help"}) {
		SCOPED_TRACE(testing::Message() << "opt: " << testing::PrintToString(opt));
		// The operands name no existing files and make no complete cut, yet help must win with
		// status 0.
		outcome r = box.run({opt, "in", "out"});
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(r.out.starts_with("Usage: mbtrim [OPTION]... INPUT OUTPUT SIZE" + eol())) << r.out;
		// The two spaces after -- tie that part to the entry for -- itself, which a long option
		// such as --pad would otherwise satisfy.
		for (std::string part : {"--pad[=BYTE]", "--mirror", "--version", "--  ", "Exit status",
		                         "Examples:"})
			EXPECT_NE(r.out.find(part), std::string::npos) << part;
		EXPECT_EQ(r.err, "");
	}
	for (std::string opt : {"-V", "--version"}) {
		outcome r = box.run({opt});
		EXPECT_EQ(r.status, 0);
		// The version is joined to the text by literal concatenation, so MBTRIM_VERSION must be a
		// string literal.
		EXPECT_EQ(r.out, "mbtrim " MBTRIM_VERSION + eol());
	}
	EXPECT_EQ(box.names(), strings{});
}

// The help's synopsis and limits are the command's: --info reads records
// too, and an S-record holds fewer data bytes than an Intel HEX record.
TEST(Options, HelpSaysWhatTheCommandTakes)
{
	// Taken from the function and not from a run of the program, so line ends are plain \n here
	// and not eol().
	const std::string help = mbtrim::help_text();
	EXPECT_NE(help.find("\n   or: mbtrim -i [--json] [--sums] [--dat=DAT]... [--from=FORMAT]\n"
	                    "              [--skip=OFFSET] FILE...\n"),
	          std::string::npos)
	    << help;
	// The highest 32-bit address needs the S-record form with four address bytes, which leaves the
	// least room for data. Asking the code for the limit makes this test fail if the help and the
	// encoder drift apart.
	const std::string srec = std::to_string(mbtrim::srec_most_per_record(0xffffffff));
	EXPECT_NE(help.find("N data bytes a record: 1 to 255 for Intel\n                    HEX (16 "
	                    "if not given), 1 to " + srec + " for S-record (32)\n"),
	          std::string::npos)
	    << help;
}

TEST(Options, SlashQuestionMarkIsHelpOnWindows)
{
	// Elsewhere /? is an ordinary path, and so an operand.
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build";
	sandbox box;
	outcome r = box.run({"/?"});
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out.starts_with("Usage: mbtrim ")) << r.out;
}

// Text that cannot reach standard output is a failure, as it is for head.
TEST(StandardOutput, TextThatCannotBeWrittenIsAFailure)
{
	struct texted {
		strings args;
		int status;
		std::string err;  // before the write error
	};
	// A failed write turns the success of help, version and --info into status 1, but a usage
	// error keeps its 2. The err field holds what must come before the write error, so the first
	// cause is still reported.
	for (const texted &c :
	     {texted{{"--help"}, 1, ""}, texted{{"--version"}, 1, ""},
	      texted{{"game.rom"}, 2, "mbtrim: missing operand\n" + try_help()},
	      texted{{"missing.rom", "cut.rom", "01"}, 1,
	             "mbtrim: missing.rom: No such file or directory\n"},
	      texted{{"-i", "game.rom"}, 1, ""}, texted{{"-i", "--json", "game.rom"}, 1, ""}}) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		sandbox box;
		box.write("game.rom", "rom");
		// Linux's /dev/full accepts an open for writing and fails each write with ENOSPC, which
		// stands for a full disk without filling one.
		int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
		// Ends the test at once where the device cannot be opened, since a run without it would
		// prove nothing.
		ASSERT_GE(full, 0);
		outcome r = box.run(c.args, {.out = full});
		// Closed before the checks and once per row, so the loop does not gather open descriptors.
		close(full);
		EXPECT_EQ(r.status, c.status) << c.args[0];
		// The exact match also requires that the write error is reported once and last.
		EXPECT_EQ(r.err, c.err + "mbtrim: write error: No space left on device\n");
	}
}

}  // namespace
