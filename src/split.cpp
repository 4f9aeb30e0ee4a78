// The split: the cut of a whole set dealt out to its chips, all of them
// named or none.

#include "commands.hpp"
#include "pipeline.hpp"
#include "plan.hpp"
#include "source.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

namespace {

// A chip that would start at or past the end of an image of length bytes,
// if there is one: the first chip of its bank.
std::optional<std::size_t> first_missing(const layout &set, std::uint64_t length)
{
	std::uint64_t banks = set.chips / set.lanes, covered = (length + set.bank() - 1) / set.bank();
	if (length >= set.image() || covered >= banks)
		return std::nullopt;
	return static_cast<std::size_t>(covered) * set.lanes;
}

// Why a split of an image of length bytes cannot be made; empty if it can.
std::string unsplittable(const request &r, const layout &set, std::uint64_t length,
                         std::optional<std::size_t> &chip)
{
	chip = first_missing(set, length);
	if (chip && r.shorter == request::fill::none)
		return "its chip would start at byte " + std::to_string(*chip / set.lanes * set.bank()) +
		       ", but " + quoted(r.input) + " holds only " + bytes_in_words(length) +
		       (r.skip ? " from the offset" : "") + "; --pad would make it blank";
	chip.reset();
	if (r.swap && length % 2)
		return odd_length(length);
	return {};
}

// Opens the set's outputs, all files of their own and none the same.
int open_set(const request &r, const input &in, std::deque<output> &set, const reporter &report)
{
	for (std::size_t i = 0; i < r.files.size(); ++i) {
		const char *path = r.files[i];
		output &o = set.emplace_back();
		if (std::error_code ec = o.open(path, {.input = in.info, .waits = false}))
			return report.open_failure(path, o.why(ec));
		if (!o.takes_a_name())
			return report.usage_of(path, "a split writes files, as a set on a stream or a device "
			                             "could not be taken back");
		if (o.writes(in.info))
			return report.failure(path, "is the input of the split");
		for (std::size_t j = 0; j < i; ++j)
			if (o.same_file(set[j]))
				return report.failure(path, "is the same file as " + quoted(r.files[j]) +
				                                ", given twice in the set");
	}
	return 0;
}

int split_into(std::deque<output> &set, request r, const reporter &report, std::vector<hash> &sums)
{
	input in;
	if (std::error_code ec = open_input(r.input, in))
		return report.open_failure(r.input, ec.message());
	if (std::string why = check_input(r, in, r.files.size()); !why.empty())
		return report.failure(r.input, why);
	layout how{.chips = r.files.size(), .lanes = r.lanes, .chip = r.size, .swap = r.swap};
	std::optional<std::uint64_t> length = image_length(r, in, how.image());
	std::optional<std::size_t> chip;
	if (length)
		if (std::string why = unsplittable(r, how, *length, chip); !why.empty())
			return report.failure(chip ? r.files[*chip] : r.input, why);
	if (int status = open_set(r, in, set, report))
		return status;

	std::vector<int> fds;
	for (output &o : set)
		fds.push_back(o.fd());
	cut_reader from(in.fd.get(), how.image(), pad_byte(r), r.shorter == request::fill::mirror);
	dealer to(how, std::move(fds));
	if (r.sums)
		to.sum_into(sums);
	copy_result c = deal_out(from, to);
	if (c.where == fault::read)
		return report.failure(r.input, c.error.message());
	if (c.where == fault::write)
		return report.failure(r.files[to.at_fault()], c.error.message());
	// A pipe tells its length only at its end.
	if (std::string why = past_its_end(r, in, c.copied); !why.empty())
		return report.failure(r.input, why);
	if (std::string why = unsplittable(r, how, c.copied, chip); !why.empty())
		return report.failure(chip ? r.files[*chip] : r.input, why);
	in.fd.close();  // Windows renames nothing over a file that is still open
	if (int status = report.sums(r.files, sums))
		return status;
	std::size_t failed = 0;
	if (std::error_code ec = commit_set(set, failed))
		return report.failure(r.files[failed], set[failed].why(ec));
	return 0;
}

}  // namespace

int split(const request &r, const reporter &report)
{
	std::deque<output> set;
	std::vector<hash> sums(r.sums ? r.files.size() : 0);
	int status = split_into(set, r, report, sums);
	for (std::size_t i = 0; i < set.size(); ++i) {
		set[i].discard();
		if (std::string aside = set[i].aside(); !aside.empty())
			diagnose(r.files[i], aside);
	}
	return status;
}

}  // namespace mbtrim
