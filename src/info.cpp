// --info: what each file holds, and with --sums the sums of every size it
// could be; folders are walked, and their files read on a pool of threads,
// each told in its turn.

#include "collection.hpp"
#include "commands.hpp"
#include "pool.hpp"
#include "scan.hpp"
#include "platform_io.hpp"
#include "writers.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mbtrim {

namespace {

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
	if (f.damaged) {
		++t.unread;
		t.status = report.failure(c.shown, zip_error_text(f.damaged));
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
	// As many as the processors, up to 16, whose buffers stay well within 64 MiB.
	std::size_t jobs = r.jobs ? r.jobs : std::min(platform::processors(), 16u);
	// Results wait to be told a window ahead of the one told, wide enough
	// that a long file holds up no thread: each is a few lines of text.
	const std::size_t window = 32 * jobs;
	ordered_pool<file_read> pool(jobs);
	auto tell_one = [&](const file_read &f) {
		bool go_on = tell(f, r, dats, report, t);
		shown.told(f, t);
		return go_on;
	};
	// An archive's members are read in its turn, on the same pool, as far
	// ahead of the one told as files are.
	auto tell_members = [&](const file_read &archive) {
		std::deque<std::future<file_read>> ahead;
		for (const zip_member &m : archive.members) {
			if (m.folder)
				continue;
			shown.found();
			ahead.push_back(pool.submit(member_job(r, dats, archive, m)));
			while (ahead.size() > window) {
				if (!tell_one(ahead.front().get()))
					return false;
				ahead.pop_front();
			}
		}
		for (; !ahead.empty(); ahead.pop_front())
			if (!tell_one(ahead.front().get()))
				return false;
		return true;
	};
	auto tell_next = [&] {
		file_read f = pool.take();
		return f.archive ? tell_members(f) : tell_one(f);
	};
	auto make_room = [&] {
		while (pool.waiting() > window)
			if (!tell_next())
				return false;
		return true;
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
				if (!make_room())
					return false;
				if (!c.passed)
					shown.found();
				pool.give([&r, dats, c] { return read_entry(r, dats, c); });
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
