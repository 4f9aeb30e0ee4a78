// Chip sets: an image split into chips, by address or by byte lane, swapped
// or not, and chips joined back; every set whole or not made at all.

#include "harness.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// A set: options, the input's length and the chips, checked against a plain
// rearrangement of the input made here.
struct set_case {
	strings options;  // besides --split and the operands
	std::size_t input;   // bytes of pattern in the input
	std::size_t chips;
	std::string size;    // as given
	std::size_t chip;    // bytes, as the size means them

	friend void PrintTo(const set_case &c, std::ostream *os)
	{
		for (const auto &o : c.options)
			*os << o << ' ';
		*os << c.input << " bytes into " << c.chips << " x " << c.size;
	}
};

struct shape {
	std::size_t lanes = 1;
	unsigned swap = 0;  // the word reversed
	std::size_t skip = 0;
	enum { none, pad, mirror } fill = none;
	char pad_byte = '\xff';
};

shape shape_of(const strings &options)
{
	shape s;
	for (const std::string &o : options) {
		if (o == "-w2" || o == "--interleave=2")
			s.lanes = 2;
		if (o == "-w4" || o == "--interleave=4")
			s.lanes = 4;
		if (o == "-s")
			s.swap = 2;
		if (o == "--swap=4")
			s.swap = 4;
		if (o == "-p")
			s.fill = shape::pad;
		if (o == "-p0" || o == "--pad=0") {
			s.fill = shape::pad;
			s.pad_byte = 0;
		}
		if (o == "-m")
			s.fill = shape::mirror;
		if (o == "-k0x10")
			s.skip = 16;
		if (o == "-k1K")
			s.skip = 128;
		if (o == "--skip=1" || o == "-k1M")
			s.skip = megabit;
	}
	return s;
}

// The single cut of the whole set, as the same options make it unswapped.
std::string single_cut(const std::string &rom, const shape &s, std::size_t size)
{
	std::string image = s.skip < rom.size() ? rom.substr(s.skip, size) : "";
	if (s.fill == shape::pad)
		image.resize(size, s.pad_byte);
	if (s.fill == shape::mirror)
		image = mirrored(image, size);
	return image;
}

class Set : public testing::TestWithParam<set_case> {};

