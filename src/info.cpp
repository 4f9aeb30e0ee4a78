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

// The report of one file, with its candidates' sums and lookups as asked.
std::string read_report(const info_request &r, const std::vector<dat> &dats, input &in,
                        const char *file, std::string &report, bool &found)
{
	std::uint64_t start = 0, bytes = 0;
	if (std::string why = locate_image(in, start, bytes); !why.empty())
		return why;
	dump d;
	std::optional<std::vector<summed>> sums;
	if (failure f = read_dump(in.fd.get(), start, bytes, r.sums, d, sums))
		return f.message();
	std::optional<dat_lookup> lookup;
	if (!dats.empty()) {
		lookup.emplace(dat_lookup{&dats, {}, sums->size()});
		if (failure f = match_candidates(in.fd.get(), start, *sums, dats, lookup->found))
			return f.message();
		found = matched(lookup->found);
	}
	report = r.json ? report_json(file, d, sums, lookup) : report_text(file, d, sums, lookup);
	return {};
}

// Reads every DAT before any file: one that cannot be read ends the run.
bool load_all(const std::vector<const char *> &files, std::vector<dat> &dats)
{
	std::string file;
	dat_error e;
	if (!load_dats(files, dats, file, e)) {
		diagnose(dat_place(file, e), e.reason);
		return false;
	}
	for (const dat &d : dats)
		if (d.unreadable)
			diagnose(d.file, unreadable_text(d));
	return true;
}

}  // namespace

// With DATs, as grep does: 0 when every file matched, 1 when one did not.
int info(const info_request &r, const reporter &report)
{
	std::vector<dat> dats;
	if (!load_all(r.dats, dats))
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
