// The plan in-process, from tables of image facts and no files: which sets
// and lossless cuts would drop data, and which chips can be joined unfilled;
// and --lossless run as a user runs it.

#include "harness.hpp"
#include "plan.hpp"
#include "writers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

using mbtrim::command;

mbtrim::cut_options asked(command of, std::uint64_t size, bool lossless, bool truncate)
{
	mbtrim::cut_options how;
	how.of = of;
	how.size = size;
	how.lossless = lossless;
	how.truncate = truncate;
	return how;
}

// A refusal as the user reads it; empty for none.
std::string words(const std::optional<mbtrim::refusal> &no)
{
	return no ? mbtrim::refusal_text(*no, "in.rom") : "";
}

mbtrim::cut_options from(mbtrim::format f, mbtrim::cut_options how)
{
	how.from = f;
	return how;
}

TEST(Plan, SetsAndLosslessCutsDropNoData)
{
	const auto split = command::split, cut = command::cut, join = command::join;
	const struct {
		mbtrim::cut_options r;
		std::uint64_t chips, data_end;
		std::string why;
	} cases[] = {
	    {asked(split, 4 * megabit, false, false), 2, 16 * megabit,
	     "2 chips of 4 Mbit hold 8 Mbit of its 16 Mbit of data; 2 chips of 8 Mbit hold it all "
	     "(or --truncate to drop the rest)"},
	    {asked(split, 4 * megabit, false, true), 2, 16 * megabit, ""},
	    {asked(split, 4 * megabit, true, true), 2, 16 * megabit,
	     "2 chips of 4 Mbit hold 8 Mbit of its 16 Mbit of data; 2 chips of 8 Mbit hold it all"},
	    {asked(split, 8 * megabit, false, false), 2, 16 * megabit, ""},
	    {asked(split, 0x100, false, false), 3, 0x301,
	     "3 chips of 2 Kbit hold 6 Kbit of its 6 Kbit + 1 byte of data; 3 chips of 4 Kbit hold it "
	     "all (or --truncate to drop the rest)"},
	    {asked(join, 0x100, false, false), 1, 0x300,
	     "a chip of 2 Kbit would drop data up to 6 Kbit; chips of 8 Kbit hold it all (or "
	     "--truncate to drop the rest)"},
	    {asked(join, 0x100, false, true), 1, 0x300, ""},
	    {asked(cut, 2 * megabit, false, false), 1, 3 * megabit, ""},
	    {asked(cut, 2 * megabit, true, false), 1, 3 * megabit,
	     "a cut at 2 Mbit would drop data up to 3 Mbit (393216 bytes); the smallest lossless "
	     "size is 3 Mbit"},
	    {asked(cut, 64, true, false), 1, 100,
	     "a cut at 64 bytes would drop data up to 100 bytes; the smallest lossless size is 100 "
	     "bytes"},
	    // An image read from records drops none of their bytes, as a set drops none.
	    {from(mbtrim::format::srec, asked(cut, 64, false, false)), 1, 100,
	     "a cut at 64 bytes would drop data up to 100 bytes; the smallest lossless size is 100 "
	     "bytes (or --truncate to drop the rest)"},
	    {from(mbtrim::format::ihex, asked(cut, 64, false, true)), 1, 100, ""},
	    {from(mbtrim::format::smd, asked(cut, 64, false, false)), 1, 100, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why.empty() ? "passes" : c.why);
		EXPECT_EQ(words(mbtrim::drops_data(c.r, c.r.size, c.chips, c.data_end)), c.why);
	}
}

// What the plan asks of the input before it settles a size: a stream kept to
// a limit, the image read, and the size auto and data resolve to.
TEST(Plan, SettlesTheSizeFromWhatTheInputHolds)
{
	using mbtrim::measure;
	const std::uint64_t none = 0;  // no stream to keep
	const struct {
		const char *what;
		mbtrim::cut_options how;
		std::uint64_t chips;
		std::optional<std::uint64_t> left;
		std::uint64_t keep_to;  // the stream's limit, or none
		bool reads;             // whether the image is read
		std::uint64_t size;     // settled, for an image whose data ends at 3 Mbit + 1
	} cases[] = {
	    {"a plain cut", asked(command::cut, megabit, false, false), 1, 0, none, false, megabit},
	    {"a lossless cut", asked(command::cut, megabit, true, false), 1, 0, none, true, megabit},
	    {"a split of a file that fits", asked(command::split, megabit, false, false), 2,
	     2 * megabit, none, false, megabit},
	    {"a split of a longer file", asked(command::split, megabit, false, false), 2,
	     2 * megabit + 1, none, true, megabit},
	    {"a split of a stream", asked(command::split, megabit, false, false), 2, std::nullopt,
	     32 * megabit, true, megabit},
	    {"a truncated split of a stream", asked(command::split, megabit, false, true), 2,
	     std::nullopt, none, false, megabit},
	    {"a lossless truncated split", asked(command::split, megabit, true, true), 2, 0, none, true,
	     megabit},
	    {"a join's chip", asked(command::join, megabit, false, false), 1, megabit, none, false,
	     megabit},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(mbtrim::stream_to_check(c.how, c.chips, c.left).value_or(none), c.keep_to);
		EXPECT_EQ(mbtrim::needs_image(c.how, c.chips, c.left), c.reads);
		EXPECT_EQ(mbtrim::settled_size(c.how, c.chips, 3 * megabit + 1), c.size);
		c.how.sized = measure::automatic;
		EXPECT_TRUE(mbtrim::needs_image(c.how, c.chips, c.left));
		EXPECT_EQ(mbtrim::settled_size(c.how, c.chips, 3 * megabit + 1),
		          c.chips == 1 ? 4 * megabit : 2 * megabit);
		c.how.sized = measure::data;
		EXPECT_EQ(mbtrim::settled_size(c.how, c.chips, 3 * megabit + 1), 3 * megabit + 1);
	}
}

