#pragma once
// The report writers: diagnostics on standard error, and the texts that go on
// standard output, where they never mix with the cut or with --info's data.

#include "analysis.hpp"
#include "cli.hpp"
#include "copy.hpp"
#include "options.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "platform_io.hpp"
#include "source.hpp"
#include "sums.hpp"
#include "writers.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mbtrim {

inline void diagnose(std::string_view file, std::string_view why)
{
	(void)platform::print(stderr, diagnostic(file, why));
}

// Texts on standard output never go where the cut itself is going, nor
// among the data that --info writes there, and a text that cannot be
// written is a failure of its own.
class reporter {
public:
	explicit reporter(const request &r) : r_(r) {}

	int text(std::string_view t, int status) const
	{
		if (std::error_code ec = platform::print(stdout, t)) {
			diagnose("write error", ec.message());
			return status == 0 ? 1 : status;
		}
		return status;
	}

	int usage(const usage_request &r) const
	{
		if (r.bad)
			diagnose(*r.bad, r.why);
		else
			(void)platform::print(stderr, "mbtrim: " + r.why + "\n");
		(void)platform::print(stderr, "Try 'mbtrim --help' for more information.\n");
		return quiet() ? 2 : text(usage_text(), 2);
	}

	// A usage error that only the file, once open, shows.
	int usage_of(const char *file, const std::string &why) const
	{
		diagnose(file, why);
		(void)platform::print(stderr, "Try 'mbtrim --help' for more information.\n");
		return 2;
	}

	// An input read as its bytes that holds records is refused, unless
	// --from says how to read it; one that only looks like records or an SMD
	// file is read so, with a word on how it would be decoded.
	int looks(const char *file, format f, bool holds_records) const
	{
		if (holds_records)
			return failure(file, holds_records_text(f));
		if (f != format::bin)
			diagnose(file, looks_note(f));
		return 0;
	}

	// An input taken in, or the step it stopped at.
	int taken_in(const char *file, const taken &t) const
	{
		if (t.stopped == taken::step::open)
			return open_failure(file, t.ec.message());
		if (t.stopped == taken::step::decode)
			return failure(record_place(file, t.e).c_str(), record_error_text(t.e));
		if (int status = looks(file, t.looks, t.stopped == taken::step::holds_records))
			return status;
		return t.stopped == taken::step::skip ? failure(file, t.why) : 0;
	}

	// A copy that failed, told of the file at fault: the one it read or the
	// one it wrote.
	int copy_failure(const copy_result &c, const char *read, const char *written) const
	{
		if (c.where == fault::none)
			return 0;
		return failure(c.where == fault::read ? read : written, c.error.message());
	}

	int open_failure(const char *file, const std::string &why) const
	{
		diagnose(file, why);
		return quiet() ? 1 : text("error while opening filestreams", 1);
	}

	int failure(const char *file, const std::string &why) const
	{
		diagnose(file, why);
		return 1;
	}

	// The sums of each output written, on standard output unless an output
	// is standard output.
	int sums(const std::vector<const char *> &outputs, const std::vector<hash> &hashes,
	         bool encoded = false) const
	{
		std::string lines;
		for (std::size_t i = 0; i < hashes.size(); ++i) {
			mbtrim::sums s = hashes[i].result();
			lines += output_sums_text(outputs[i], s, encoded);
		}
		if (lines.empty())
			return 0;
		if (!quiet())
			return text(lines, 0);
		return platform::print(stderr, lines) ? 1 : 0;
	}

	// The sums are told before the output takes its name: a run that cannot
	// tell them changes nothing.
	int sums_then_commit(output &tmp, const char *name, const std::vector<hash> &hashes,
	                     bool encoded = false) const
	{
		if (int status = sums({name}, hashes, encoded))
			return status;
		if (output_failure f = tmp.commit())
			return failure(name, output_failure_text(name, f));
		return 0;
	}

	// Runs make with the output it makes: a failed run removes what it
	// made, and only then tells what it could not.
	template <class Make>
	int cleaned_up(const char *name, Make make) const
	{
		output tmp;
		int status = make(tmp);
		tmp.discard();
		if (std::string left = leftovers_text(tmp.left()); !left.empty())
			diagnose(name, left);
		return status;
	}

private:
	// Asked only when there is a text to hold back, as a run that goes well
	// has none.
	bool quiet() const
	{
		if (const auto *u = std::get_if<usage_request>(&r_))
			return u->info_asked || std::any_of(u->maybe_outputs.begin(), u->maybe_outputs.end(),
			                                    output::reaches_standard_output);
		if (std::holds_alternative<info_request>(r_))
			return true;
		const char *out = nullptr;
		if (const auto *c = std::get_if<cut_request>(&r_))
			out = c->output;
		if (const auto *j = std::get_if<join_request>(&r_))
			out = j->output;
		return out && output::reaches_standard_output(out);
	}

	const request &r_;
};

}  // namespace mbtrim
