// The byte pipeline in-process: the reader that makes a cut with its fill,
// read in pieces of every size, the dealer that hands an image out to the
// chips of a set, and the join reader that weaves them back, checked against
// plain rearrangements made here.

#include "chips.hpp"
#include "copy.hpp"
#include "harness.hpp"
#include "pipeline.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

namespace {


// Reads by position from offset zero, advancing by what it has gathered, so the file position that
// writing left neither matters nor moves. A failed read ends the loop as the end of the file does,
// and the string is then short.
std::string contents(int fd)
{
	std::string out;
	char buf[4096];
	for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;)
		out.append(buf, static_cast<std::size_t>(n));
	return out;
}

// With neither pad nor mirror, the cut ends at size or at the input's end, whichever comes first.
// With either one, a short input is filled up to size.
struct read_case {
	std::size_t input, size;
	std::optional<unsigned char> pad;
	bool mirror;
};

TEST(Reader, GivesTheCutWithItsFillInPiecesOfAnySize)
{
	const read_case cases[] = {
	    {1000, 600, std::nullopt, false}, {600, 1000, std::nullopt, false},
	    {600, 1000, 0xff, false},         {600, 1000, 0x00, false},
	    {600, 2000, std::nullopt, true},  {3, 10, std::nullopt, true},
	    {0, 16, 0xff, false},             {1000, 1000, 0x00, true},
	};
	for (const read_case &c : cases)
		for (std::size_t piece : {1u, 7u, 512u, 4096u}) {
			SCOPED_TRACE(testing::Message() << c.input << " bytes to " << c.size << ", pieces of "
			                                << piece);
			std::string input = random_bytes(c.input);
			// substr stops at the input's end, so 600 bytes cut at 1000 give 600 here, and only a
			// pad or a mirror lengthens that.
			std::string want = input.substr(0, c.size);
			if (c.pad)
				want.resize(c.size, static_cast<char>(*c.pad));
			// A mirror replaces the padded string outright. An empty input has nothing to repeat,
			// so it keeps what the lines above made.
			if (c.mirror && !input.empty())
				want = mirrored(input, c.size);
			int fd = memory_file(input);
			mbtrim::cut_reader from(fd, c.size, c.pad, c.mirror);
			std::string got;
			std::vector<unsigned char> buf(piece);
			for (;;) {
				mbtrim::copy_result r = from.read(buf.data(), piece);
				ASSERT_EQ(r.where, mbtrim::fault::none);
				got.append(reinterpret_cast<const char *>(buf.data()), r.copied);
				// A piece that is not full marks the end, so the reader has to fill every piece
				// before it. In pieces of 1, a cut of 600 takes 600 full reads and then one of
				// zero bytes.
				if (r.copied < piece)
					break;
			}
			close(fd);
			EXPECT_TRUE(same_bytes(got, want));
		}
}

TEST(Dealer, PutsEachByteInItsChipWhateverThePieces)
{
	const mbtrim::layout sets[] = {
	    {.chips = 2, .lanes = 1, .chip = 300},
	    {.chips = 4, .lanes = 2, .chip = 256, .swap = 2},
	    {.chips = 2, .lanes = 2, .chip = 256, .swap = 4},
	    {.chips = 4, .lanes = 4, .chip = 255},
	    {.chips = 8, .lanes = 2, .chip = 64},
	};
	for (const mbtrim::layout &set : sets)
		for (std::size_t length : {set.image(), set.image() - 3, set.image() / 2 + 1}) {
			SCOPED_TRACE(testing::Message() << set.chips << " chips of " << set.chip << " in "
			                                << set.lanes << " lanes, " << length << " bytes");
			std::string image = random_bytes(length);
			std::vector<int> fds;
			for (std::size_t c = 0; c < set.chips; ++c)
				fds.push_back(memory_file(""));
			mbtrim::dealer to(set, fds);
			// put takes a pointer it may write through, so it gets a copy and image stays intact
			// for working out what each chip should hold.
			std::string copy = image;
			auto *bytes = reinterpret_cast<unsigned char *>(copy.data());
			// Pieces of whole words, of varying length; only the last may end in part of one.
			const std::size_t word = set.swap == 4 ? 4 : 2;
			// The comma order matters: at moves on by the step just used before step changes. With
			// words of 2 the steps run 2, 8, 26, 18, 56, always 1 to 31 words, and min trims the
			// last to what is left.
			for (std::size_t at = 0, step = word; at < copy.size();
			     at += step, step = (step / word * 3 % 31 + 1) * word)
				ASSERT_FALSE(to.put(bytes + at, std::min(step, copy.size() - at)));
			std::vector<std::string> want = dealt(image, set);
			for (std::size_t c = 0; c < set.chips; ++c) {
				EXPECT_TRUE(same_bytes(contents(fds[c]), want[c])) << "chip " << c;
				close(fds[c]);
			}
		}
}

