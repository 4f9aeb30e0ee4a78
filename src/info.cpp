// --info: what each file holds, and with --sums the sums of every size it
// could be.

#include "analysis.hpp"
#include "commands.hpp"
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
std::string read_report(const info_request &r, input &in, const char *file, std::string &report)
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
	report = r.json ? report_json(file, d, summed_candidates) : report_text(file, d, summed_candidates);
	return {};
}

}  // namespace

int info(const info_request &r, const reporter &report)
{
	int status = 0;
	for (const char *file : r.files) {
		input in;
		std::string why, text;
		if (std::error_code ec = open_input(file, in))
			why = ec.message();
		else if ((why = skip(r.skip, in)).empty())
			why = read_report(r, in, file, text);
		if (!why.empty()) {
			diagnose(file, why);
			status = 1;
			continue;
		}
		if (report.text(text, 0) != 0)
			return 1;
	}
	return status;
}

}  // namespace mbtrim
