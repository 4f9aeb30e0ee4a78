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
#include <thread>
#include <vector>

namespace mbtrim {

namespace {

// The DATs, loading on a thread of their own while the first file is read;
// every DAT is read before any file is matched, and one that cannot be ends
// the run.
class dat_loader {
public:
	explicit dat_loader(const std::vector<const char *> &files)
	{
		if (!files.empty())
			thread_.emplace([this, &files] { ok_ = load_dats_telling(files, dats_); });
	}

	// The DATs once loaded, or null where one could not be (and was told).
	const std::vector<dat> *get()
	{
		thread_.reset();  // joins
		return ok_ ? &dats_ : nullptr;
	}

private:
	std::vector<dat> dats_;
	bool ok_ = true;
	std::optional<std::jthread> thread_;  // last: it ends before the rest goes
};

// Records are read through, for where they put bytes or why they cannot be
// read as --from would read them.
void tell_what_it_looks_like(input &in, dump &d)
{
	d.looks = looks_like(in);
	if (!traits(d.looks).addressed)
		return;
	if (record_error e; !read_ranges(d.looks, in, d.ranges, e))
		d.unreadable = e;
}

// The report of one file, with its candidates' sums and lookups as asked;
// found tells whether it matched, and stop that a DAT could not be read.
std::string read_report(const info_request &r, dat_loader &dats, input &in, const char *file,
                        std::string &report, bool &found, bool &stop)
{
	std::uint64_t start = 0, bytes = 0;
	if (std::string why = locate_image(in, start, bytes); !why.empty())
		return why;
	dump d;
	std::optional<std::vector<summed>> sums;
	if (failure f = read_dump(in.fd.get(), start, bytes, r.sums, d, sums))
		return f.message();
	if (r.guess_from)
		tell_what_it_looks_like(in, d);
	std::optional<dat_lookup> lookup;
	if (!r.dats.empty()) {
		const std::vector<dat> *loaded = dats.get();
		if (!loaded) {
			stop = true;
			return {};
		}
		lookup.emplace().dats = loaded;
		lookup->tried = sums->size();
		if (failure f = match_candidates(in.fd.get(), start, *sums, *loaded, lookup->found))
			return f.message();
		found = matched(lookup->found);
		(void)settle_one_cut(*lookup);  // for the names of a cut the size dat would take
	}
	report = r.json ? report_json(file, d, sums, lookup) : report_text(file, d, sums, lookup);
	return {};
}

// What the files came to: the run's status, and how many were read and matched.
struct tally {
	int status = 0;
	std::size_t files = 0, matched = 0;
};

// Reads one file and prints its report; false where the run must end.
bool report_file(const info_request &r, const reporter &report, dat_loader &dats,
                 const char *file, tally &t)
{
	input in;
	std::string why, text;
	bool found = false, stop = false;
	++t.files;
	reading how{.from = r.from, .base = r.base, .pad = r.pad, .skip = r.skip};
	int status = report.taken_in(file, take_in(file, how, in));
	if (status == 0)
		why = read_report(r, dats, in, file, text, found, stop);
	if (stop)
		return false;
	if (status != 0 || !why.empty()) {
		if (!why.empty())
			diagnose(file, why);
		t.status = 1;
		return true;
	}
	if (report.text(text, 0) != 0)
		return false;
	t.matched += found ? 1 : 0;
	if (!r.dats.empty() && !found)
		t.status = 1;
	return true;
}

}  // namespace

// With DATs, as grep does: 0 when every file matched, 1 when one did not. A
// wildcard that matches nothing counts as a file that could not be read.
int info(const info_request &r, const reporter &report)
{
	dat_loader dats(r.dats);
	tally t;
	for (const char *operand : r.files) {
		std::vector<std::string> files = platform::files_named(operand);
		if (files.empty()) {
			diagnose(operand, "no file matches");
			++t.files;
			t.status = 1;
		}
		for (const std::string &file : files)
			if (!report_file(r, report, dats, file.c_str(), t))
				return 1;
	}
	if (!r.dats.empty() && !dats.get())
		return 1;  // no file was read to the matching
	if (!r.dats.empty() && t.files > 1)
		(void)platform::print(stderr, "mbtrim: " + batch_text(t.matched, t.files) + "\n");
	return t.status;
}

}  // namespace mbtrim
