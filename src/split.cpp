// The split: the cut of a whole set dealt out to its chips, all of them
// named or none.

#include "commands.hpp"
#include "match.hpp"
#include "writers.hpp"
#include "pipeline.hpp"
#include "plan.hpp"
#include "source.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

namespace {

// Why a split of an image of length bytes cannot be made; empty if it can.
std::string unsplittable(const split_request &r, const cut_plan &p, std::uint64_t length,
                         std::optional<std::size_t> &chip)
{
	chip = first_missing(p, r.outputs.size(), length);
	if (chip && !p.fills())
		return "its chip would start at byte " + std::to_string(first_byte(p, *chip)) +
		       ", but " + quoted(r.input) + " holds only " + bytes_in_words(length) +
		       (r.how.skip.bytes ? " from the offset" : "") + "; --pad would make it blank";
	chip.reset();
	if (p.swap && length % p.swap)
		return odd_length(length, p.swap);
	return {};
}

// Opens the set's outputs, all files of their own and none the same.
int open_set(const split_request &r, const input &in, std::deque<output> &set, const reporter &report)
{
	for (std::size_t i = 0; i < r.outputs.size(); ++i) {
		const char *path = r.outputs[i];
		output &o = set.emplace_back();
		if (output_failure f = o.open(path, {.input = in.info, .waits = false}))
			return report.open_failure(path, output_failure_text(path, f));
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

// The size dat: the image the DATs list, dealt evenly into the chips.
int split_what_matched(const split_request &r, input &in, cut_options &how, const reporter &report)
{
	std::vector<dat> dats;
	if (!load_dats_telling(r.dats, dats))
		return 1;
	dat_cut cut;
	if (std::string why = settle_on_dat_cut(dats, in, how, cut); !why.empty())
		return report.failure(r.input, why);
	if (!cut.also.empty())
		diagnose(r.input, cut.also);
	std::uint64_t chips = r.outputs.size();
	if (how.size % chips != 0 || how.size == 0)
		return report.failure(r.input, "the cut that matched holds " + bytes_in_words(how.size) +
		                                   ", which " + std::to_string(chips) +
		                                   " chips cannot hold a like share of each");
	how.size /= chips;
	return 0;
}

int split_into(std::deque<output> &set, const split_request &r, const reporter &report,
               std::vector<hash> &sums)
{
	input in;
	cut_options asked = r.how;
	if (int status = report.taken_in(r.input, take_in(r.input, reading_of(asked), in)))
		return status;
	if (asked.sized == measure::matched) {
		if (int status = split_what_matched(r, in, asked, report))
			return status;
		// The image the DAT lists starts where the match found it.
		if (std::string why = skip(asked.skip, in); !why.empty())
			return report.failure(r.input, why);
	}
	cut_plan p;
	if (std::string why = prepare(asked, in, r.outputs.size(), p); !why.empty())
		return report.failure(r.input, why);
	layout how{.chips = r.outputs.size(), .lanes = p.lanes, .chip = p.size, .swap = p.swap};
	std::optional<std::uint64_t> length = image_length(p, bytes_left(in), how.image());
	std::optional<std::size_t> chip;
	if (length)
		if (std::string why = unsplittable(r, p, *length, chip); !why.empty())
			return report.failure(chip ? r.outputs[*chip] : r.input, why);
	if (std::string why = unaddressable(p, p.size); !why.empty())
		return report.failure(r.input, why);
	if (int status = open_set(r, in, set, report))
		return status;

	std::vector<int> fds;
	for (output &o : set)
		fds.push_back(o.fd());
	cut_reader from(in.fd.get(), how.image(), p.pad, p.mirror);
	record_writer_set records = record_writers(p, fds, p.size);
	dealer to(how, std::move(fds));
	if (p.sums)
		to.sum_into(sums);
	if (!records.empty())
		to.encode_into(records);
	copy_result c = deal_out(from, to);
	if (int status = report.copy_failure(c, r.input, r.outputs[to.at_fault()]))
		return status;
	// A pipe tells its length only at its end.
	if (std::string why = past_its_end(p, in.skipped, c.copied); !why.empty())
		return report.failure(r.input, why);
	if (std::string why = unsplittable(r, p, c.copied, chip); !why.empty())
		return report.failure(chip ? r.outputs[*chip] : r.input, why);
	close_inputs({&in, 1});
	if (int status = report.sums(r.outputs, sums, p.to != format::bin))
		return status;
	std::size_t failed = 0;
	if (output_failure f = commit_set(set, failed))
		return report.failure(r.outputs[failed], output_failure_text(r.outputs[failed], f));
	return 0;
}

}  // namespace

int split(const split_request &r, const reporter &report)
{
	std::deque<output> set;
	std::vector<hash> sums(r.how.sums ? r.outputs.size() : 0);
	int status = split_into(set, r, report, sums);
	for (std::size_t i = 0; i < set.size(); ++i) {
		set[i].discard();
		if (std::string left = leftovers_text(set[i].left()); !left.empty())
			diagnose(r.outputs[i], left);
	}
	return status;
}

}  // namespace mbtrim
