// The options around the three operands: help, version, sizes in kilobits,
// padding and mirroring.

#include "harness.hpp"
#include "version.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

TEST(Options, HelpAndVersionGoToStandardOutput)
{
	sandbox box;
	for (std::string opt : {"-h", "--help"}) {
		// No file called in exists, so success shows that the operands are not opened.
		outcome r = box.run({opt, "in", "out"});
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(r.out.starts_with(usage_line())) << r.out;
		EXPECT_NE(r.out.find("--pad[=BYTE]"), std::string::npos);
		EXPECT_NE(r.out.find("--mirror"), std::string::npos);
		EXPECT_EQ(r.err, "");
	}
	for (std::string opt : {"-V", "--version"}) {
		outcome r = box.run({opt});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "mbtrim " MBTRIM_VERSION + eol());
	}
	EXPECT_EQ(box.names(), strings{});
}

TEST(Options, UnknownOptionIsAUsageErrorAndDashDashEndsThem)
{
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	box.write("-game.rom", rom);
	struct refused {
		strings args;
		std::string message;
	};
	// Without -- before it, -game.rom is read as short options, and the message names the first
	// letter, g. The value 256 is one past the largest byte.
	for (const refused &c :
	     {refused{{"--frobnicate", "-game.rom", "out", "01"}, "--frobnicate: unknown option"},
	      refused{{"-game.rom", "out", "01"}, "-g: unknown option"},
	      refused{{"--pad=256", "-game.rom", "out", "01"},
	              "--pad=256: invalid byte, want 0 to 255 in decimal or 0x hex"}}) {
		outcome r = box.run(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, usage_line());
		EXPECT_EQ(r.err, "mbtrim: " + c.message + eol());
	}
	// No refused run may have created out.
	EXPECT_EQ(box.names(), strings{"-game.rom"});

	outcome r = box.run({"--", "-game.rom", "out", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("out"), rom.substr(0, megabit)));
}

struct filled {
	strings options;
	std::size_t input;
	std::string size;
	std::size_t want;  // bytes in the output

	// GoogleTest finds this by argument-dependent lookup and shows a failing row in words instead
	// of raw bytes.
	friend void PrintTo(const filled &c, std::ostream *os)
	{
		for (const auto &o : c.options)
			*os << o << ' ';
		*os << c.input << " bytes to " << c.size;
	}
};

// What the output must hold: the input, then the fill.
std::string expected(const filled &c, const std::string &rom)
{
	// substr stops at the end of rom, so this is the whole input when it is shorter than the
	// wanted output.
	std::string want = rom.substr(0, c.want);
	if (c.options.empty())
		return want;
	// Only the first option is looked at, so a row with several would need more here.
	const std::string &o = c.options.front();
	if (o == "-m" || o == "--mirror") {
		// For 100000 bytes mirrored to one megabit, 131072 bytes, one pass adds the first 31072
		// bytes again. An input already long enough adds nothing.
		while (want.size() < c.want)
			want += rom.substr(0, c.want - want.size());
		return want;
	}
	// Spellings not matched here, -p and --pad, take the default fill of 0xff.
	char byte = o == "--pad=0x5a" ? 0x5a : o == "-p0" ? 0 : '\xff';
	// The subtraction cannot wrap, since want was cut to at most c.want above; a longer input gets
	// a fill of zero bytes.
	return want + std::string(c.want - want.size(), byte);
}

class Fill : public testing::TestWithParam<filled> {};

TEST_P(Fill, FromAFileAndFromAPipe)
{
	const filled &c = GetParam();
	std::string rom = random_bytes(c.input);
	for (bool piped : {false, true}) {
		// A new sandbox for each round, so the file round's output cannot pass for the piped
		// one's.
		sandbox box;
		box.write("game.rom", rom);
		strings args = c.options;
		args.insert(args.end(), {piped ? "-" : "game.rom", "out.rom", c.size});
		launch how;
		// The pipe must hold the whole input before the run starts. The largest row, 5 megabits,
		// is 655360 bytes and fits in the 1 MiB asked for.
		if (piped)
			how.in = filled_pipe(rom);
		outcome r = box.run(args, how);
		if (piped)
			close(how.in);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(same_bytes(box.read("out.rom"), expected(c, rom))) << (piped ? "piped" : "file");
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, Fill,
	testing::Values(
		filled{{}, 40000, "256k", 32768},            // a 27C256
		filled{{}, 5 * megabit, "4M", 4 * megabit},
		filled{{}, 3 * megabit, "04", 3 * megabit},  // shorter, as it always was
		filled{{"-p"}, 3 * megabit, "04", 4 * megabit},
		filled{{"--pad"}, 100000, "512k", 65536},
		filled{{"--pad=0x5a"}, 100000, "01", megabit},
		filled{{"-p0"}, 100000, "01", megabit},
		filled{{"--pad"}, 0, "256k", 32768},
		filled{{"-m"}, megabit, "04", 4 * megabit},
		filled{{"--mirror"}, 3 * megabit, "04", 4 * megabit},
		filled{{"--mirror"}, 100000, "01", megabit},
		filled{{"-p"}, 5 * megabit, "04", 4 * megabit},  // longer: cut as always
		filled{{"-m"}, 5 * megabit, "04", 4 * megabit}));

TEST(Fill, MirrorOfAnEmptyInputIsRefused)
{
	sandbox box;
	box.write("empty.rom", "");
	// An earlier output is planted so the test can tell a refusal that leaves it alone from one
	// that truncates it.
	box.write("out.rom", "old");
	outcome r = box.run({"--mirror", "empty.rom", "out.rom", "01"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: empty.rom: Empty, nothing to mirror" + eol());
	EXPECT_EQ(box.read("out.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"empty.rom", "out.rom"}));
}

TEST(Fill, ShortInputPaddedInPlaceIsReplaced)
{
	sandbox box;
	std::string rom = random_bytes(100000);
	box.write("game.rom", rom);
	outcome r = box.run({"--pad", "game.rom", "game.rom", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	// The fill is 131072 - 100000 = 31072 bytes. Input and output are one file, so the original
	// bytes must survive in front of it.
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom + std::string(megabit - rom.size(), '\xff')));
	// A leftover temporary would show up as a second name.
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

}  // namespace
