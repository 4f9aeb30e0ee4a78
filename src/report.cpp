/*
 * Words the outcome of each step of a run, prints it, and hands back a status: 0 to go on, 1 for a
 * failure, 2 for a usage error. Messages for standard error go through diagnose and to_stderr,
 * which clear the progress line before they print. What was last drawn there is kept as a width in
 * progress_, so the const methods share that one piece of changing state. data_on_stdout_ decides
 * whether a text may go to standard output, moves to standard error, or is left out.
 */
#include "report.hpp"
#include "options.hpp"
#include "platform_io.hpp"
#include "writers.hpp"

#include <algorithm>
#include <variant>

namespace mbtrim {

reporter::reporter(bool data_on_stdout)
	: data_on_stdout_(data_on_stdout), terminal_(platform::is_terminal(stderr))
{
}

void reporter::diagnose(std::string_view file, std::string_view why) const
{
	to_stderr(diagnostic(file, why));
}

// Whatever goes to standard error takes the progress line's place first.
void reporter::to_stderr(std::string_view text) const
{
	progress("");
	(void)platform::print(stderr, text);
}

void reporter::progress(std::string_view line) const
{
	// With no line drawn, clearing prints nothing, so callers can clear without asking first.
	if (!terminal_ || (line.empty() && progress_ == 0))
		return;
	std::string drawn(1, '\r');
	drawn.append(line);
	// Spaces cover the tail of a longer line: 5 characters after 12 are followed by 7 spaces. An
	// empty line also gets a second return, so that the next text starts at the left edge.
	if (line.size() < progress_)
		drawn += std::string(progress_ - line.size(), ' ') + (line.empty() ? "\r" : "");
	(void)platform::print(stderr, drawn);
	progress_ = line.size();
}

int reporter::text(std::string_view t, int status) const
{
	progress("");  // standard output may be the same terminal
	// A failed write turns only a status of 0 into 1; the 2 of a usage error stays 2.
	if (std::error_code ec = platform::print(stdout, t)) {
		diagnose("write error", ec.message());
		return status == 0 ? 1 : status;
	}
	return status;
}

void reporter::note(std::string_view file, std::string_view why) const
{
	diagnose(file, why);
}

void reporter::summary(std::string_view line) const
{
	to_stderr("mbtrim: " + std::string(line) + "\n");
}

int reporter::failure(std::string_view file, const std::string &why) const
{
	diagnose(file, why);
	return 1;
}

int reporter::failure(std::string_view file, const source_error &e) const
{
	return failure(file, source_error_text(e));
}

int reporter::usage(const usage_request &r) const
{
	if (r.bad)
		diagnose(*r.bad, r.why);
	else
		to_stderr("mbtrim: " + r.why + "\n");
	to_stderr("Try 'mbtrim --help' for more information.\n");
	return data_on_stdout_ ? 2 : text(usage_text(), 2);
}

int reporter::usage_of(std::string_view file, const std::string &why) const
{
	diagnose(file, why);
	to_stderr("Try 'mbtrim --help' for more information.\n");
	return 2;
}

// An input read as its bytes that holds records is refused, unless --from
// says how to read it; one that only looks like records or an SMD file is
// read so, with a word on how it would be decoded.
int reporter::taken_in(const char *file, const taken &t) const
{
	if (t.stopped == taken::step::open) {
		diagnose(file, t.ec.message());
		return data_on_stdout_ ? 1 : text("error while opening filestreams", 1);
	}
	if (t.stopped == taken::step::decode)
		return failure(record_place(file, t.e), record_error_text(t.e));
	if (t.stopped == taken::step::holds_records)
		return failure(file, holds_records_text(t.looks));
	// An input that stopped at its skip gets here too, so the note on its looks comes before that
	// failure.
	if (t.looks != format::bin)
		diagnose(file, looks_note(t.looks));
	return t.stopped == taken::step::skip ? failure(file, t.why) : 0;
}

int reporter::refused(std::string_view file, const refusal &r, std::string_view input) const
{
	return failure(file, refusal_text(r, input));
}

int reporter::copy_failure(const copy_result &c, const char *read, const char *written) const
{
	if (c.where == fault::none)
		return 0;
	return failure(c.where == fault::read ? read : written, c.error.message());
}

int reporter::open_failure(std::string_view file, const output_failure &f) const
{
	diagnose(file, output_failure_text(file, f));
	return data_on_stdout_ ? 1 : text("error while opening filestreams", 1);
}

int reporter::commit_failure(std::string_view file, const output_failure &f) const
{
	return failure(file, output_failure_text(file, f));
}

int reporter::sums(const std::vector<const char *> &outputs, const std::vector<hash> &hashes,
                   bool encoded) const
{
	std::string lines;
	// Paired by place: outputs needs at least as many entries as hashes, in the same order.
	for (std::size_t i = 0; i < hashes.size(); ++i)
		lines += output_sums_text(outputs[i], hashes[i].result(), encoded);
	if (lines.empty())
		return 0;
	if (!data_on_stdout_)
		return text(lines, 0);
	// Printed without to_stderr, which drops a write error; here one makes the status 1, so the
	// progress line has to be cleared by hand.
	progress("");
	return platform::print(stderr, lines) ? 1 : 0;
}

void reporter::leftovers_of(const std::vector<const char *> &outputs,
                            const std::vector<leftovers> &left) const
{
	for (std::size_t i = 0; i < left.size(); ++i)
		if (std::string words = leftovers_text(left[i]); !words.empty())
			diagnose(outputs[i], words);
}

bool reporter::dats(const loaded_dats &l) const
{
	// The first failure ends it, so the notes on unreadable entries come only once nothing has
	// failed.
	if (l.unread) {
		diagnose(l.failed_file, source_error_text(l.unread));
		return false;
	}
	if (l.damaged) {
		diagnose(l.failed_file, zip_error_text(l.damaged));
		return false;
	}
	if (l.failed) {
		diagnose(dat_place(l.failed_file, *l.failed), l.failed->reason);
		return false;
	}
	for (const dat &d : l.dats)
		if (d.unreadable)
			diagnose(d.file, unreadable_text(d));
	return true;
}

int reporter::found(const char *input, const dat_cut_found &f) const
{
	// This test goes first because the lines below dereference the lookup, which must be set
	// whenever why is not.
	if (f.why)
		return failure(input, f.why);
	if (!f.cut)
		return failure(input, no_one_cut_text(*f.id.lookup));
	if (std::string also = also_text(*f.id.lookup); !also.empty())
		diagnose(input, also);
	return 0;
}

void reporter::passed_over(std::string_view shown, platform::entry_kind kind) const
{
	diagnose(shown, passed_over_text(kind));
}

int reporter::too_deep(std::string_view shown) const
{
	return failure(shown, too_deep_text());
}

}  // namespace mbtrim
