#include "plan.hpp"
#include "units.hpp"

#include <algorithm>
#include <bit>

namespace mbtrim {

cut_plan plan_of(const cut_options &how, std::uint64_t size, std::size_t chips)
{
	return {.size = size,
	        .sized = how.sized,
	        .pad = how.fill_with == fill::pad ? std::optional(how.pad) : std::nullopt,
	        .mirror = how.fill_with == fill::mirror,
	        .swap = how.swap,
	        .sums = how.sums,
	        .lanes = how.lanes,
	        .chips = chips,
	        .of = how.of,
	        .to = how.to,
	        .record = how.record ? static_cast<unsigned>(how.record) : traits(how.to).per_record,
	        .base = how.base};
}

std::uint64_t chip_for(std::uint64_t bytes, std::uint64_t chips)
{
	// Divides rounding up, then goes to the next power of two: 300000 bytes on 2 chips are 150000
	// each, so chips of 262144. No data at all still gives a kilobit. chips must not be 0.
	return std::max(kilobit, std::bit_ceil((bytes + chips - 1) / chips));
}

bool from_records(const cut_options &how)
{
	return traits(how.from).addressed;
}

namespace {

// Whether the run must drop no data: with --lossless, and for a set or an
// image read from records unless --truncate lets it. An image read from
// records holds only what they gave, as a set does.
bool keeps_all_data(const cut_options &how)
{
	return how.lossless || ((how.of != command::cut || from_records(how)) && !how.truncate);
}

// How far a stream is read to see that a set of bytes drops no data: an
// overdump of 16 copies.
std::uint64_t stream_check_limit(std::uint64_t bytes)
{
	// Stops short of overflow: a product that would not fit in 64 bits becomes a limit just below
	// the largest value.
	return bytes > UINT64_MAX / 16 ? UINT64_MAX - 1 : bytes * 16;
}

}  // namespace

// A set drops no data unless --truncate lets it: an input longer than the
// set is read to its end, a stream to 16 times the set at most, to see where
// its data ends. A join's chip must tell its length before a byte is
// written, and whether it repeats: a stream is kept as far as the chip, or
// as far as 16 chips where no data may be dropped.
std::optional<std::uint64_t> stream_to_check(const cut_options &how, std::uint64_t chips,
                                             std::optional<std::uint64_t> left)
{
	if (left)
		return std::nullopt;
	if (how.of == command::join)
		return keeps_all_data(how) ? stream_check_limit(how.size) : how.size;
	if (how.of != command::split || !keeps_all_data(how) || how.sized != measure::given)
		return std::nullopt;
	return stream_check_limit(how.size * chips);
}

// The size auto or data is the image's; a guard against dropping data needs
// its end where the input may hold more than the cut. A cut that a DAT
// settles reads the image the match read, whose data tells whether a set
// of it drops any.
bool needs_image(const cut_options &how, std::uint64_t chips, std::optional<std::uint64_t> left)
{
	if (how.sized == measure::automatic || how.sized == measure::data)
		return true;
	if (!keeps_all_data(how))
		return false;
	if (how.sized == measure::matched)
		return true;
	return how.lossless || !left || *left > how.size * chips;  // else nothing past the set to drop
}

bool nothing_past(const cut_options &how, std::uint64_t chips, const passed &skip)
{
	return past_its_end(plan_of(how, how.size, chips), skip, std::nullopt).has_value();
}

// A plain cut repeats a pipe from what it wrote; a split writes files of its
// own, which an odd end discards.
bool must_spool(const cut_options &how, bool seekable, std::optional<std::uint64_t> left)
{
	bool cut = how.of == command::cut;
	if (cut && !how.swap && !how.sums)
		return false;
	// Mirroring reads the input again, which a pipe cannot do. A swapped cut of unknown length is
	// spooled too, as its length decides whether whole words fill it.
	return (how.fill_with == fill::mirror && !seekable) || (cut && how.swap && !left);
}

std::uint64_t settled_size(const cut_options &how, std::uint64_t chips, std::uint64_t data_end)
{
	switch (how.sized) {
	case measure::automatic:
		return chip_for(data_end, chips);
	case measure::data:
		return data_end;
	case measure::given:
	case measure::matched:  // settled by the match
		break;
	}
	return how.size;
}

std::optional<refusal> drops_data(const cut_options &how, std::uint64_t size, std::uint64_t chips,
                                  std::uint64_t data_end)
{
	if (!keeps_all_data(how) || size * chips >= data_end)
		return std::nullopt;
	std::uint64_t fits = how.of == command::cut ? data_end : chip_for(data_end, chips);
	return refusal{.what = refusal::rule::drops_data, .of = how.of, .bytes = data_end, .size = size,
	               .fits = fits, .chips = chips, .lossless = how.lossless};
}

namespace {

std::optional<refusal> odd_length(const cut_plan &p, std::uint64_t bytes)
{
	if (!p.swap || bytes % p.swap == 0)
		return std::nullopt;
	return refusal{.what = refusal::rule::odd_length, .bytes = bytes, .word = p.swap};
}

// Why records cannot address an output of bytes from p's base: past 32 bits.
std::optional<refusal> unaddressable(const cut_plan &p, std::uint64_t bytes)
{
	const format_traits &to = traits(p.to);
	if (!to.addressed || bytes == 0 || p.base + bytes - 1 <= to.last_address)
		return std::nullopt;
	return refusal{.what = refusal::rule::unaddressable, .bytes = p.base + bytes - 1, .to = p.to};
}

// How long the image of a cut of size bytes is, where that is known.
std::optional<std::uint64_t> image_length(const cut_plan &p, std::optional<std::uint64_t> left,
                                          std::uint64_t size)
{
	// A filled image has the full size whatever the input holds. Otherwise 3000 bytes left under a
	// size of 4096 give 3000, and an unknown length stays unknown.
	if (p.fills())
		return size;
	return left ? std::optional(std::min(*left, size)) : std::nullopt;
}

// Where a split of an image of length bytes would leave a chip empty, or
// hold an odd length.
std::optional<refusal> unsplittable(const cut_plan &p, std::uint64_t length)
{
	if (std::optional<std::size_t> chip = first_missing(p, length); chip && !p.fills())
		return refusal{.what = refusal::rule::empty_chip, .of = command::split,
		               .bytes = first_byte(p, *chip), .length = length,
		               .from_offset = p.from_offset, .chip = chip};
	return odd_length(p, length);
}

// The request as the cut a DAT lists settles it: its size (each chip's a
// like share of it), its fill made with --pad, its words put in order.
std::variant<cut_options, refusal> as_matched(const cut_options &how, const candidate &c,
                                              std::size_t chips)
{
	cut_options settled = how;
	std::uint64_t bytes = c.bytes + c.fill_count;
	if (bytes == 0 || bytes % chips != 0)
		return refusal{.what = refusal::rule::uneven_match, .of = how.of, .bytes = bytes,
		               .chips = chips};
	settled.skip = {.bytes = c.from};
	settled.size = bytes / chips;
	settled.sized = measure::given;
	settled.fill_with = c.fill_count ? fill::pad : fill::none;
	settled.pad = c.fill.value_or(0xff);
	if (c.order)
		settled.swap = c.order;
	return settled;
}

// Whatever a cut is, the input must give it something to hold, and the size
// it settles on must drop no data that must be kept.
planned settle(const cut_options &how, std::size_t chips, const input_facts &f)
{
	if (std::optional<refusal> no = past_its_end(plan_of(how, how.size, chips), f.skipped, std::nullopt))
		return *no;
	if (f.goes_on)
		return refusal{.what = refusal::rule::goes_on_past, .of = how.of,
		               .size = how.size, .limit = stream_check_limit(how.size * chips), .chips = chips};
	std::uint64_t size = how.size;
	if (f.data_end) {
		size = settled_size(how, chips, *f.data_end);
		if (std::optional<refusal> no = drops_data(how, size, chips, *f.data_end))
			return *no;
	}
	cut_plan p = plan_of(how, size, chips);
	if (std::optional<refusal> no = past_its_end(p, f.skipped, f.left))
		return *no;
	return p;
}

// The plan of a cut or split as settled; from_offset tells whether the
// request gave an offset in bytes, from which the input's length counts.
planned planned_cut(const cut_options &how, std::size_t chips, const input_facts &f, bool from_offset)
{
	planned settled = settle(how, chips, f);
	cut_plan *p = std::get_if<cut_plan>(&settled);
	if (!p)
		return settled;
	p->from_offset = from_offset;
	std::optional<std::uint64_t> length = image_length(*p, f.left, p->image());
	if (how.of == command::split && length)
		if (std::optional<refusal> no = unsplittable(*p, *length))
			return *no;
	if (std::optional<refusal> no = unaddressable(*p, p->size))
		return *no;
	if (how.of == command::cut && length)
		if (std::optional<refusal> no = odd_length(*p, *length))
			return *no;
	return settled;
}

// The request's plan, with the size dat as the matched cut settles it.
planned plan_asked(const cut_options &how, std::size_t chips, const input_facts &f,
                   const candidate *matched)
{
	bool from_offset = how.skip.bytes != 0;
	if (!matched)
		return planned_cut(how, chips, f, from_offset);
	std::variant<cut_options, refusal> settled = as_matched(how, *matched, chips);
	if (const refusal *no = std::get_if<refusal>(&settled))
		return *no;
	return planned_cut(std::get<cut_options>(settled), chips, f, from_offset);
}

}  // namespace

planned plan_cut(const cut_options &how, const input_facts &f, const candidate *matched)
{
	return plan_asked(how, 1, f, matched);
}

planned plan_split(const cut_options &how, std::size_t chips, const input_facts &f,
                   const candidate *matched)
{
	return plan_asked(how, chips, f, matched);
}

std::variant<std::uint64_t, refusal> plan_join_chip(const cut_options &how, const input_facts &f,
                                                    std::size_t chip)
{
	auto of_chip = [chip](refusal r) {
		r.chip = chip;
		return r;
	};
	if (f.goes_on && keeps_all_data(how))
		return of_chip({.what = refusal::rule::goes_on_past, .of = command::join, .size = how.size,
		                .limit = stream_check_limit(how.size)});
	std::uint64_t left = f.left.value_or(0);
	if (f.data_end && left > how.size)
		if (std::optional<refusal> no = drops_data(how, how.size, 1, *f.data_end))
			return of_chip(*no);
	std::uint64_t held = std::min(left, how.size);
	if (how.fill_with == fill::mirror && held == 0 && how.size > 0)
		return of_chip({.what = refusal::rule::nothing_to_repeat, .of = command::join});
	return held;
}

planned plan_join(const cut_options &how, const std::vector<std::uint64_t> &held)
{
	cut_plan p = plan_of(how, how.size, held.size());
	std::uint64_t length = 0;
	for (std::uint64_t bytes : held)
		length += p.fills() ? p.size : bytes;
	if (!p.fills())
		if (std::optional<refusal> no = unjoinable(p, held))
			return *no;
	std::optional<refusal> no = unaddressable(p, length);
	if (!no)
		no = odd_length(p, length);
	if (!no)
		return p;
	no->chip = held.size() - 1;
	return *no;
}

std::optional<refusal> after_copy(const cut_plan &p, const input_facts &f, std::uint64_t copied)
{
	// A pipe that ended with the offset gave less than the cut, and so told
	// where it ends; a split's tells its length only at its end.
	if (p.of != command::split)
		return past_its_end(p, f.skipped, copied < p.size ? std::optional(copied) : std::nullopt);
	if (std::optional<refusal> no = past_its_end(p, f.skipped, copied))
		return no;
	return unsplittable(p, copied);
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

std::optional<refusal> unjoinable(const cut_plan &p, const std::vector<std::uint64_t> &lengths)
{
	using rule = refusal::rule;
	std::size_t last_bank = lengths.size() - p.lanes;
	for (std::size_t at = 0; at < last_bank; ++at)
		if (lengths[at] < p.size)
			return refusal{.what = the_set_as_one_chip(p, lengths) ? rule::size_of_the_set
			                                                        : rule::short_chip,
			               .of = command::join, .bytes = lengths[at], .size = p.size, .chip = at};
	for (std::size_t at = last_bank + 1; at < lengths.size(); ++at) {
		std::size_t lane = at - last_bank;
		std::size_t against = lengths[at] > lengths[at - 1] ? lane - 1 : 0;
		std::uint64_t other = lengths[last_bank + against];
		if (lengths[at] > other || lengths[at] + 1 < other)
			return refusal{.what = rule::uneven_lanes, .of = command::join, .bytes = lengths[at],
			               .length = other, .lane = against, .chip = at};
	}
	return std::nullopt;
}

std::optional<std::size_t> first_missing(const cut_plan &p, std::uint64_t length)
{
	std::uint64_t bank = p.size * p.lanes;
	if (bank == 0)  // chips of no bytes are refused as a usage error
		return std::nullopt;
	std::uint64_t chip = length / bank * p.lanes + std::min<std::uint64_t>(length % bank, p.lanes);
	if (chip >= p.chips)
		return std::nullopt;
	return static_cast<std::size_t>(chip);
}

std::uint64_t first_byte(const cut_plan &p, std::size_t chip)
{
	return chip / p.lanes * p.size * p.lanes + chip % p.lanes;
}

std::optional<refusal> past_its_end(const cut_plan &p, const passed &skip,
                                    std::optional<std::uint64_t> left)
{
	// A size of 0 asks for nothing, and gets it; data is what the offset
	// leaves, and there it leaves none.
	if (skip.asked == 0 || (p.size == 0 && p.sized != measure::data) || p.pad)
		return std::nullopt;
	if (!skip.past_end && left != 0)
		return std::nullopt;
	return refusal{.what = refusal::rule::past_its_end, .bytes = skip.bytes, .asked = skip.asked};
}

}  // namespace mbtrim
