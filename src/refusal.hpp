#pragma once
// Why the plan refuses a run, before any output opens or once the copy has
// shown what only it could: the rule, and the numbers its words need. The
// writers word it.

#include "formats.hpp"
#include "request.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mbtrim {

struct refusal {
	enum class rule {
		past_its_end,       // asked, bytes: the offset, and what it passed
		goes_on_past,       // limit, size, chips: a stream longer than the set may drop
		drops_data,         // size, chips, bytes: where the data ends, fits: the size
		                    // that holds it all, lossless
		odd_length,         // bytes, word
		unaddressable,      // bytes: the last address, to
		short_chip,         // bytes, size: a join's chip short of the size, not the last
		size_of_the_set,    // bytes: each chip's, where the size asked is the set's
		uneven_lanes,       // bytes, lane, length: a lane's chip against lane's
		empty_chip,         // bytes: where the chip would start, length, from_offset
		nothing_to_repeat,  // a chip to mirror that holds nothing
		uneven_match,       // bytes, chips: the cut a DAT lists, for a set
	};
	rule what = rule::past_its_end;
	command of = command::cut;
	std::uint64_t bytes = 0, size = 0, limit = 0, length = 0, asked = 0, fits = 0;
	std::size_t chips = 1, lane = 0;
	unsigned word = 0;
	format to = format::bin;
	bool lossless = false;
	bool from_offset = false;  // the input's length is counted from --skip's offset
	// The chip it is told of, by its place in the set (a split's outputs, a
	// join's inputs); none for the input.
	std::optional<std::size_t> chip = std::nullopt;
};

}  // namespace mbtrim