// Only a cut through memory is kept in a file first: a mirror must read its
// input again, and a swap must know its length before it writes.
TEST(Plan, KeepsAStreamOnlyWhereTheCutMustReadItAgain)
{
	using mbtrim::fill;
	const struct {
		command of;
		fill fill_with;
		bool swap, sums, seekable, sized, spools;
	} cases[] = {
	    {command::cut, fill::mirror, false, false, false, false, false},  // repeats what it wrote
	    {command::cut, fill::mirror, false, true, false, false, true},
	    {command::cut, fill::mirror, false, true, true, true, false},
	    {command::cut, fill::none, true, false, true, false, true},       // a swap of a pipe
	    {command::cut, fill::none, true, false, true, true, false},
	    {command::split, fill::mirror, false, false, false, false, true},
	    {command::split, fill::none, true, false, false, false, false},   // an odd end is refused
	    {command::split, fill::pad, false, true, false, false, false},
	};
	for (const auto &c : cases) {
		mbtrim::cut_options how = asked(c.of, megabit, false, false);
		how.fill_with = c.fill_with;
		how.swap = c.swap;
		how.sums = c.sums;
		std::optional<std::uint64_t> left = c.sized ? std::optional<std::uint64_t>(5) : std::nullopt;
		SCOPED_TRACE(testing::Message() << "command " << int(c.of) << ", fill " << int(c.fill_with)
		                                << (c.swap ? ", swapped" : "") << (c.sums ? ", summed" : "")
		                                << (c.seekable ? ", seekable" : "")
		                                << (c.sized ? ", sized" : ""));
		EXPECT_EQ(mbtrim::must_spool(how, c.seekable, left), c.spools);
	}
}

TEST(Plan, ChipsJoinUnfilledOnlyAsASplitLeavesThem)
{
	const struct {
		std::size_t lanes;
		std::vector<std::uint64_t> lengths;
		std::size_t at;  // the chip refused, or lengths.size() for none
	} cases[] = {
	    {1, {256, 256}, 2},        {1, {256, 10}, 2},           {1, {10, 256}, 0},
	    {2, {256, 256}, 2},        {2, {201, 200}, 2},          {2, {1, 0}, 2},
	    {2, {200, 256}, 1},        {2, {0, 256}, 1},            {2, {202, 200}, 1},
	    {4, {2, 1, 1, 1}, 4},      {4, {2, 1, 1, 2}, 3},        {4, {200, 199, 199, 200}, 3},
	    {2, {256, 256, 3, 3}, 4},  {2, {256, 255, 3, 3}, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.lengths) + " in " + std::to_string(c.lanes) + " lanes");
		mbtrim::cut_plan p;
		p.size = 256;
		p.lanes = c.lanes;
		std::optional<mbtrim::refusal> no = mbtrim::unjoinable(p, c.lengths);
		EXPECT_EQ(no ? *no->chip : c.lengths.size(), c.at) << words(no);
	}
}

// A join given what the whole set holds is told that its size is one chip's;
// other chips short of the size are told that they are.
TEST(Plan, JoinOfTheSetsSizeIsToldTheSizeIsEachChips)
{
	const struct {
		std::size_t lanes;
		std::vector<std::uint64_t> lengths;
		std::uint64_t size;
		bool whole_set;
	} cases[] = {
	    {1, {256, 256}, 512, true},        {1, {256, 256, 256, 100}, 868, true},
	    {2, {256, 256, 50, 50}, 612, true}, {1, {256, 256}, 1024, false},
	    {1, {256, 128, 128}, 512, false},  {1, {0, 0, 512}, 512, false},
	    {1, {512, 0, 0}, 512, false},      {1, {100, 256}, 356, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.lengths) + " joined at " + std::to_string(c.size));
		mbtrim::cut_plan p;
		p.size = c.size;
		p.lanes = c.lanes;
		std::string why = words(mbtrim::unjoinable(p, c.lengths));
		EXPECT_EQ(why.starts_with("each chip holds "), c.whole_set) << why;
	}
}

