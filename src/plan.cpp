#include "plan.hpp"
#include "units.hpp"

#include <algorithm>
#include <bit>

namespace mbtrim {

cut_plan plan_cut(const cut_options &how, std::uint64_t size)
{
	return {.size = size,
	        .sized = how.sized,
	        .pad = how.fill_with == fill::pad ? std::optional(how.pad) : std::nullopt,
	        .mirror = how.fill_with == fill::mirror,
	        .swap = how.swap,
	        .sums = how.sums,
	        .lanes = how.lanes,
	        .to = how.to,
	        .record = how.record ? static_cast<unsigned>(how.record) : traits(how.to).per_record,
	        .base = how.base};
}

std::uint64_t chip_for(std::uint64_t bytes, std::uint64_t chips)
{
	return std::max(kilobit, std::bit_ceil((bytes + chips - 1) / chips));
}

std::string chips_in_words(std::uint64_t chips, std::uint64_t size)
{
	return std::to_string(chips) + (chips == 1 ? " chip of " : " chips of ") + size_in_words(size);
}

bool from_records(const cut_options &how)
{
	return traits(how.from).addressed;
}

// An image read from records holds only what they gave, as a set does.
bool keeps_all_data(const cut_options &how)
{
	return how.lossless || ((how.of != command::cut || from_records(how)) && !how.truncate);
}

std::uint64_t stream_check_limit(std::uint64_t bytes)
{
	return bytes > UINT64_MAX / 16 ? UINT64_MAX - 1 : bytes * 16;
}

// A set drops no data unless --truncate lets it: an input longer than the
// set is read to its end, a stream to 16 times the set at most, to see where
// its data ends.
std::optional<std::uint64_t> stream_to_check(const cut_options &how, std::uint64_t chips,
                                             std::optional<std::uint64_t> left)
{
	if (how.of != command::split || !keeps_all_data(how) || how.sized != measure::given || left)
		return std::nullopt;
	return stream_check_limit(how.size * chips);
}

std::string goes_on_past(const cut_options &how, std::uint64_t chips, std::uint64_t limit)
{
	bool join = how.of == command::join;
	return "goes on past " + size_in_words(limit) + ", 16 times " +
	       (join ? "a chip of " + size_in_words(how.size)
	             : "what " + chips_in_words(chips, how.size) + " hold") +
	       (join ? "; a join" : "; a set") +
	       " reads no further, and would drop the rest only with --truncate";
}

bool needs_image(const cut_options &how, std::uint64_t chips, std::optional<std::uint64_t> left)
{
	if (how.sized != measure::given)
		return true;
	if (!keeps_all_data(how))
		return false;
	return how.lossless || !left || *left > how.size * chips;  // else nothing past the set to drop
}

std::uint64_t settled_size(const cut_options &how, std::uint64_t chips, std::uint64_t data_end)
{
	switch (how.sized) {
	case measure::automatic:
		return chip_for(data_end, chips);
	case measure::data:
		return data_end;
	case measure::given:
	case measure::matched:  // settled by the DAT before the plan
		break;
	}
	return how.size;
}

std::string drops_data(const cut_options &how, std::uint64_t size, std::uint64_t chips,
                       std::uint64_t data_end)
{
	if (!keeps_all_data(how) || size * chips >= data_end)
		return {};
	std::string or_truncate = how.lossless ? "" : " (or --truncate to drop the rest)";
	if (how.of == command::join)
		return "a chip of " + size_in_words(size) + " would drop data up to " +
		       size_in_words(data_end) + "; chips of " + size_in_words(chip_for(data_end, 1)) +
		       " hold it all" + or_truncate;
	if (how.of == command::split)
		return chips_in_words(chips, size) + " hold " + size_in_words(size * chips) + " of its " +
		       size_in_words(data_end) + " of data; " +
		       chips_in_words(chips, chip_for(data_end, chips)) + " hold it all" + or_truncate;
	return "a cut at " + size_in_words(size) + " would drop data up to " + size_in_words(data_end) +
	       (data_end < kilobit ? "" : " (" + count_of_bytes(data_end) + ")") +
	       "; the smallest lossless size is " + size_in_words(data_end) + or_truncate;
}

// A plain cut repeats a pipe from what it wrote; a split writes files of its
// own, which an odd end discards.
bool must_spool(const cut_options &how, bool seekable, std::optional<std::uint64_t> left)
{
	bool cut = how.of == command::cut;
	if (cut && !how.swap && !how.sums)
		return false;
	return (how.fill_with == fill::mirror && !seekable) || (cut && how.swap && !left);
}

std::optional<std::uint64_t> image_length(const cut_plan &p, std::optional<std::uint64_t> left,
                                          std::uint64_t size)
{
	if (p.fills())
		return size;
	return left ? std::optional(std::min(*left, size)) : std::nullopt;
}

std::string odd_length(std::uint64_t bytes, unsigned word)
{
	if (word == 4)
		return "the cut would hold " + count_of_bytes(bytes) + ", not a multiple of 4, which "
		       "--swap=4 cannot take: it reverses the four bytes of every 32-bit word";
	return "the cut would hold an odd " + count_of_bytes(bytes) +
	       ", which --swap cannot take: it swaps the two bytes of every 16-bit word";
}

std::string unaddressable(const cut_plan &p, std::uint64_t bytes)
{
	const format_traits &to = traits(p.to);
	if (!to.addressed || bytes == 0 || p.base + bytes - 1 <= to.last_address)
		return {};
	return "records address " + std::string(to.reach) +
	       " at most, and this output would reach address " + address_in_hex(p.base + bytes - 1);
}

namespace {

// Whether a join's size is what the whole set holds, as a split's image is:
// chips of one length, but the last bank's, which may be shorter.
bool the_set_as_one_chip(const cut_plan &p, const std::vector<std::uint64_t> &lengths)
{
	std::uint64_t total = 0;
	for (std::size_t j = 0; j < lengths.size(); ++j) {
		bool last_bank = j + p.lanes >= lengths.size();
		if (lengths[j] > lengths[0] || (!last_bank && lengths[j] != lengths[0]))
			return false;
		total += lengths[j];
	}
	return lengths[0] > 0 && total == p.size;
}

}  // namespace

std::string unjoinable(const cut_plan &p, const std::vector<std::uint64_t> &lengths,
                       std::size_t &at)
{
	std::size_t last_bank = lengths.size() - p.lanes;
	for (at = 0; at < last_bank; ++at)
		if (lengths[at] < p.size)
			return the_set_as_one_chip(p, lengths)
			           ? "each chip holds " + size_in_words(lengths[at]) +
			                 ": the size of a join is one chip's, " + size_as_typed(lengths[at])
			           : "holds " + bytes_in_words(lengths[at]) + ", less than a chip of " +
			                 bytes_in_words(p.size) + ", and is not the last; --pad or --mirror "
			                 "would fill it";
	for (at = last_bank + 1; at < lengths.size(); ++at) {
		std::size_t lane = at - last_bank;
		std::size_t against = lengths[at] > lengths[at - 1] ? lane - 1 : 0;
		std::uint64_t other = lengths[last_bank + against];
		if (lengths[at] > other || lengths[at] + 1 < other)
			return "holds " + bytes_in_words(lengths[at]) + ", but the chip for lane " +
			       std::to_string(against) + " holds " + bytes_in_words(other) +
			       ": the lanes of a bank end within a byte of each other, each no longer "
			       "than the one before";
	}
	return {};
}

std::optional<std::size_t> first_missing(const cut_plan &p, std::size_t chips, std::uint64_t length)
{
	std::uint64_t bank = p.size * p.lanes;
	if (bank == 0)  // chips of no bytes are refused as a usage error
		return std::nullopt;
	std::uint64_t chip = length / bank * p.lanes + std::min<std::uint64_t>(length % bank, p.lanes);
	if (chip >= chips)
		return std::nullopt;
	return static_cast<std::size_t>(chip);
}

std::uint64_t first_byte(const cut_plan &p, std::size_t chip)
{
	return chip / p.lanes * p.size * p.lanes + chip % p.lanes;
}

std::string past_its_end(const cut_plan &p, const passed &skip, std::optional<std::uint64_t> left)
{
	// A size of 0 asks for nothing, and gets it; data is what the offset
	// leaves, and there it leaves none.
	if (skip.asked == 0 || (p.size == 0 && p.sized != measure::data) || p.pad)
		return {};
	if (!skip.past_end && left != 0)
		return {};
	return "the offset " + size_in_words(skip.asked) + " is past its end (" +
	       size_in_words(skip.bytes) +
	       "); an offset in decimal digits counts megabits, 0x200 is 512 bytes";
}

}  // namespace mbtrim
