// --info: what each file holds, and with --sums the sums of every size it
// could be; folders are walked, and their files read on a pool of threads,
// each told in its turn.

#include "collection.hpp"
#include "commands.hpp"
#include "identify.hpp"
#include "match.hpp"
#include "pool.hpp"
#include "source.hpp"
#include "writers.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mbtrim {

namespace {

// The DATs, loading on a thread of their own while the first files are
// read; every DAT is read before any file is matched, and one that cannot
// be ends the run. Each job looks through a copy of its own.
using dats_loading = std::shared_future<loaded_dats>;

dats_loading load_in_the_background(const std::vector<const char *> &files)
{
	if (files.empty())
		return {};
	return std::async(std::launch::async, [files] { return load_dats(files); }).share();
}

// What one entry of the batch came to, to be told in its turn.
struct file_read {
	collected entry{};
	taken took{};
	source_error why{};   // reading it
	std::string text{};   // its report
	std::uint64_t bytes = 0;  // what was read
	bool looked_up = false;
	bool found = false;
	bool matches_nothing = false;  // a wildcard, on Windows
};

file_read read_one(const info_request &r, dats_loading dats, collected entry)
{
	file_read f{.entry = std::move(entry)};
	const collected &c = f.entry;
	if (c.passed || c.unreadable || c.too_deep || f.matches_nothing)
		return f;
	input in;
	reading how{.from = r.from, .base = r.base, .pad = r.pad, .skip = r.skip};
	std::error_code open = c.dir ? open_input_in(*c.dir, c.name, in) : open_input(c.name.c_str(), in);
	if ((f.took = take_opened(open, how, in)).stopped != taken::step::done)
		return f;
	identity id;
	if ((f.why = identify(in, {.sums = r.sums, .look = r.guess_from}, id)))
		return f;
	f.bytes = id.d.whole.bytes;
	if (dats.valid()) {
		f.looked_up = true;
		const loaded_dats &l = dats.get();
		if (l.unread || l.failed)
			return f;
		if ((f.why = look_up(in, l.dats, id)))
			return f;
		f.found = matched(id.lookup->found);
	}
	f.text = r.json ? report_json(c.shown, id.d, id.sums, id.lookup)
	                : report_text(c.shown, id.d, id.sums, id.lookup);
	return f;
}

// What the batch came to: the run's status, how many files were read and
// matched, and whether the DATs were told of.
struct tally {
	int status = 0;
	std::size_t files = 0, matched = 0, unread = 0;
	bool dats_told = false, dats_ok = true;
};

// The progress of a batch on a terminal: how far the files told have come,
// redrawn a few times a second.
class progress_line {
public:
	progress_line(const info_request &r, const reporter &report)
		: report_(report), on_(report.shows_progress() && !r.json)
	{
	}

	void found() { ++found_; }
	void told(const file_read &f, const tally &t)
	{
		bytes_ += f.bytes;
		auto now = std::chrono::steady_clock::now();
		if (!on_ || found_ < 2 || now - drawn_ < std::chrono::milliseconds(100))
			return;
		drawn_ = now;
		shown_ = true;
		std::chrono::duration<double> spent = now - start_;
		report_.progress(progress_text(t.files, found_, bytes_, spent.count(), f.entry.shown));
	}
	// Clears the line; where it was shown, the batch's last line counts it.
	void end(const tally &t, bool matching)
	{
		if (!shown_)
			return;
		report_.progress("");
		report_.summary(batch_read_text(t.files - t.unread, matching ? t.matched : SIZE_MAX, t.unread));
	}

private:
	const reporter &report_;
	bool on_, shown_ = false;
	std::size_t found_ = 0;
	std::uint64_t bytes_ = 0;
	std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), drawn_{};
};

// The DATs' notes, once, before the first file matched against them.
bool tell_dats(const dats_loading &dats, const reporter &report, tally &t)
{
	if (!t.dats_told) {
		t.dats_told = true;
		t.dats_ok = report.dats(dats.get());
	}
	return t.dats_ok;
}

// Tells one entry in its turn; false where the run must end.
bool tell(const file_read &f, const info_request &r, const dats_loading &dats,
          const reporter &report, tally &t)
{
	const collected &c = f.entry;
	if (c.passed) {
		report.passed_over(c.shown, *c.passed);
		return true;
	}
	++t.files;
	if (f.matches_nothing) {
		++t.unread;
		t.status = report.failure(c.shown, "no file matches");
		return true;
	}
	if (c.unreadable || c.too_deep) {
		++t.unread;
		t.status = c.too_deep ? report.too_deep(c.shown)
		                      : report.failure(c.shown, c.unreadable.message());
		return true;
	}
	if (report.taken_in(c.shown.c_str(), f.took) != 0) {
		++t.unread;
		t.status = 1;
		return true;
	}
	if (f.looked_up && !tell_dats(dats, report, t))
		return false;
	if (f.why) {
		++t.unread;
		t.status = report.failure(c.shown, f.why);
		return true;
	}
	if (report.text(f.text, 0) != 0)
		return false;
	t.matched += f.found ? 1 : 0;
	if (!r.dats.empty() && !f.found)
		t.status = 1;
	return true;
}

// Reads every entry of the operands on the pool, a bounded number ahead of
// the one told; false where the run must end.
bool read_all(const info_request &r, const dats_loading &dats, const reporter &report, tally &t,
              progress_line &shown)
{
	std::size_t jobs = r.jobs ? r.jobs : std::max(1u, std::thread::hardware_concurrency());
	ordered_pool<file_read> pool(jobs);
	auto tell_next = [&] {
		file_read f = pool.take();
		bool go_on = tell(f, r, dats, report, t);
		shown.told(f, t);
		return go_on;
	};
	for (const char *operand : r.files) {
		std::vector<std::string> files = platform::files_named(operand);
		if (files.empty())
			pool.give([operand] {
				return file_read{.entry = {.shown = operand}, .matches_nothing = true};
			});
		for (const std::string &file : files) {
			collection_walk walk(file.c_str());
			for (collected c; walk.next(c);) {
				if (!c.passed)
					shown.found();
				pool.give([&r, dats, c] { return read_one(r, dats, c); });
				while (pool.waiting() > 2 * jobs)
					if (!tell_next())
						return false;
			}
		}
	}
	while (pool.waiting() > 0)
		if (!tell_next())
			return false;
	return true;
}

}  // namespace

// With DATs, as grep does: 0 when every file matched, 1 when one did not. A
// wildcard that matches nothing counts as a file that could not be read.
int info(const info_request &r, const reporter &report)
{
	dats_loading dats = load_in_the_background(r.dats);
	tally t;
	progress_line shown(r, report);
	bool read = read_all(r, dats, report, t, shown);
	shown.end(t, dats.valid());
	if (!read)
		return 1;
	if (dats.valid() && !tell_dats(dats, report, t))
		return 1;  // no file was read to the matching
	if (dats.valid() && t.files > 1)
		report.summary(batch_text(t.matched, t.files));
	return t.status;
}

}  // namespace mbtrim
