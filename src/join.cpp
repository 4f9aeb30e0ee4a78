// The join: chips, SIZE of each, put back together into one image.

#include "commands.hpp"
#include "pipeline.hpp"
#include "plan.hpp"
#include "source.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

namespace {

// A join's input, made ready to read, and how much of its chip it holds.
// Its length, and whether it repeats, are needed before a byte is written; a
// stream is kept as far as the chip, with --truncate, or as far as 16 chips
// to see that no data is dropped, as a split sees for its input.
std::string ready_to_join(const request &r, input &in, std::uint64_t &held)
{
	bool guarded = keeps_all_data(r);
	std::uint64_t limit = guarded ? stream_check_limit(r.size) : r.size;
	if (!bytes_left(in))
		if (std::string why = spool(in, limit); !why.empty())
			return why;
	if (guarded && in.goes_on)
		return "goes on past " + size_in_words(limit) + ", 16 times a chip of " +
		       size_in_words(r.size) + "; a join reads no further, and would drop the rest only "
		       "with --truncate";
	std::uint64_t left = bytes_left(in).value_or(0);
	held = std::min(left, r.size);
	image im;
	if (guarded && left > r.size) {
		if (std::string why = read_image(in, im); !why.empty())
			return why;
		if (std::string why = drops_data(r, 1, im.data_end); !why.empty())
			return why;
	}
	if (r.shorter == request::fill::mirror && held == 0 && r.size > 0)
		return make_error_code(reason::nothing_to_repeat).message();
	return {};
}

int join_into(output &tmp, const request &r, const reporter &report, std::vector<hash> &sums)
{
	std::vector<input> ins(r.files.size());
	std::vector<std::uint64_t> lengths(ins.size());
	std::uint64_t length = 0;
	for (std::size_t j = 0; j < ins.size(); ++j) {
		const char *file = r.files[j];
		if (std::error_code ec = open_input(file, ins[j]))
			return report.open_failure(file, ec.message());
		if (std::string why = ready_to_join(r, ins[j], lengths[j]); !why.empty())
			return report.failure(file, why);
		length += r.shorter == request::fill::none ? lengths[j] : r.size;
	}
	std::size_t at = 0;
	if (r.shorter == request::fill::none)
		if (std::string why = unjoinable(r, lengths, at); !why.empty())
			return report.failure(r.files[at], why);
	if (r.swap && length % 2)
		return report.failure(r.files.back(), odd_length(length));
	if (std::error_code ec = tmp.open(r.output, {}))
		return report.open_failure(r.output, tmp.why(ec));
	std::vector<int> chips;
	for (const input &in : ins)
		chips.push_back(in.fd.get());
	copy_result c = weave_out(r, chips, tmp.fd(), at, sums);
	if (c.where == fault::read)
		return report.failure(r.files[at], c.error.message());
	if (c.where == fault::write)
		return report.failure(r.output, c.error.message());
	ins.clear();  // the output may replace one of them, and Windows replaces no open file
	return report.sums_then_commit(tmp, r.output, sums);
}

}  // namespace

int join(const request &r, const reporter &report)
{
	std::vector<hash> sums(r.sums ? 1 : 0);
	return report.cleaned_up(r.output, [&](output &tmp) { return join_into(tmp, r, report, sums); });
}

}  // namespace mbtrim
