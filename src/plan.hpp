#pragma once
// The plan of a run, from what was asked and what is known of the input: the
// size it settles on, the guards against dropping data, and what the input
// must be made to give the cut. No call here reads or writes a file.

#include "cli.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

// The cut a run makes: what was asked, with the size it settled on.
struct cut_plan {
	std::uint64_t size = 0;             // of the cut, or of each chip of a set
	measure sized = measure::given;     // how the size was asked
	std::optional<unsigned char> pad;  // the byte that fills, when padded
	bool mirror = false;
	unsigned swap = 0;  // the word whose bytes are reversed, if any
	bool sums = false;
	std::size_t lanes = 1;
	format to = format::bin;  // and as records: their size, and the first address
	unsigned record = 0;
	std::uint64_t base = 0;

	bool fills() const { return pad || mirror; }
};

// What --skip did to the input.
struct passed {
	std::uint64_t asked = 0;  // the offset given
	std::uint64_t bytes = 0;  // passed over at its start
	bool past_end = false;    // known to hold nothing after them
};

cut_plan plan_cut(const cut_options &how, std::uint64_t size);
// The smallest chip, 2^j kilobits, of which chips hold bytes.
std::uint64_t chip_for(std::uint64_t bytes, std::uint64_t chips);
// "2 chips of 4 Mbit", as the set's messages say it.
std::string chips_in_words(std::uint64_t chips, std::uint64_t size);

// Whether the input is read from records (not an SMD file).
bool from_records(const cut_options &how);
// Whether the run must drop no data: with --lossless, and for a set or an
// image read from records unless --truncate lets it.
bool keeps_all_data(const cut_options &how);
// How far a stream is read to see that a set of bytes drops no data: an
// overdump of 16 copies.
std::uint64_t stream_check_limit(std::uint64_t bytes);
// Where a split must keep its input, a stream that tells no length (left),
// to see that the set drops none of it: the limit it is kept to.
std::optional<std::uint64_t> stream_to_check(const cut_options &how, std::uint64_t chips,
                                             std::optional<std::uint64_t> left);
// Why a stream that goes on past that limit is refused.
std::string goes_on_past(const cut_options &how, std::uint64_t chips, std::uint64_t limit);
// Whether the size, or the guard against dropping data, needs to know where
// the input's data ends.
bool needs_image(const cut_options &how, std::uint64_t chips, std::optional<std::uint64_t> left);
// The size of the cut, or of each chip, for an image whose data ends at
// data_end.
std::uint64_t settled_size(const cut_options &how, std::uint64_t chips, std::uint64_t data_end);
// Why chips chips of size (a split's, or a join's one at a time), or a cut
// with --lossless, would drop data that ends at data_end; empty where they
// drop none or may.
std::string drops_data(const cut_options &how, std::uint64_t size, std::uint64_t chips,
                       std::uint64_t data_end);
// Whether a cut through memory (swapped or summed) needs the input kept in a
// file of its own: repeats read it again, and a swapped cut must know its
// length before a byte reaches what may be a stream.
bool must_spool(const cut_options &how, bool seekable, std::optional<std::uint64_t> left);

// How long the image of a cut of size bytes is, where that is known.
std::optional<std::uint64_t> image_length(const cut_plan &p, std::optional<std::uint64_t> left,
                                          std::uint64_t size);
// Why a cut of bytes cannot be swapped in words of word bytes.
std::string odd_length(std::uint64_t bytes, unsigned word);
// Why records cannot address an output of bytes from p's base: past 32 bits.
std::string unaddressable(const cut_plan &p, std::uint64_t bytes);
// Why chips of the given lengths, each the first size bytes of an input,
// cannot be joined unfilled, at is the chip; empty if they can. Only the
// last bank may end early, as a split leaves it: no lane longer than the one
// before, and the last at most a byte shorter than the first.
std::string unjoinable(const cut_plan &p, const std::vector<std::uint64_t> &lengths,
                       std::size_t &at);
// The first of chips chips that an image of length bytes would leave
// without a byte, its first byte at or past the end: a bank that starts
// there, or a lane of the last bank; none where every chip has a byte.
std::optional<std::size_t> first_missing(const cut_plan &p, std::size_t chips, std::uint64_t length);
// The byte of the image that is the chip's first.
std::uint64_t first_byte(const cut_plan &p, std::size_t chip);
// An offset at or past the end of the input leaves nothing to cut, which
// only --pad fills; left is what there is to read, where that is known.
std::string past_its_end(const cut_plan &p, const passed &skip, std::optional<std::uint64_t> left);

}  // namespace mbtrim