TEST_P(Set, DealsTheCutAndJoinsItBack)
{
	const set_case &c = GetParam();
	shape s = shape_of(c.options);
	std::string rom = random_bytes(c.input, static_cast<unsigned>(c.input));
	if (!rom.empty())
		rom.back() = 'Z';  // data to its last byte, for auto
	std::string image = single_cut(rom, s, c.chips * c.chip);
	std::vector<std::string> want =
		dealt(image, mbtrim::layout{.chips = c.chips, .lanes = s.lanes, .chip = c.chip, .swap = s.swap});
	for (source from : every_source) {
		SCOPED_TRACE(name_of(from));
		sandbox box;
		strings args = c.options, names;
		args.insert(args.end(), {"--split", "IN"});
		for (std::size_t i = 0; i < c.chips; ++i)
			names.push_back("chip" + std::to_string(i) + ".bin");
		args.insert(args.end(), names.begin(), names.end());
		args.push_back(c.size);
		expect_success(run_from(box, from, rom, args));
		for (std::size_t i = 0; i < c.chips; ++i)
			EXPECT_TRUE(same_bytes(box.read(names[i]), want[i])) << names[i] << ' ' << name_of(from);

		strings back;
		for (const std::string &o : c.options)
			if (!o.starts_with("-k") && !o.starts_with("--skip"))
				back.push_back(o);
		back.push_back("--join");
		back.insert(back.end(), names.begin(), names.end());
		back.insert(back.end(), {"joined.bin", hex_size(c.chip)});
		expect_success(box.run(back));
		EXPECT_TRUE(same_bytes(box.read("joined.bin"), image)) << "joined, " << name_of(from);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, Set,
	testing::Values(
		// By address: the input ends at a chip's end, inside the last chip, or
		// before the last chips, which padding or repeats then fill.
		set_case{{}, 0x200, 2, "0x100", 0x100},
		set_case{{}, 0x180, 2, "0x100", 0x100},
		set_case{{"--truncate"}, 0x1001, 2, "0x800", 0x800},
		set_case{{"-p"}, 0x180, 4, "0x100", 0x100},
		set_case{{"-m"}, 0x180, 4, "0x100", 0x100},
		set_case{{"-s"}, 0x200, 2, "0x100", 0x100},
		set_case{{"-s", "-p"}, 0x181, 2, "0x101", 0x101},
		set_case{{"--pad=0"}, 0x180, 4, "0x100", 0x100},
		set_case{{"-s", "-p0"}, 0x181, 2, "0x101", 0x101},
		set_case{{"-m"}, 12 * megabit, 2, "16", 16 * megabit},  // past a piece of the read
		set_case{{"--truncate"}, 3 * megabit, 2, "1", megabit},
		// By lane, with an odd byte count, and a last bank that ends early
		// or is filled.
		set_case{{"-w2"}, 0x200, 2, "0x100", 0x100},
		set_case{{"-w2"}, 0x203, 4, "0x100", 0x100},
		set_case{{"-w2", "-s"}, 0x2fe, 4, "0x100", 0x100},
		set_case{{"--interleave=2", "-s", "-p"}, 0x301, 4, "0x100", 0x100},
		set_case{{"-w2", "-m"}, 0x155, 4, "0x100", 0x100},
		set_case{{"-w4"}, 0x400, 4, "0x100", 0x100},
		set_case{{"-w4"}, 0x3ff, 4, "0x100", 0x100},
		set_case{{"-w4", "-s", "-m"}, 0x156, 4, "0x100", 0x100},
		set_case{{"-w2", "--swap=4"}, 0x400, 2, "0x200", 0x200},
		set_case{{"--swap=4", "-p"}, 0x182, 2, "0x100", 0x100},
		set_case{{"-w4", "-p", "--truncate"}, 0x402, 8, "1K", 128},
		// The smallest chips that hold the data, and offsets in every unit.
		set_case{{}, 0x300, 2, "auto", 0x200},
		set_case{{"-w2"}, 0x81, 2, "auto", 0x80},
		set_case{{}, 262145, 2, "auto", 262144},
		set_case{{"--lossless"}, 2 * megabit, 2, "1", megabit},
		set_case{{"-k0x10"}, 0x210, 2, "0x100", 0x100},
		set_case{{"-k1K", "-w2", "-s"}, 0x280, 2, "0x100", 0x100},
		set_case{{"--skip=1", "-w2"}, megabit + 0x300, 4, "auto", 0x100},
		set_case{{"-k1M", "-s"}, megabit + 0x300, 2, "auto", 0x200},
		set_case{{"-k0x10", "-p"}, 0x8, 2, "0x100", 0x100}),
	row_name{});

// Old chips are replaced, each by its new one, and a join may replace one
// of its own inputs.
TEST(Set, ReplacesOldChipsAndJoinsIntoOneOfItsInputs)
{
	sandbox box;
	std::string rom = random_bytes(0x400);
	box.write("game.rom", rom);
	box.write("even.bin", "old even");
	box.write("odd.bin", "old odd");
	expect_success(box.run({"--split", "-w2", "game.rom", "even.bin", "odd.bin", "0x200"}));
	std::string even, odd;
	for (std::size_t i = 0; i < rom.size(); ++i)
		(i % 2 ? odd : even) += rom[i];
	EXPECT_TRUE(same_bytes(box.read("even.bin"), even));
	EXPECT_TRUE(same_bytes(box.read("odd.bin"), odd));
	expect_success(box.run({"--join", "-w2", "even.bin", "odd.bin", "even.bin", "0x200"}));
	EXPECT_TRUE(same_bytes(box.read("even.bin"), rom));
	EXPECT_EQ(box.names(), (strings{"even.bin", "game.rom", "odd.bin"}));
}

// A swap on a plain cut swaps every word, and a trim of the input in place
// becomes a replacement.
TEST(Swap, SwapsAPlainCutFromAnySource)
{
	std::string rom = random_bytes(0x1001);
	std::string want = rom.substr(0, 0x1000);
	for (std::size_t i = 0; i < want.size(); i += 2)
		std::swap(want[i], want[i + 1]);
	for (source from : every_source) {
		SCOPED_TRACE(name_of(from));
		sandbox box;
		expect_success(run_from(box, from, rom, {"-s", "IN", "out.bin", "0x1000"}));
		EXPECT_TRUE(same_bytes(box.read("out.bin"), want)) << name_of(from);
	}
	sandbox box;
	box.write("game.rom", rom);
	expect_success(box.run({"--swap", "game.rom", "game.rom", "0x1000"}));
	EXPECT_TRUE(same_bytes(box.read("game.rom"), want));
}

// The lanes of a join as a split leaves them, and every other shape of them:
// lane i never shorter than lane i+1, lane 0 at most a byte longer than the
// last. Anything else would weave bytes from nowhere, so it is refused,
// naming the chip that breaks the rule.
TEST(Join, TakesLanesAsASplitLeavesThemAndNothingElse)
{
	const struct {
		std::vector<std::size_t> lanes;
		std::string size;
		int refused;  // the chip named, or -1
	} cases[] = {
	    {{256, 256}, "0x100", -1},
	    {{201, 200}, "0x100", -1},
	    {{1, 0}, "0x100", -1},
	    {{2, 1, 1, 1}, "2", -1},
	    {{200, 256}, "0x100", 1},
	    {{0, 256}, "0x100", 1},
	    {{202, 200}, "0x100", 1},
	    {{2, 1, 1, 2}, "2", 3},
	    {{200, 199, 199, 200}, "0x100", 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << testing::PrintToString(c.lanes) << " lanes of " << c.size);
		sandbox box;
		strings args = {"--join", "-w" + std::to_string(c.lanes.size())}, names;
		std::vector<std::string> lanes;
		for (std::size_t i = 0; i < c.lanes.size(); ++i) {
			names.push_back(std::string(1, static_cast<char>('a' + i)) + ".bin");
			lanes.push_back(random_bytes(c.lanes[i], static_cast<unsigned>(i + 1)));
			box.write(names.back(), lanes.back());
		}
		args.insert(args.end(), names.begin(), names.end());
		args.insert(args.end(), {"out.rom", c.size});
		outcome r = box.run(args);
		std::string lengths = testing::PrintToString(c.lanes);
		if (c.refused < 0) {
			expect_success(r);
			std::string want;
			for (std::size_t k = 0; k < c.lanes[0]; ++k)
				for (std::size_t i = 0; i < lanes.size(); ++i)
					if (k < lanes[i].size())
						want += lanes[i][k];
			EXPECT_TRUE(same_bytes(box.read("out.rom"), want)) << lengths;
			continue;
		}
		EXPECT_EQ(r.status, 1) << lengths;
		EXPECT_TRUE(r.err.starts_with("mbtrim: " + names[c.refused] + ": holds ")) << r.err;
		EXPECT_EQ(box.names().size(), c.lanes.size()) << lengths;
	}
}

// A join needs SIZE bytes of each chip and one more to know whether it goes
// on: a stream is read no further than a set could hold, so an endless one
// is refused, or cut with --truncate.
TEST(Join, ReadsAStreamOnlyAsFarAsItNeeds)
{
	const std::string b = random_bytes(0x100);
	for (bool truncate : {true, false}) {
		SCOPED_TRACE(testing::Message() << "truncate: " << testing::PrintToString(truncate));
		for (std::string from : {"pipe", "/dev/zero"}) {
			sandbox box;
			box.write("b.bin", b);
			strings args = {"--join", from == "pipe" ? "-" : from, "b.bin", "out.rom", "0x100"};
			if (truncate)
				args.insert(args.begin() + 1, "--truncate");
			const std::string yes = times("y\n", 1 << 20);
			outcome r = run_fed(box, args, from == "pipe" ? yes : "");
			std::string first = from == "pipe" ? yes.substr(0, 0x100) : std::string(0x100, '\0');
			if (truncate) {
				expect_success(r);
				EXPECT_TRUE(same_bytes(box.read("out.rom"), first + b)) << from;
				continue;
			}
			EXPECT_EQ(r.status, 1) << from;
			EXPECT_EQ(r.err, "mbtrim: " + (from == "pipe" ? "-" : from) +
			                     ": goes on past 32 Kbit, 16 times a chip of 2 Kbit; a join reads "
			                     "no further, and would drop the rest only with --truncate" + eol());
			EXPECT_EQ(box.names(), strings{"b.bin"});
		}
	}
}

// A stream is read to 16 times what the set, or a join's chip, holds to see
// that no data is dropped: one of exactly that is taken, one byte more is
// refused.
TEST(Set, StreamOfSixteenTimesTheSetIsTakenAndNoMore)
{
	std::string data = random_bytes(0x200, 7);
	data.back() = 'Z';
	const struct {
		strings args;
		std::size_t limit;
		std::string past;
	} cases[] = {
	    {{"--split", "-", "a.bin", "b.bin", "0x100"}, 16 * 0x200,
	     "goes on past 64 Kbit, 16 times what 2 chips of 2 Kbit hold; a set reads no further, "
	     "and would drop the rest only with --truncate"},
	    {{"--join", "-", "b.bin", "out.rom", "0x200"}, 16 * 0x200,
	     "goes on past 64 Kbit, 16 times a chip of 4 Kbit; a join reads no further, and would "
	     "drop the rest only with --truncate"},
	};
	for (const auto &c : cases) {
		for (std::size_t more : {0, 1}) {
			SCOPED_TRACE(testing::Message() << c.args[0] << ", " << more << " byte past");
			sandbox box;
			box.write("b.bin", data);
			std::string stream = data + std::string(c.limit + more - data.size(), '\xff');
			outcome r = run_fed(box, c.args, stream);
			if (more) {
				EXPECT_EQ(r.status, 1);
				EXPECT_EQ(r.err, "mbtrim: -: " + c.past + eol());
				EXPECT_EQ(box.names(), strings{"b.bin"});
			} else if (c.args[0] == "--split") {
				expect_success(r);
				EXPECT_TRUE(same_bytes(box.read("a.bin"), data.substr(0, 0x100)));
				EXPECT_TRUE(same_bytes(box.read("b.bin"), data.substr(0x100)));
			} else {
				expect_success(r);
				EXPECT_TRUE(same_bytes(box.read("out.rom"), data + data));
			}
		}
	}
}

// A join to nothing has nothing short to fill: the image is empty.
// Each chip is taken in and judged before the next is opened: the first
// at fault is the one told.
TEST(Join, EachChipIsJudgedBeforeTheNextIsOpened)
{
	sandbox box;
	box.write("lo.bin", random_bytes(2 * megabit));
	fs::create_directory(box.path("folder"));
	for (std::string next : {"missing.bin", "folder"}) {
		SCOPED_TRACE(next);
		outcome r = box.run({"--join", "lo.bin", next, "o.out", "1"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "mbtrim: lo.bin: a chip of 1 Mbit would drop data up to 2 Mbit; chips of 2 "
		                 "Mbit hold it all (or --truncate to drop the rest)" + eol());
		EXPECT_EQ(box.names(), (strings{"folder", "lo.bin"}));
	}
}

TEST(Join, ToSizeZeroIsEmpty)
{
	sandbox box;
	box.write("a.bin", random_bytes(0x100));
	box.write("e.bin", "");
	for (strings args : {strings{"--join", "--mirror", "--truncate", "a.bin", "a.bin", "out.rom", "0"},
	                     strings{"--join", "-m", "e.bin", "e.bin", "out.rom", "0"}}) {
		SCOPED_TRACE(testing::Message() << "args: " << testing::PrintToString(args));
		expect_success(box.run(args));
		EXPECT_EQ(box.read("out.rom"), "");
	}
}

// Full chips lose nothing, so --lossless lets them be; --pad fills a short
// last chip before the image is swapped back.
TEST(Join, LosslessOfFullChipsAndAPaddedSwap)
{
	sandbox box;
	const std::string a = random_bytes(0x100, 1), b = random_bytes(0x100, 2);
	box.write("a.bin", a);
	box.write("b.bin", b);
	box.write("short.bin", b.substr(0, 0xff));
	expect_success(box.run({"--join", "--lossless", "a.bin", "b.bin", "out.rom", "0x100"}));
	EXPECT_TRUE(same_bytes(box.read("out.rom"), a + b));

	expect_success(box.run({"--join", "--pad", "--swap", "a.bin", "short.bin", "out.rom", "0x100"}));
	std::string want = a + b.substr(0, 0xff) + '\xff';
	for (std::size_t i = 0; i < want.size(); i += 2)
		std::swap(want[i], want[i + 1]);
	EXPECT_TRUE(same_bytes(box.read("out.rom"), want));
}

// A read that fails is told of the chip it reads, whichever lane it is.
TEST(Join, ReadFaultNamesItsChip)
{
	sandbox box;
	box.write("even.bin", random_bytes(0x100, 1));
	box.write("odd.bin", random_bytes(0x100, 2));
	outcome r = box.run({"--join", "-w2", "even.bin", "odd.bin", "out.rom", "0x100"},
	                    with_faults("read:odd.bin@1=5"));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: odd.bin: cannot read: Input/output error" + eol());
	EXPECT_EQ(box.names(), (strings{"even.bin", "odd.bin"}));
}

// Refusals, each before any output is touched: exit status, the diagnostic,
// and nothing left but the input and what was there.
struct refusal {
	strings args;
	int status;
	std::string err;  // its first line

	friend void PrintTo(const refusal &c, std::ostream *os)
	{
		for (const auto &a : c.args)
			*os << a << ' ';
	}
};

class Refusal : public testing::TestWithParam<refusal> {};

// After a copier header, the image is what a chip of the set counts in; an
// offset in bytes is said to be one.
TEST(Set, EmptyChipAfterAHeaderCountsFromTheImage)
{
	sandbox box;
	box.write("hdr.bin", std::string(512, '\0') + random_bytes(0x400));
	outcome r = box.run({"--split", "--skip=header", "hdr.bin", "a.bin", "b.bin", "0x400"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: b.bin: its chip would start at byte 1024, but hdr.bin holds only 1024 "
	                 "bytes (8 Kbit); --pad would make it blank" + eol());
	EXPECT_EQ(box.names(), strings{"hdr.bin"});
}

TEST_P(Refusal, LeavesEveryOutputAsItWas)
{
	const refusal &c = GetParam();
	sandbox box;
	box.write("game.rom", random_bytes(0x2ff) + "Z");
	box.write("a.bin", "old a");
	box.write("short.bin", std::string(0x80, 'S'));
	outcome r = box.run(c.args);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err + eol());
	if (c.status == 2) {
		EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Try 'mbtrim --help' for more information." + eol());
	}
	EXPECT_EQ(box.names(), (strings{"a.bin", "game.rom", "short.bin"}));
	EXPECT_EQ(box.read("a.bin"), "old a");
}

INSTANTIATE_TEST_SUITE_P(
	Table, Refusal,
	testing::Values(
		refusal{{"--split", "game.rom", "a.bin", "b.bin", "c.bin", "d.bin", "0x100"}, 1,
		        "mbtrim: d.bin: its chip would start at byte 768, but game.rom holds only 768 "
		        "bytes (6 Kbit); --pad would make it blank"},
		refusal{{"--split", "-w2", "-k0x200", "game.rom", "a.bin", "b.bin", "c.bin", "d.bin",
		         "0x100"},
		        1,
		        "mbtrim: c.bin: its chip would start at byte 512, but game.rom holds only 256 "
		        "bytes (2 Kbit) from the offset; --pad would make it blank"},
		refusal{{"--split", "-w4", "-k0x2fd", "game.rom", "a.bin", "b.bin", "c.bin", "d.bin",
		         "0x400"},
		        1,
		        "mbtrim: d.bin: its chip would start at byte 3, but game.rom holds only 3 bytes "
		        "from the offset; --pad would make it blank"},
		refusal{{"--split", "-w2", "-k0xff", "game.rom", "a.bin", "b.bin", "c.bin", "d.bin",
		         "0x100"},
		        1,
		        "mbtrim: d.bin: its chip would start at byte 513, but game.rom holds only 513 "
		        "bytes (4 Kbit + 1 byte) from the offset; --pad would make it blank"},
		refusal{{"--split", "-k0x300", "game.rom", "a.bin", "b.bin", "0x100"}, 1,
		        "mbtrim: game.rom: the offset 6 Kbit is past its end (6 Kbit); an offset in "
		        "decimal digits counts megabits, 0x200 is 512 bytes"},
		refusal{{"--split", "-s", "-k0x1", "game.rom", "a.bin", "b.bin", "0x200"}, 1,
		        "mbtrim: game.rom: the cut would hold an odd 767 bytes, which --swap cannot "
		        "take: it swaps the two bytes of every 16-bit word"},
		refusal{{"-s", "-k0x1", "game.rom", "a.bin", "0x400"}, 1,
		        "mbtrim: game.rom: the cut would hold an odd 767 bytes, which --swap cannot "
		        "take: it swaps the two bytes of every 16-bit word"},
		refusal{{"-s", "game.rom", "a.bin", "0x3"}, 2,
		        "mbtrim: 0x3: an odd number of bytes, which --swap cannot take: it swaps the "
		        "two bytes of every 16-bit word"},
		refusal{{"--swap=4", "-k0x2", "game.rom", "a.bin", "0x400"}, 1,
		        "mbtrim: game.rom: the cut would hold 766 bytes, not a multiple of 4, which "
		        "--swap=4 cannot take: it reverses the four bytes of every 32-bit word"},
		refusal{{"--swap=4", "game.rom", "a.bin", "0x6"}, 2,
		        "mbtrim: 0x6: not a multiple of 4 bytes, which --swap=4 cannot take: it reverses "
		        "the four bytes of every 32-bit word"},
		refusal{{"--swap=3", "game.rom", "a.bin", "0x8"}, 2,
		        "mbtrim: --swap=3: invalid word, want 2 or 4 (bytes of the word)"},
		refusal{{"--split", "--lossless", "game.rom", "a.bin", "b.bin", "0x100"}, 1,
		        "mbtrim: game.rom: 2 chips of 2 Kbit hold 4 Kbit of its 6 Kbit of data; 2 chips "
		        "of 4 Kbit hold it all"},
		refusal{{"--split", "game.rom", "a.bin", "b.bin", "0x100"}, 1,
		        "mbtrim: game.rom: 2 chips of 2 Kbit hold 4 Kbit of its 6 Kbit of data; 2 chips "
		        "of 4 Kbit hold it all (or --truncate to drop the rest)"},
		refusal{{"--split", "-w2", "--truncate", "--lossless", "game.rom", "a.bin", "b.bin",
		         "0x100"},
		        1,
		        "mbtrim: game.rom: 2 chips of 2 Kbit hold 4 Kbit of its 6 Kbit of data; 2 chips "
		        "of 4 Kbit hold it all"},
		refusal{{"--join", "game.rom", "a.bin", "c.bin", "0x100"}, 1,
		        "mbtrim: game.rom: a chip of 2 Kbit would drop data up to 6 Kbit; chips of 8 Kbit "
		        "hold it all (or --truncate to drop the rest)"},
		refusal{{"--join", "--lossless", "--truncate", "game.rom", "a.bin", "c.bin", "0x100"}, 1,
		        "mbtrim: game.rom: a chip of 2 Kbit would drop data up to 6 Kbit; chips of 8 Kbit "
		        "hold it all"},
		refusal{{"--split", "game.rom", "a.bin", "b.bin", "0"}, 2,
		        "mbtrim: 0: a split takes the size of each chip, and a chip holds at least one byte"},
		refusal{{"--split", "-w2", "-p", "game.rom", "a.bin", "b.bin", "0x0"}, 2,
		        "mbtrim: 0x0: a split takes the size of each chip, and a chip holds at least one "
		        "byte"},
		refusal{{"--split", "-s", "game.rom", "a.bin", "b.bin", "0K"}, 2,
		        "mbtrim: 0K: a split takes the size of each chip, and a chip holds at least one "
		        "byte"},
		refusal{{"--split", "game.rom", "a.bin", "-", "0x200"}, 2,
		        "mbtrim: -: a split writes files, as a set on a stream could not be taken back"},
		refusal{{"--split", "game.rom", "b.bin", "/dev/null", "0x200"}, 2,
		        "mbtrim: /dev/null: a split writes files, as a set on a stream or a device "
		        "could not be taken back"},
		refusal{{"--split", "game.rom", "a.bin", "./a.bin", "0x200"}, 1,
		        "mbtrim: ./a.bin: is the same file as a.bin, given twice in the set"},
		refusal{{"--split", "game.rom", "b.bin", "./b.bin", "0x200"}, 1,
		        "mbtrim: ./b.bin: is the same file as b.bin, given twice in the set"},
		refusal{{"--split", "game.rom", "b.bin", "game.rom", "0x200"}, 1,
		        "mbtrim: game.rom: is the input of the split"},
		refusal{{"--split", "game.rom", "b.bin", "no/c.bin", "0x200"}, 1,
		        "mbtrim: no/c.bin: cannot create it: no folder no"},
		refusal{{"--split", "game.rom", "b.bin", "0x200"}, 2,
		        "mbtrim: missing operand: a split takes INPUT, two or more OUTPUTs and SIZE"},
		refusal{{"--split", "game.rom", "b.bin", "c.bin", "data"}, 2,
		        "mbtrim: data: a chip set takes one size for every chip, not data"},
		refusal{{"--split", "-w4", "game.rom", "b.bin", "c.bin", "0x200"}, 2,
		        "mbtrim: --interleave=4: wants a multiple of 4 chips, not 2"},
		refusal{{"--split", "-w2", "game.rom", "a.bin", "b.bin", "c.bin", "0x200"}, 2,
		        "mbtrim: --interleave=2: wants a multiple of 2 chips, not 3"},
		refusal{{"--split", "-w3", "game.rom", "b.bin", "c.bin", "0x200"}, 2,
		        "mbtrim: -w3: invalid width, want 2 or 4 (bytes of the data bus)"},
		refusal{{"-w2", "game.rom", "b.bin", "0x200"}, 2,
		        "mbtrim: --interleave: only with --split or --join"},
		refusal{{"--split", "--join", "game.rom", "b.bin", "c.bin", "0x200"}, 2,
		        "mbtrim: --join: not with --split"},
		refusal{{"--join", "-k1", "game.rom", "a.bin", "c.bin", "0x200"}, 2,
		        "mbtrim: --skip: not with --join: each INPUT is read from its start"},
		refusal{{"--join", "game.rom", "a.bin", "c.bin", "auto"}, 2,
		        "mbtrim: auto: a join takes the size of its chips, not auto"},
		refusal{{"--join", "--truncate", "short.bin", "game.rom", "c.bin", "0x100"}, 1,
		        "mbtrim: short.bin: holds 128 bytes (1 Kbit), less than a chip of 256 bytes "
		        "(2 Kbit), and is not the last; --pad or --mirror would fill it"},
		refusal{{"--join", "game.rom", "game.rom", "c.bin", "0x600"}, 1,
		        "mbtrim: game.rom: each chip holds 6 Kbit: the size of a join is one chip's, 6K"},
		refusal{{"--join", "-w2", "game.rom", "game.rom", "game.rom", "short.bin", "c.bin",
		         "0x980"},
		        1,
		        "mbtrim: game.rom: each chip holds 6 Kbit: the size of a join is one chip's, 6K"},
		refusal{{"--join", "game.rom", "game.rom", "c.bin", "0x500"}, 1,
		        "mbtrim: game.rom: holds 768 bytes (6 Kbit), less than a chip of 1280 bytes "
		        "(10 Kbit), and is not the last; --pad or --mirror would fill it"},
		refusal{{"--join", "-w2", "--truncate", "game.rom", "short.bin", "c.bin", "0x100"}, 1,
		        "mbtrim: short.bin: holds 128 bytes (1 Kbit), but the chip for lane 0 holds 256 "
		        "bytes (2 Kbit): the lanes of a bank end within a byte of each other, each no "
		        "longer than the one before"},
		refusal{{"--join", "-s", "--truncate", "game.rom", "short.bin", "c.bin", "0x2ff"}, 1,
		        "mbtrim: short.bin: the cut would hold an odd 895 bytes, which --swap cannot "
		        "take: it swaps the two bytes of every 16-bit word"},
		refusal{{"--join", "-m", "--truncate", "game.rom", "/dev/null", "c.bin", "0x100"}, 1,
		        "mbtrim: /dev/null: Empty, nothing to mirror"},
		refusal{{"--join", "--truncate", "game.rom", "missing.bin", "a.bin", "0x100"}, 1,
		        "mbtrim: missing.bin: No such file or directory"}),
	row_name{});

}  // namespace

namespace {

// A FIFO among the chips is a stream, refused as - is, and at once: no run
// waits for a reader that may never come.
TEST(Refusal, FifoAmongTheChipsIsRefusedWithoutWaiting)
{
	sandbox box;
	box.write("game.rom", random_bytes(0x300));
	ASSERT_EQ(mkfifo(box.path("b.bin").c_str(), 0600), 0);
	pid_t pid = box.start({"--split", "game.rom", "a.bin", "b.bin", "0x200"});
	bool ended = false;
	for (int tries = 0; tries < 200 && !ended; ++tries) {
		siginfo_t info{};
		ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
		        info.si_pid == pid;
		if (!ended)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	if (!ended)  // a reader lets it go on
		close(open(box.path("b.bin").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	outcome r = box.finish(pid);
	EXPECT_TRUE(ended) << "waited for a reader";
	EXPECT_EQ(r.status, 2);
	EXPECT_TRUE(r.err.starts_with("mbtrim: b.bin: a split writes files, as a set on a stream "))
		<< r.err;
	EXPECT_EQ(box.names(), (strings{"b.bin", "game.rom"}));
}

// A set that fails at its first, a middle or its last chip, while the chips
// are written or while they take their names, new or over old files.
struct set_fault {
	std::string faults;
	bool named;     // the file system makes no unnamed files
	std::string existing;  // the outputs there before the run: a, b and c
	std::string file;  // the one the diagnostic names

	friend void PrintTo(const set_fault &c, std::ostream *os)
	{
		*os << c.faults << (c.named ? " named" : "") << " over " << c.existing;
	}
};

class SetFault : public testing::TestWithParam<set_fault> {};

TEST_P(SetFault, LeavesEveryOutputAsItWasAndNothingElse)
{
	const set_fault &c = GetParam();
	sandbox box;
	box.write("game.rom", random_bytes(0x300));
	strings chips = {"a.bin", "b.bin", "c.bin"};
	for (const std::string &chip : chips)
		if (c.existing.find(chip[0]) != std::string::npos)
			box.write(chip, "old " + chip);
	strings before = box.names();
	outcome r = box.run({"--split", "game.rom", "a.bin", "b.bin", "c.bin", "0x100"},
	                    with_faults(c.faults, c.named));
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(r.err.starts_with("mbtrim: " + c.file + ": ")) << r.err;
	EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
	EXPECT_EQ(box.names(), before);
	for (const std::string &chip : chips)
		if (c.existing.find(chip[0]) != std::string::npos) {
			EXPECT_EQ(box.read(chip), "old " + chip);
		}
}

const std::string eio = "=" + std::to_string(EIO), enospc = "=" + std::to_string(ENOSPC),
                  einval = "=" + std::to_string(EINVAL);

// Another process puts a file of its own under the name of the second chip,
// which the run has just freed: while the set is taken back after its last
// chip fails; or, where nothing can exchange two names, between moving the
// old chip aside and naming the new one. The file keeps the name, and the old
// chip is kept beside it, named in the message. Where even the way back
// fails, the old chip's name says where it is.
TEST(SetFault, FileThatTakesAFreedNameKeepsItAndTheOldChipIsNamed)
{
	const std::string exchangeless = "renameat2@*" + einval + ",";
	const struct {
		std::string faults;
		bool named;
		std::string b;  // what b.bin holds after, if anything
	} cases[] = {
	    {"renameat2@3" + eio + ",renameat2@4=plant", false, "planted"},
	    {exchangeless + "linkat:b.bin@1=plant", false, "planted"},
	    {exchangeless + "linkat@*=" + std::to_string(EPERM) + ",excl:b.bin@1=plant", true,
	     "planted"},
	    {exchangeless + "linkat:b.bin@*" + eio, false, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		sandbox box;
		box.write("game.rom", random_bytes(0x300));
		for (std::string chip : {"a.bin", "b.bin", "c.bin"})
			box.write(chip, "old " + chip);
		outcome r = box.run({"--split", "game.rom", "a.bin", "b.bin", "c.bin", "0x100"},
		                    with_faults(c.faults, c.named));
		EXPECT_EQ(r.status, 1) << c.faults;
		EXPECT_EQ(box.read("a.bin"), "old a.bin") << c.faults;
		EXPECT_EQ(box.read("c.bin"), "old c.bin") << c.faults;
		strings names = box.names();
		ASSERT_EQ(names.size(), c.b.empty() ? 4u : 5u) << testing::PrintToString(names);
		ASSERT_TRUE(names[0].starts_with(".mbtrim-"));
		EXPECT_EQ(box.read(names[0]), "old b.bin");
		if (!c.b.empty()) {
			EXPECT_EQ(box.read("b.bin"), c.b);
		}
		EXPECT_NE(r.err.find("mbtrim: b.bin: could not be put back as it was: "), std::string::npos)
			<< r.err;
		EXPECT_NE(r.err.find("; the old file is " + names[0] + eol()), std::string::npos) << r.err;
	}
}

// Where nothing can exchange two names, an old chip is moved aside by its
// name, and another process may rename a file of its own onto that name
// after the run looked at it, just before the move: the run moves that file
// instead. It gets its name back, the run fails and takes the set back; where
// even the way back fails, the message says where that file is.
TEST(SetFault, FileThatTakesAChipsNameJustBeforeTheOldChipMovesKeepsIt)
{
	const std::string no_links = "renameat2@*" + einval + ",linkat@*=" + std::to_string(EPERM) +
	                             ",renameat@3=supplant";
	for (bool given_back : {true, false}) {
		SCOPED_TRACE(testing::Message() << "given back: " << given_back);
		sandbox box;
		box.write("game.rom", random_bytes(0x300));
		for (std::string chip : {"a.bin", "b.bin", "c.bin"})
			box.write(chip, "old " + chip);
		outcome r = box.run({"--split", "game.rom", "a.bin", "b.bin", "c.bin", "0x100"},
		                    with_faults(no_links + (given_back ? "" : ",excl:b.bin@1" + eio), true));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(box.read("a.bin"), "old a.bin");
		EXPECT_EQ(box.read("c.bin"), "old c.bin");
		strings names = box.names();
		std::string moved = "mbtrim: b.bin: File was moved or replaced during the run" + eol();
		if (given_back) {
			EXPECT_EQ(names, (strings{"a.bin", "b.bin", "c.bin", "game.rom"}));
			EXPECT_EQ(box.read("b.bin"), "planted");
			EXPECT_EQ(r.err, moved);
			continue;
		}
		ASSERT_EQ(names.size(), 4u) << testing::PrintToString(names);
		ASSERT_TRUE(names[0].starts_with(".mbtrim-"));
		EXPECT_EQ(box.read(names[0]), "planted");
		EXPECT_EQ(r.err, moved + "mbtrim: b.bin: another file took its name during the run, and "
		                         "is now " + names[0] + eol());
	}
}
// Where names cannot be exchanged, a run holds the folder's lock while it
// names its set, so that two runs never mix their chips: one waits for the
// other, here for the test that holds the lock.
TEST(SetFault, RunWithoutExchangeWaitsForTheFolderLock)
{
	if (windows_build())
		GTEST_SKIP() << "Windows has no such lock";
	sandbox box;
	box.write("game.rom", random_bytes(0x200));
	box.write("a.bin", "old a.bin");
	box.write("b.bin", "old b.bin");
	int folder = open(box.path(".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(folder, 0);
	ASSERT_EQ(flock(folder, LOCK_EX), 0);
	pid_t pid = box.start({"--split", "game.rom", "a.bin", "b.bin", "0x100"},
	                      with_faults("renameat2@*" + einval));
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	EXPECT_EQ(box.read("a.bin"), "old a.bin");
	EXPECT_EQ(box.read("b.bin"), "old b.bin");
	close(folder);
	expect_success(box.finish(pid));
	EXPECT_EQ(box.names(), (strings{"a.bin", "b.bin", "game.rom"}));
	EXPECT_NE(box.read("a.bin"), "old a.bin");
}

// A SIGKILL at each call that names the set, on each way a file system lets
// names be taken. No old chip is ever lost: each is under its name or whole
// under a .mbtrim-* beside it. A name holds its old chip, its whole new one,
// nothing, or, where no hard links can be had, the empty file that holds the
// name; a .mbtrim-* holds a whole chip, or is a named temporary not yet
// written.
TEST(SetKill, NoOldChipIsEverLost)
{
	const struct {
		const char *what;
		std::string faults;
		bool named;
	} ways[] = {
	    {"exchange", "", false},
	    {"no exchange", "renameat2@*" + einval, false},
	    {"no exchange nor links", "renameat2@*" + einval + ",linkat@*=" + std::to_string(EPERM), true},
	};
	const std::string rom = random_bytes(0x300);
	for (const auto &way : ways)
		for (std::string call : {"renameat2", "renameat", "linkat", "unlinkat", "excl"})
			for (int n = 1;; ++n) {
				SCOPED_TRACE(testing::Message() << way.what << ", " << call << "@" << n);
				sandbox box;
				box.write("game.rom", rom);
				box.write("a.bin", "old a.bin");
				box.write("b.bin", "old b.bin");
				std::string faults = call + "@" + std::to_string(n) + "=kill";
				if (!way.faults.empty())
					faults += "," + way.faults;
				outcome r = box.run({"--split", "game.rom", "a.bin", "b.bin", "c.bin", "0x100"},
				                    with_faults(faults, way.named));
				if (r.status != 128 + SIGKILL) {
					EXPECT_EQ(r.status, 0) << way.what << ' ' << faults << ' ' << r.err;
					break;
				}
				std::string at = std::string(way.what) + ", " + faults;
				strings names = box.names(), kept;
				for (const std::string &name : names)
					if (name.starts_with(".mbtrim-"))
						kept.push_back(box.read(name));
				for (const std::string &name : kept)
					EXPECT_TRUE(name.starts_with("old ") || name.size() == 0x100 || name.empty()) << at;
				auto held = [&](const std::string &chip) {
					return std::count(names.begin(), names.end(), chip) ? box.read(chip) : "absent";
				};
				bool whole = true;  // once the set is, the old chips may go
				for (int i = 0; i < 3; ++i) {
					std::string chip = std::string(1, static_cast<char>('a' + i)) + ".bin";
					std::string now = held(chip);
					std::string want = rom.substr(static_cast<std::size_t>(i) * 0x100, 0x100);
					whole = whole && now == want;
					EXPECT_TRUE(now == want || now.starts_with("old ") || now == "absent" ||
					            (now.empty() && way.named))
						<< at << ' ' << chip;
				}
				for (std::string chip : {"a.bin", "b.bin"})
					if (!whole && held(chip) != "old " + chip) {
						EXPECT_EQ(std::count(kept.begin(), kept.end(), "old " + chip), 1) << at << ' ' << chip;
					}
			}
}

INSTANTIATE_TEST_SUITE_P(
	Table, SetFault,
	testing::Values(
		// Writing: each chip has a write of its own.
		set_fault{"write@1" + enospc, false, "", "a.bin"},
		set_fault{"write@2" + enospc, false, "abc", "b.bin"},
		set_fault{"write@3" + enospc, true, "abc", "c.bin"},
		set_fault{"fchmod@2" + eio, true, "", "b.bin"},
		// Naming new files: a link of an unnamed file, or a rename that
		// replaces nothing.
		set_fault{"linkat@1" + eio, false, "", "a.bin"},
		set_fault{"linkat@3" + eio, false, "", "c.bin"},
		set_fault{"renameat2@2" + eio, true, "", "b.bin"},
		set_fault{"renameat2@3" + eio, true, "", "c.bin"},
		// Over old files: an exchange of names, which the first are exchanged
		// back from; where there is none, the old files are moved aside and
		// back.
		set_fault{"renameat2@1" + eio, false, "abc", "a.bin"},
		set_fault{"renameat2@3" + eio, false, "abc", "c.bin"},
		set_fault{"renameat2@3" + eio, true, "abc", "c.bin"},
		set_fault{"renameat2@*" + einval + ",linkat:c.bin@1" + eio, true, "abc", "c.bin"},
		set_fault{"renameat2@*" + einval + ",linkat:b.bin@1" + eio, false, "abc", "b.bin"},
		// A mix: the first new, the others old.
		set_fault{"renameat2@2" + eio, false, "bc", "c.bin"},
		set_fault{"renameat2@2" + eio, true, "ac", "b.bin"}),
	row_name{});

}  // namespace
