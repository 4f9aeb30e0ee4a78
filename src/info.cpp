// --info: what each file holds, and with --sums the sums of every size it
// could be.

#include "analysis.hpp"
#include "commands.hpp"
#include "dat.hpp"
#include "match.hpp"
#include "source.hpp"
#include "sums.hpp"
#include "writers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

namespace {

// The sums of every candidate whose bytes no earlier one has.
std::string sum_candidates(sum_pass &pass, std::uint64_t start, const dump &d,
                           std::vector<summed> &out)
{
	if (failure f = pass.wait())
		return f.message();
	for (const candidate &c : candidates(d)) {
		sums s;
		stretch part{.from = start + c.from, .bytes = c.bytes, .fill_count = c.fill_count,
		             .fill = c.fill.value_or(0)};
		if (failure f = pass.sum(part, s))
			return f.message();
		if (std::none_of(out.begin(), out.end(), [&](const summed &o) { return o.s == s; }))
			out.push_back({c, s});
	}
	return {};
}

// The report of one file, and with --sums of its candidates, whose hashes
// run while the analysis reads.
std::string read_report(const info_request &r, const std::vector<dat> &dats, input &in,
                        const char *file, std::string &report, bool &found)
{
	std::uint64_t start = 0, bytes = 0;
	if (std::string why = locate_image(in, start, bytes); !why.empty())
		return why;
	int fd = in.fd.get();
	header head;
	if (failure f = find_header(fd, start, bytes, head))
		return f.message();
	std::optional<sum_pass> pass;
	if (r.sums) {
		std::vector<std::uint64_t> starts = {start};
		if (head.bytes > 0)
			starts.push_back(start + head.bytes);
		pass.emplace(fd, starts, start + bytes);
	}
	dump d;
	if (failure f = analyse_dump(fd, start, bytes, head, d))
		return f.message();
	std::optional<std::vector<summed>> summed_candidates;
	if (pass)
		if (std::string why = sum_candidates(*pass, start, d, summed_candidates.emplace());
		    !why.empty())
			return why;
	std::optional<dat_lookup> lookup;
	if (!dats.empty()) {
		lookup.emplace(dat_lookup{&dats, {}, summed_candidates->size()});
		if (failure f = match_candidates(fd, start, *summed_candidates, dats, lookup->found))
			return f.message();
		found = matched(lookup->found);
	}
	report = r.json ? report_json(file, d, summed_candidates, lookup)
	                : report_text(file, d, summed_candidates, lookup);
	return {};
}

// Reads every DAT before any file: one that cannot be read ends the run.
// No DAT is anywhere near a gibibyte.
bool load_dats(const info_request &r, std::vector<dat> &dats)
{
	constexpr std::uint64_t most = 1 << 30;
	for (const char *file : r.dats) {
		std::string text;
		if (std::string why = read_whole(file, most, text); !why.empty()) {
			diagnose(file, why);
			return false;
		}
		dat &d = dats.emplace_back();
		d.file = file;
		dat_error e;
		if (!read_dat(text, d, e)) {
			diagnose(dat_place(file, e), e.reason);
			return false;
		}
		if (d.unreadable)
			diagnose(file, unreadable_text(d));
	}
	return true;
}

}  // namespace

// With DATs, as grep does: 0 when every file matched, 1 when one did not.
int info(const info_request &r, const reporter &report)
{
	std::vector<dat> dats;
	if (!load_dats(r, dats))
		return 1;
	int status = 0;
	std::size_t matched_files = 0;
	for (const char *file : r.files) {
		input in;
		std::string why, text;
		bool found = false;
		if (std::error_code ec = open_input(file, in))
			why = ec.message();
		else if ((why = skip(r.skip, in)).empty())
			why = read_report(r, dats, in, file, text, found);
		if (!why.empty()) {
			diagnose(file, why);
			status = 1;
			continue;
		}
		if (report.text(text, 0) != 0)
			return 1;
		matched_files += found ? 1 : 0;
		if (!dats.empty() && !found)
			status = 1;
	}
	if (!dats.empty() && r.files.size() > 1)
		(void)platform::print(stderr, "mbtrim: " + batch_text(matched_files, r.files.size()) + "\n");
	return status;
}

}  // namespace mbtrim
