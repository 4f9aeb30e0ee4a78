// The plan in-process, from tables of image facts and no files: which sets
// and lossless cuts would drop data, and which chips can be joined unfilled.

#include "harness.hpp"
#include "plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mbtrim::request;

request asked(request::action what, std::uint64_t size, bool lossless, bool truncate,
              std::size_t lanes = 1)
{
	request r;
	r.what = what;
	r.size = size;
	r.lossless = lossless;
	r.truncate = truncate;
	r.lanes = lanes;
	return r;
}

TEST(Plan, SetsAndLosslessCutsDropNoData)
{
	const auto split = request::action::split, cut = request::action::cut,
	           join = request::action::join;
	const struct {
		request r;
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
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why.empty() ? "passes" : c.why);
		EXPECT_EQ(mbtrim::drops_data(c.r, c.chips, c.data_end), c.why);
	}
}

TEST(Plan, ChipsJoinUnfilledOnlyAsASplitLeavesThem)
{
	const auto join = request::action::join;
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
		request r = asked(join, 256, false, false, c.lanes);
		std::size_t at = 0;
		std::string why = mbtrim::unjoinable(r, c.lengths, at);
		EXPECT_EQ(why.empty() ? c.lengths.size() : at, c.at) << why;
	}
}

}  // namespace
