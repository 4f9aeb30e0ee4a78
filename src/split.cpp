// The split: the cut of a whole set dealt out to its chips, all of them
// named or none.

#include "commands.hpp"
#include "identify.hpp"
#include "pipeline.hpp"
#include "plan.hpp"
#include "source.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

namespace {

// Opens the set's outputs, all files of their own and none the same.
int open_set(const split_request &r, const input &in, output_set &set, const reporter &report)
{
	for (std::size_t i = 0; i < r.outputs.size(); ++i) {
		const char *path = r.outputs[i];
		output &o = set.add();
		if (output_failure f = o.open(path, {.input = in.info, .waits = false}))
			return report.open_failure(path, f);
		if (!o.takes_a_name())
			return report.usage_of(path, "a split writes files, as a set on a stream or a device "
			                             "could not be taken back");
		if (o.writes(in.info))
			return report.failure(path, "is the input of the split");
		for (std::size_t j = 0; j < i; ++j)
			if (o.same_file(set[j]))
				return report.failure(path, "is the same file as " + quoted(r.outputs[j]) +
				                                ", given twice in the set");
	}
	return 0;
}

// A refusal of the set is told of its chip where it names one.
int refused(const split_request &r, const refusal &no, const reporter &report)
{
	return report.refused(no.chip ? r.outputs[*no.chip] : r.input, no, r.input);
}

int write_set(output_set &set, const split_request &r, const cut_plan &p, input &in,
              const input_facts &f, const reporter &report, std::vector<hash> &sums)
{
	if (int status = open_set(r, in, set, report))
		return status;
	std::vector<int> fds;
	for (std::size_t i = 0; i < set.size(); ++i)
		fds.push_back(set[i].fd());
	layout how{.chips = p.chips, .lanes = p.lanes, .chip = p.size, .swap = p.swap};
	cut_reader from(in.fd.get(), p.image(), p.pad, p.mirror);
	record_writer_set records = record_writers(p, fds, p.size);
	dealer to(how, std::move(fds));
	if (p.sums)
		to.sum_into(sums);
	if (!records.empty())
		to.encode_into(records);
	copy_result c = deal_out(from, to);
	if (int status = report.copy_failure(c, r.input, r.outputs[to.at_fault()]))
		return status;
	if (std::optional<refusal> no = after_copy(p, f, c.copied))
		return refused(r, *no, report);
	close_inputs({&in, 1});
	return sums_then_commit(set, r.outputs, sums, p.to != format::bin, report);
}

int split_into(output_set &set, const split_request &r, const reporter &report,
               std::vector<hash> &sums)
{
	input in;
	if (int status = report.taken_in(r.input, take_in(r.input, reading_of(r.how), in)))
		return status;
	// The size dat: the image the DATs list, dealt evenly into the chips.
	std::optional<dat_cut> matched;
	if (r.how.sized == measure::matched) {
		loaded_dats dats = load_dats(r.dats);  // every DAT read before the input is
		if (!report.dats(dats))
			return 1;
		dat_cut_found found;
		find_dat_cut(dats.dats, r.how.skip, in, found);
		if (int status = report.found(r.input, found))
			return status;
		matched = found.cut;
	}
	input_facts f;
	if (source_error e = gather(r.how, r.outputs.size(), in, f))
		return report.failure(r.input, e);
	planned plan = plan_split(r.how, r.outputs.size(), f, matched ? &matched->what : nullptr);
	if (const refusal *no = std::get_if<refusal>(&plan))
		return refused(r, *no, report);
	return write_set(set, r, std::get<cut_plan>(plan), in, f, report, sums);
}

}  // namespace

int split(const split_request &r, const reporter &report)
{
	std::vector<hash> sums(r.how.sums ? r.outputs.size() : 0);
	return with_outputs(
	    r.outputs, report, [&](output_set &set) { return split_into(set, r, report, sums); }, true);
}

}  // namespace mbtrim
