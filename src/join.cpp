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
std::string ready_to_join(const cut_options &how, input &in, std::uint64_t &held)
{
	bool guarded = keeps_all_data(how);
	std::uint64_t limit = guarded ? stream_check_limit(how.size) : how.size;
	if (!bytes_left(in))
		if (std::string why = spool(in, limit); !why.empty())
			return why;
	if (guarded && in.goes_on)
		return goes_on_past(how, 1, limit);
	std::uint64_t left = bytes_left(in).value_or(0);
	held = std::min(left, how.size);
	if (std::uint64_t end = 0; guarded && left > how.size) {
		if (std::string why = data_end(how, in, end); !why.empty())
			return why;
		if (std::string why = drops_data(how, how.size, 1, end); !why.empty())
			return why;
	}
	if (how.fill_with == fill::mirror && held == 0 && how.size > 0)
		return make_error_code(reason::nothing_to_repeat).message();
	return {};
}

int join_into(output &tmp, const join_request &r, const reporter &report, std::vector<hash> &sums)
{
	cut_plan p = plan_cut(r.how, r.how.size);
	std::vector<input> ins(r.inputs.size());
	std::vector<std::uint64_t> lengths(ins.size());
	std::uint64_t length = 0;
	for (std::size_t j = 0; j < ins.size(); ++j) {
		const char *file = r.inputs[j];
		if (int status = report.taken_in(file, take_in(file, reading_of(r.how), ins[j])))
			return status;
		if (std::string why = ready_to_join(r.how, ins[j], lengths[j]); !why.empty())
			return report.failure(file, why);
		length += p.fills() ? p.size : lengths[j];
	}
	std::size_t at = 0;
	if (!p.fills())
		if (std::string why = unjoinable(p, lengths, at); !why.empty())
			return report.failure(r.inputs[at], why);
	if (std::string why = unaddressable(p, length); !why.empty())
		return report.failure(r.inputs.back(), why);
	if (p.swap && length % p.swap)
		return report.failure(r.inputs.back(), odd_length(length, p.swap));
	if (output_failure f = tmp.open(r.output, {}))
		return report.open_failure(r.output, output_failure_text(r.output, f));
	std::vector<int> chips;
	for (const input &in : ins)
		chips.push_back(in.fd.get());
	copy_result c = weave_out(p, chips, tmp.fd(), at, sums);
	const char *unread = c.where == fault::read ? r.inputs[at] : nullptr;  // at names it only then
	if (int status = report.copy_failure(c, unread, r.output))
		return status;
	close_inputs(ins);
	return report.sums_then_commit(tmp, r.output, sums, p.to != format::bin);
}

}  // namespace

int join(const join_request &r, const reporter &report)
{
	std::vector<hash> sums(r.how.sums ? 1 : 0);
	return report.cleaned_up(r.output, [&](output &tmp) { return join_into(tmp, r, report, sums); });
}

}  // namespace mbtrim
