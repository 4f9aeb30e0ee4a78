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

// Expects a plan already accepted for these inputs; a non-zero return is the status already
// reported, and nothing is committed then.
int write_join(output_set &set, const join_request &r, const cut_plan &p, std::vector<input> &ins,
               const reporter &report, std::vector<hash> &sums)
{
	output &tmp = set.add();
	if (output_failure f = tmp.open(r.output, {}))
		return report.open_failure(r.output, f);
	std::vector<int> chips;
	// Borrowed descriptors in the order of r.inputs, so that an index into chips also names the
	// file; ins still owns them.
	for (const input &in : ins)
		chips.push_back(in.fd.get());
	std::size_t at = 0;
	copy_result c = weave_out(p, chips, tmp.fd(), at, sums);
	const char *unread = c.where == fault::read ? r.inputs[at] : nullptr;  // at names it only then
	if (int status = report.copy_failure(c, unread, r.output))
		return status;
	// The descriptors in chips are dead after this, so it has to follow the last read of them.
	close_inputs(ins);
	return sums_then_commit(set, {r.output}, sums, p.to != format::bin, report);
}

// Takes in and checks every chip before write_join opens the output, so a refused chip or plan
// never gets that far.
int join_into(output_set &set, const join_request &r, const reporter &report,
              std::vector<hash> &sums)
{
	std::vector<input> ins(r.inputs.size());
	std::vector<std::uint64_t> held;
	for (std::size_t j = 0; j < ins.size(); ++j) {
		const char *file = r.inputs[j];
		input_facts f;
		if (int status = report.taken_in(file, take_in(file, reading_of(r.how), ins[j])))
			return status;
		if (source_error e = gather(r.how, 1, ins[j], f))
			return report.failure(file, e);
		std::variant<std::uint64_t, refusal> chip = plan_join_chip(r.how, f, j);
		if (const refusal *no = std::get_if<refusal>(&chip))
			return report.refused(file, *no, r.inputs[0]);
		held.push_back(std::get<std::uint64_t>(chip));
	}
	planned plan = plan_join(r.how, held);
	// A refusal that names no chip is told against the first input.
	if (const refusal *no = std::get_if<refusal>(&plan))
		return report.refused(r.inputs[no->chip.value_or(0)], *no, r.inputs[0]);
	return write_join(set, r, std::get<cut_plan>(plan), ins, report, sums);
}

}  // namespace

int join(const join_request &r, const reporter &report)
{
	// One output needs one hash; an empty vector means no sums were asked for.
	std::vector<hash> sums(r.how.sums ? 1 : 0);
	return with_outputs({r.output}, report,
	                    [&](output_set &set) { return join_into(set, r, report, sums); });
}

}  // namespace mbtrim
