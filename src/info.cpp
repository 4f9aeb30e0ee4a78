// --info: what each file holds, and with --sums the sums of every size it
// could be.

#include "commands.hpp"
#include "identify.hpp"
#include "match.hpp"
#include "source.hpp"
#include "writers.hpp"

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
	dat_loader(const std::vector<const char *> &files, const reporter &report) : report_(report)
	{
		if (!files.empty())
			thread_.emplace([this, &files] { loaded_ = load_dats(files); });
	}

	// The DATs once loaded, or null where one could not be (and was told).
	const std::vector<dat> *get()
	{
		if (thread_) {
			thread_.reset();  // joins
			ok_ = report_.dats(loaded_);
		}
		return ok_ ? &loaded_.dats : nullptr;
	}

private:
	const reporter &report_;
	loaded_dats loaded_;
	bool ok_ = true;
	std::optional<std::jthread> thread_;  // last: it ends before the rest goes
};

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
	++t.files;
	reading how{.from = r.from, .base = r.base, .pad = r.pad, .skip = r.skip};
	if (report.taken_in(file, take_in(file, how, in)) != 0) {
		t.status = 1;
		return true;
	}
	identity id;
	source_error why = identify(in, {.sums = r.sums, .look = r.guess_from}, id);
	if (!why && !r.dats.empty()) {
		const std::vector<dat> *loaded = dats.get();
		if (!loaded)
			return false;
		why = look_up(in, *loaded, id);
	}
	if (why) {
		t.status = report.failure(file, why);
		return true;
	}
	std::string text = r.json ? report_json(file, id.d, id.sums, id.lookup)
	                          : report_text(file, id.d, id.sums, id.lookup);
	if (report.text(text, 0) != 0)
		return false;
	bool found = id.lookup && matched(id.lookup->found);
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
	dat_loader dats(r.dats, report);
	tally t;
	for (const char *operand : r.files) {
		std::vector<std::string> files = platform::files_named(operand);
		if (files.empty()) {
			t.status = report.failure(operand, "no file matches");
			++t.files;
		}
		for (const std::string &file : files)
			if (!report_file(r, report, dats, file.c_str(), t))
				return 1;
	}
	if (!r.dats.empty() && !dats.get())
		return 1;  // no file was read to the matching
	if (!r.dats.empty() && t.files > 1)
		report.summary(batch_text(t.matched, t.files));
	return t.status;
}

}  // namespace mbtrim