// The join reader gives back what the dealer dealt, for every shape of set,
// a short last bank and an odd chip swapped whole included.
TEST(JoinReader, WeavesBackWhatTheDealerDealt)
{
	// A chip of 301 bytes in one lane is odd, so the second chip begins in the middle of one of
	// the image's two-byte pairs.
	const mbtrim::layout sets[] = {
	    {.chips = 2, .lanes = 1, .chip = 301, .swap = 2},
	    {.chips = 4, .lanes = 2, .chip = 256, .swap = 2},
	    {.chips = 2, .lanes = 2, .chip = 258, .swap = 4},
	    {.chips = 4, .lanes = 4, .chip = 255},
	    {.chips = 8, .lanes = 2, .chip = 64},
	};
	// The shorter length takes two bytes from each lane of the last bank, so its chips stay equal
	// in length: with 2 lanes, 4 bytes go.
	for (const mbtrim::layout &set : sets)
		for (std::size_t length : {set.image(), set.image() - 2 * set.lanes}) {
			SCOPED_TRACE(testing::Message() << set.chips << " chips of " << set.chip << " in "
			                                << set.lanes << " lanes, " << length << " bytes");
			std::string image = random_bytes(length);
			std::vector<int> chips;
			for (std::size_t c = 0; c < set.chips; ++c)
				chips.push_back(memory_file(""));
			std::string copy = image;
			ASSERT_FALSE(mbtrim::dealer(set, chips).put(reinterpret_cast<unsigned char *>(copy.data()),
			                                            copy.size()));
			// Dealing may leave each file positioned past its data, so all are rewound for the
			// join to start at their first bytes.
			for (int fd : chips)
				ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
			mbtrim::cut_plan p;
			// The plan's size is that of one chip, not of the joined image.
			p.size = set.chip;
			p.swap = set.swap;
			p.lanes = set.lanes;
			int out = memory_file("");
			std::size_t at_fault = 0;
			std::vector<mbtrim::hash> sums;
			mbtrim::copy_result c = mbtrim::weave_out(p, chips, out, at_fault, sums);
			EXPECT_EQ(c.where, mbtrim::fault::none);
			EXPECT_TRUE(same_bytes(contents(out), image));
			close(out);
			for (int fd : chips)
				close(fd);
		}
}

TEST(Lanes, WeavingUndoesDealing)
{
	for (std::size_t w : {2u, 4u}) {
		SCOPED_TRACE(testing::Message() << "w: " << testing::PrintToString(w));
		for (std::size_t n : {0u, 4u, 8u, 1024u}) {
			std::string image = random_bytes(n);
			// Each n is a multiple of 4, so n / w is exact for both lane counts. The pointers
			// taken below stay good only while these strings are not resized.
			std::vector<std::string> lanes(w, std::string(n / w, '\0'));
			std::vector<unsigned char *> out;
			for (std::string &l : lanes)
				out.push_back(reinterpret_cast<unsigned char *>(l.data()));
			mbtrim::unweave(reinterpret_cast<const unsigned char *>(image.data()), n, w, out.data());
			// Checks the dealing by itself, since matching mistakes in unweave and weave would
			// cancel out in the round trip. With 4 lanes, byte 6 belongs in lane 2 at offset 1.
			for (std::size_t i = 0; i < n; ++i)
				ASSERT_EQ(lanes[i % w][i / w], image[i]) << w << " lanes, byte " << i;
			std::string back(n, '\0');
			mbtrim::weave(out.data(), n, w, reinterpret_cast<unsigned char *>(back.data()));
			EXPECT_EQ(back, image) << w << " lanes, " << n << " bytes";
		}
	}
}

}  // namespace