// A split writes no empty chip: the first chip whose first byte would be at
// or past the image's end, by address or by lane, is refused.
TEST(Plan, FindsTheFirstChipThatWouldHoldNothing)
{
	const std::size_t none = SIZE_MAX;
	const struct {
		std::size_t lanes, chips;
		std::uint64_t length;
		std::size_t missing;  // or none
	} cases[] = {
	    {1, 2, 0x200, none}, {1, 2, 0x101, none}, {1, 2, 0x100, 1},   {1, 4, 0x180, 2},
	    {1, 2, 0, 0},        {2, 2, 1, 1},        {2, 2, 2, none},    {4, 4, 3, 3},
	    {4, 4, 1, 1},        {4, 4, 4, none},     {2, 4, 0x200, 2},   {2, 4, 0x201, 3},
	    {2, 4, 0x202, none}, {4, 8, 0x402, 6},    {4, 8, 0x3ff, 4},   {2, 4, 0x100, 2},
	    {2, 2, 0x1000, none},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.length << " bytes into " << c.chips << " chips of 256 in "
		                                << c.lanes << " lanes");
		mbtrim::cut_plan p;
		p.size = 256;
		p.lanes = c.lanes;
		p.chips = c.chips;
		EXPECT_EQ(mbtrim::first_missing(p, c.length).value_or(none), c.missing);
	}
	mbtrim::cut_plan p;
	p.size = 256;
	p.lanes = 4;
	EXPECT_EQ(mbtrim::first_byte(p, 3), 3u);
	EXPECT_EQ(mbtrim::first_byte(p, 6), 0x402u);
	p.lanes = 1;
	EXPECT_EQ(mbtrim::first_byte(p, 3), 0x300u);
}

// An offset leaves nothing to cut where the input ends at it: only a size of
// 0, which asks for nothing, or --pad, which fills, takes that; data that
// ends at the offset over a fill that goes on is an empty cut, not a refusal.
TEST(Plan, OffsetAtTheEndLeavesNothingToCut)
{
	using mbtrim::measure;
	const std::optional<std::uint64_t> unknown;
	const struct {
		std::uint64_t size;
		measure sized;
		bool pad, past_end;
		std::optional<std::uint64_t> left;
		bool refused;
	} cases[] = {
	    {megabit, measure::given, false, true, 0, true},
	    {megabit, measure::given, false, false, 0, true},
	    {megabit, measure::given, false, false, unknown, false},
	    {megabit, measure::given, true, true, 0, false},
	    {0, measure::given, false, true, 0, false},
	    {0, measure::data, false, true, 0, true},
	    {0, measure::data, false, false, 0, true},
	    {0, measure::data, false, false, 2, false},
	    {mbtrim::kilobit, measure::automatic, false, false, 0, true},
	};
	for (const auto &c : cases) {
		mbtrim::cut_options how = asked(command::cut, c.size, false, false);
		how.sized = c.sized;
		if (c.pad)
			how.fill_with = mbtrim::fill::pad;
		mbtrim::passed skip{.asked = 16, .bytes = 16, .past_end = c.past_end};
		SCOPED_TRACE(testing::Message() << c.size << " bytes, measure " << int(c.sized)
		                                << (c.pad ? ", padded" : "") << ", left "
		                                << testing::PrintToString(c.left));
		std::string why = words(mbtrim::past_its_end(mbtrim::plan_of(how, c.size), skip, c.left));
		EXPECT_EQ(!why.empty(), c.refused) << why;
	}
}

using strings = std::vector<std::string>;

// --lossless as a user meets it: refused before any output is touched.
TEST(Lossless, RefusesACutThatWouldDropDataAndTouchesNothing)
{
	for (bool existing : {true, false}) {
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
		sandbox box;
		box.write("big.rom", data(3 * megabit, 3) + std::string(megabit, '\xff'));
		if (existing)
			box.write("out.rom", "old");
		outcome r = box.run({"--lossless", "big.rom", "out.rom", "2"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "mbtrim: big.rom: a cut at 2 Mbit would drop data up to 3 Mbit (393216 "
		                 "bytes); the smallest lossless size is 3 Mbit" + eol());
		if (existing) {
			EXPECT_EQ(box.read("out.rom"), "old");
		}
		EXPECT_EQ(box.names(), existing ? (strings{"big.rom", "out.rom"}) : strings{"big.rom"});
	}
}

TEST(Lossless, ReadErrorInTheAnalysisIsReportedAndNothingIsWritten)
{
	sandbox box;
	box.write("game.rom", times(data(megabit), 4));
	for (strings args : {strings{"game.rom", "out.rom", "auto"}, strings{"-l", "game.rom", "out.rom", "4"},
	                     strings{"-i", "game.rom"}}) {
		SCOPED_TRACE(testing::Message() << "args: " << testing::PrintToString(args));
		outcome r = box.run(args, with_faults("pread@3=" + std::to_string(EIO)));
		EXPECT_EQ(r.status, 1) << args[0];
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "mbtrim: game.rom: cannot read: Input/output error\n");
		EXPECT_EQ(box.names(), strings{"game.rom"});
	}
}

}  // namespace
