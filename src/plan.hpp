#pragma once
// The plan of a run, from what was asked, what the source found of the input
// and, with the size dat, the cut a DAT lists: the size it settles on, the
// guards against dropping data, and what the input must be made to give the
// cut; or why it cannot go ahead. No call here reads or writes a file.

#include "analysis.hpp"
#include "refusal.hpp"
#include "request.hpp"

#include <cstdint>
#include <optional>
#include <variant>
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
	std::size_t chips = 1;
	command of = command::cut;
	format to = format::bin;  // and as records: their size, and the first address
	unsigned record = 0;
	std::uint64_t base = 0;
	bool from_offset = false;  // the input's length counts from an offset asked in bytes

	bool fills() const { return pad || mirror; }
	// The bytes of the image the chips hold.
	std::uint64_t image() const { return size * chips; }
};

// What --skip did to the input.
struct passed {
	std::uint64_t asked = 0;  // the offset given
	std::uint64_t bytes = 0;  // passed over at its start
	bool past_end = false;    // known to hold nothing after them
};

// What the source found of an input, made ready as the rules below ask.
struct input_facts {
	std::optional<std::uint64_t> left;      // to read from where it stands, where known
	std::optional<std::uint64_t> data_end;  // where its data ends, where that was asked
	bool goes_on = false;                   // a stream kept to a limit that held more
	passed skipped;
};

using planned = std::variant<cut_plan, refusal>;

// The plan of a cut, or of a split into chips: with the size dat, of the
// cut that matched, from where it starts.
planned plan_cut(const cut_options &how, const input_facts &f, const candidate *matched = nullptr);
planned plan_split(const cut_options &how, std::size_t chips, const input_facts &f,
                   const candidate *matched = nullptr);
// What one chip of a join holds of the size, from its facts, or why it
// cannot be joined: asked of each chip as it is taken in, before the next.
std::variant<std::uint64_t, refusal> plan_join_chip(const cut_options &how, const input_facts &f,
                                                    std::size_t chip);
// The plan of a join of chips that hold held bytes each of the size.
planned plan_join(const cut_options &how, const std::vector<std::uint64_t> &held);
// What the copy showed that the plan could not know: a stream that ended at
// the offset, or a split's stream that leaves a chip empty or an odd length.
std::optional<refusal> after_copy(const cut_plan &p, const input_facts &f, std::uint64_t copied);

// The rules the source asks before it finds the facts: how far a stream is
// kept to see that a set drops no data (none where it need not be), whether
// the data's end is wanted, and whether a seekable copy is.
std::optional<std::uint64_t> stream_to_check(const cut_options &how, std::uint64_t chips,
                                             std::optional<std::uint64_t> left);
bool needs_image(const cut_options &how, std::uint64_t chips, std::optional<std::uint64_t> left);
// Whether the offset is known to leave nothing, which the plan refuses
// before anything past it is read.
bool nothing_past(const cut_options &how, std::uint64_t chips, const passed &skip);
bool must_spool(const cut_options &how, bool seekable, std::optional<std::uint64_t> left);
// Whether the input is read from records (not an SMD file).
bool from_records(const cut_options &how);

// The rules the plans above are made of.
cut_plan plan_of(const cut_options &how, std::uint64_t size, std::size_t chips = 1);
// The smallest chip, 2^j kilobits, of which chips hold bytes.
std::uint64_t chip_for(std::uint64_t bytes, std::uint64_t chips);
// The size of the cut, or of each chip, for an image whose data ends at
// data_end.
std::uint64_t settled_size(const cut_options &how, std::uint64_t chips, std::uint64_t data_end);
// Where chips chips of size (a split's, or a join's one at a time), or a cut
// with --lossless, would drop data that ends at data_end.
std::optional<refusal> drops_data(const cut_options &how, std::uint64_t size, std::uint64_t chips,
                                  std::uint64_t data_end);
// Where chips of the given lengths, each the first p.size bytes of an input,
// cannot be joined unfilled: only the last bank may end early, as a split
// leaves it, no lane longer than the one before, and the last at most a
// byte shorter than the first. The refusal names the chip.
std::optional<refusal> unjoinable(const cut_plan &p, const std::vector<std::uint64_t> &lengths);
// The first of p's chips that an image of length bytes would leave without
// a byte, its first byte at or past the end: a bank that starts there, or a
// lane of the last bank; none where every chip has a byte.
std::optional<std::size_t> first_missing(const cut_plan &p, std::uint64_t length);
// The byte of the image that is the chip's first.
std::uint64_t first_byte(const cut_plan &p, std::size_t chip);
// An offset at or past the end of the input leaves nothing to cut, which
// only --pad fills; left is what there is to read, where that is known.
std::optional<refusal> past_its_end(const cut_plan &p, const passed &skip,
                                    std::optional<std::uint64_t> left);

}  // namespace mbtrim
