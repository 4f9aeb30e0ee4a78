// The words of the plan's refusals, and of the source's errors.

#include "writers.hpp"
#include "errors.hpp"
#include "platform_io.hpp"
#include "units.hpp"

#include <string>

namespace mbtrim {

// Turns a refusal or a source error into a sentence by switching on its kind and filling in the
// fields that kind uses. refusal_text hands the longer kinds to helpers, and odd_length_text ends
// in the words made here, so they must stay a clause that starts with "which". A word other than 4
// gets the 16-bit wording. The limits are not checked again here, and a kind without a sentence
// gives empty text.
std::string what_swap_takes(unsigned word)
{
	return word == 4 ? "which --swap=4 cannot take: it reverses the four bytes of every 32-bit word"
	                 : "which --swap cannot take: it swaps the two bytes of every 16-bit word";
}

namespace {

// "2 chips of 4 Mbit", as the set's messages say it.
std::string chips_in_words(std::uint64_t chips, std::uint64_t size)
{
	return std::to_string(chips) + (chips == 1 ? " chip of " : " chips of ") + size_in_words(size);
}

std::string goes_on_past_text(const refusal &r)
{
	bool join = r.of == command::join;
	// The 16 is fixed in the words while the limit comes from the refusal, so the two must agree:
	// for 2 chips of 4 Mbit, 16 * 8 = 128 Mbit.
	return "goes on past " + size_in_words(r.limit) + ", 16 times " +
	       (join ? "a chip of " + size_in_words(r.size)
	             : "what " + chips_in_words(r.chips, r.size) + " hold") +
	       (join ? "; a join" : "; a set") +
	       " reads no further, and would drop the rest only with --truncate";
}

std::string drops_data_text(const refusal &r)
{
	std::string or_truncate = r.lossless ? "" : " (or --truncate to drop the rest)";
	if (r.of == command::join)
		return "a chip of " + size_in_words(r.size) + " would drop data up to " +
		       size_in_words(r.bytes) + "; chips of " + size_in_words(r.fits) + " hold it all" +
		       or_truncate;
	// A split keeps its number of chips and offers larger ones: 2 chips of 4 Mbit hold 8 of 12
	// Mbit, and 2 of 8 Mbit hold it all.
	if (r.of == command::split)
		return chips_in_words(r.chips, r.size) + " hold " + size_in_words(r.size * r.chips) +
		       " of its " + size_in_words(r.bytes) + " of data; " +
		       chips_in_words(r.chips, r.fits) + " hold it all" + or_truncate;
	// From one kilobit up, the exact byte count is added in brackets.
	return "a cut at " + size_in_words(r.size) + " would drop data up to " + size_in_words(r.bytes) +
	       (r.bytes < kilobit ? "" : " (" + count_of_bytes(r.bytes) + ")") +
	       "; the smallest lossless size is " + size_in_words(r.fits) + or_truncate;
}

std::string odd_length_text(const refusal &r)
{
	// Six bytes are even yet not a multiple of 4, so "odd" would be the wrong word for a swap of
	// 32-bit words.
	if (r.word == 4)
		return "the cut would hold " + count_of_bytes(r.bytes) + ", not a multiple of 4, " +
		       what_swap_takes(4);
	return "the cut would hold an odd " + count_of_bytes(r.bytes) + ", " + what_swap_takes(2);
}

std::string past_its_end_text(const refusal &r)
{
	return "the offset " + size_in_words(r.asked) + " is past its end (" + size_in_words(r.bytes) +
	       "); an offset in decimal digits counts megabits, 0x200 is 512 bytes";
}

}  // namespace

std::string refusal_text(const refusal &r, std::string_view input)
{
	using rule = refusal::rule;
	// The field bytes changes meaning with the rule: a length in short_chip, an address in
	// unaddressable, a chip's start in empty_chip. Check the case before reusing it.
	switch (r.what) {
	case rule::past_its_end:
		return past_its_end_text(r);
	case rule::goes_on_past:
		return goes_on_past_text(r);
	case rule::drops_data:
		return drops_data_text(r);
	case rule::odd_length:
		return odd_length_text(r);
	case rule::unaddressable:
		return "records address " + std::string(traits(r.to).reach) +
		       " at most, and this output would reach address " + address_in_hex(r.bytes);
	case rule::short_chip:
		return "holds " + bytes_in_words(r.bytes) + ", less than a chip of " +
		       bytes_in_words(r.size) + ", and is not the last; --pad or --mirror would fill it";
	case rule::size_of_the_set:
		return "each chip holds " + size_in_words(r.bytes) + ": the size of a join is one chip's, " +
		       size_as_typed(r.bytes);
	// Bytes dealt out in turn give lanes such as 5 and 4 for 9 bytes; 4 and 5, or 5 and 3, break
	// the rule.
	case rule::uneven_lanes:
		return "holds " + bytes_in_words(r.bytes) + ", but the chip for lane " +
		       std::to_string(r.lane) + " holds " + bytes_in_words(r.length) +
		       ": the lanes of a bank end within a byte of each other, each no longer than the "
		       "one before";
	// The sentence is about the chip, so this case alone has to name the input. With 512-byte
	// chips and an input of 512 bytes, the second chip would start at byte 512, where nothing is
	// left.
	case rule::empty_chip:
		return "its chip would start at byte " + std::to_string(r.bytes) + ", but " +
		       quoted(input) + " holds only " + bytes_in_words(r.length) +
		       (r.from_offset ? " from the offset" : "") + "; --pad would make it blank";
	case rule::nothing_to_repeat:
		return make_error_code(reason::nothing_to_repeat).message();
	// For example, 1024 bytes over 3 chips leave 1 byte over.
	case rule::uneven_match:
		return "the cut that matched holds " + bytes_in_words(r.bytes) + ", which " +
		       std::to_string(r.chips) + " chips cannot hold a like share of each";
	}
	return {};
}

std::string source_error_text(const source_error &e)
{
	using kind = source_error::kind;
	// Shared by the three kinds about keeping a copy; the others ignore it and need no folder in
	// where.
	std::string cannot = "cannot keep a copy in " + quoted(e.where) + ": ";
	switch (e.what) {
	case kind::none:
		break;
	case kind::failed:
		return e.fault.message();
	// Takes the bare error, not the whole failure as above, since the prefix already says what
	// could not be done.
	case kind::cannot_keep:
		return cannot + e.fault.error.message();
	// Here bytes is what had been copied when it stopped; for no_room it is what the whole copy
	// would take.
	case kind::kept_full:
		return cannot + "took " + count_of_bytes(e.bytes) + " and stopped, as more would leave " +
		       platform::room_kept + "; name a file instead, or set TMPDIR to a folder with room";
	case kind::no_room:
		return cannot + "it would take " + count_of_bytes(e.bytes) + " and leave " +
		       platform::room_kept + "; set TMPDIR to a folder with room";
	// Here bytes is the limit passed, not the size of the input.
	case kind::too_big:
		return "holds more than " + size_in_words(e.bytes) + ", more than any file of its kind";
	}
	return {};
}

}  // namespace mbtrim
