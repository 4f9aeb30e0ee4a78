#include "plan.hpp"
#include "errors.hpp"
#include "units.hpp"

#include <algorithm>
#include <bit>

namespace mbtrim {

std::optional<unsigned char> pad_byte(const request &r)
{
	return r.shorter == request::fill::pad ? std::optional(r.pad) : std::nullopt;
}

std::uint64_t chip_for(std::uint64_t bytes, std::uint64_t chips)
{
	return std::max(kilobit, std::bit_ceil((bytes + chips - 1) / chips));
}

bool keeps_all_data(const request &r)
{
	bool set = r.what == request::action::split || r.what == request::action::join;
	return r.lossless || (set && !r.truncate);
}

std::uint64_t stream_check_limit(std::uint64_t bytes)
{
	return bytes > unbounded / 16 ? unbounded - 1 : bytes * 16;
}

std::string chips_in_words(std::uint64_t chips, std::uint64_t size)
{
	return std::to_string(chips) + (chips == 1 ? " chip of " : " chips of ") + size_in_words(size);
}

namespace {

// A set drops no data unless --truncate lets it: an input longer than the
// set is read to its end, a stream to 16 times the set at most, to see
// where its data ends.
std::string keep_what_a_set_checks(const request &r, input &in, std::uint64_t chips)
{
	std::uint64_t set = r.size * chips;
	std::uint64_t limit = stream_check_limit(set);
	if (bytes_left(in) || r.sized != request::measure::given)
		return {};
	if (std::string why = spool(in, limit); !why.empty())
		return why;
	if (in.goes_on)
		return "goes on past " + size_in_words(limit) + ", 16 times what " +
		       chips_in_words(chips, r.size) + " hold; a set reads no further, and would drop the "
		       "rest only with --truncate";
	return {};
}

// Sizes the image tells, and the guards against dropping data, need the
// image read first; the output is not touched until then. A set of chips
// holds chips times the size.
std::string settle_size(request &r, input &in, std::uint64_t chips)
{
	bool set = r.what == request::action::split;
	bool guarded = keeps_all_data(r);
	if (r.sized == request::measure::given && !guarded)
		return {};
	if (set && guarded)
		if (std::string why = keep_what_a_set_checks(r, in, chips); !why.empty())
			return why;
	std::optional<std::uint64_t> left = bytes_left(in);
	if (r.sized == request::measure::given && !r.lossless && left && *left <= r.size * chips)
		return {};  // nothing past the set to drop
	image im;
	if (std::string why = read_image(in, im); !why.empty())
		return why;
	if (r.sized == request::measure::fits)
		r.size = chip_for(im.data_end, chips);
	if (r.sized == request::measure::data)
		r.size = im.data_end;
	return drops_data(r, chips, im.data_end);
}

// Made ready for a cut through memory (swapped or summed): repeats read the
// input again, and a swapped cut must know its length before a byte reaches
// what may be a stream. (A plain cut repeats a pipe from what it wrote; a split writes
// files of its own, which an odd end discards.)
std::string ready(const request &r, input &in)
{
	bool cut = r.what == request::action::cut;
	if (cut && !r.swap && !r.sums)
		return {};
	if ((r.shorter == request::fill::mirror && !seekable(in)) || (cut && r.swap && !bytes_left(in)))
		return spool(in);
	return {};
}

}  // namespace

std::string drops_data(const request &r, std::uint64_t chips, std::uint64_t data_end)
{
	if (!keeps_all_data(r) || r.size * chips >= data_end)
		return {};
	if (r.what == request::action::join)
		return "a chip of " + size_in_words(r.size) + " would drop data up to " +
		       size_in_words(data_end) + "; chips of " + size_in_words(chip_for(data_end, 1)) +
		       " hold it all" + (r.lossless ? "" : " (or --truncate to drop the rest)");
	if (r.what == request::action::split)
		return chips_in_words(chips, r.size) + " hold " + size_in_words(r.size * chips) + " of its " +
		       size_in_words(data_end) + " of data; " +
		       chips_in_words(chips, chip_for(data_end, chips)) + " hold it all" +
		       (r.lossless ? "" : " (or --truncate to drop the rest)");
	return "a cut at " + size_in_words(r.size) + " would drop data up to " + size_in_words(data_end) +
	       (data_end < kilobit ? "" : " (" + count_of_bytes(data_end) + ")") +
	       "; the smallest lossless size is " + size_in_words(data_end);
}

std::string unjoinable(const request &r, const std::vector<std::uint64_t> &lengths,
                       std::size_t &at)
{
	std::size_t last_bank = lengths.size() - r.lanes;
	for (at = 0; at < last_bank; ++at)
		if (lengths[at] < r.size)
			return "holds " + bytes_in_words(lengths[at]) + ", less than a chip of " +
			       bytes_in_words(r.size) + ", and is not the last; --pad or --mirror would fill it";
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

std::optional<std::uint64_t> image_length(const request &r, const input &in, std::uint64_t size)
{
	if (r.shorter != request::fill::none)
		return size;
	std::optional<std::uint64_t> left = bytes_left(in);
	return left ? std::optional(std::min(*left, size)) : std::nullopt;
}

std::string odd_length(std::uint64_t bytes)
{
	return "the cut would hold an odd " + count_of_bytes(bytes) +
	       ", which --swap cannot take: it swaps the two bytes of every 16-bit word";
}

std::string past_its_end(const request &r, const input &in, std::optional<std::uint64_t> left)
{
	if (in.offset == 0 || r.size == 0 || r.shorter == request::fill::pad)
		return {};
	if (!in.past_end && left != 0)
		return {};
	return "the offset " + size_in_words(in.offset) + " is past its end (" +
	       size_in_words(in.skipped) +
	       "); an offset in decimal digits counts megabits, 0x200 is 512 bytes";
}

// Whatever a cut is, the input must give it something to hold, and to swap.
std::string check_input(request &r, input &in, std::uint64_t chips)
{
	if (std::string why = skip(r, in); !why.empty())
		return why;
	if (std::string why = past_its_end(r, in, std::nullopt); !why.empty())
		return why;
	if (std::string why = settle_size(r, in, chips); !why.empty())
		return why;
	if (std::string why = ready(r, in); !why.empty())
		return why;
	return past_its_end(r, in, bytes_left(in));
}

}  // namespace mbtrim
