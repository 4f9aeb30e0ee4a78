// The run: the module that strips an image down to size. It turns the
// command line into a request, hands it to its command, and returns the exit
// status.

#include "strip.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "options.hpp"
#include "output.hpp"
#include "platform_files.hpp"
#include "report.hpp"

#include <algorithm>
#include <variant>

namespace mbtrim {

namespace {

// One overload for each kind of request: the command that carries it out.
struct dispatch {
	const reporter &report;

	int operator()(const help_request &) const { return report.text(help_text(), 0); }
	int operator()(const version_request &) const { return report.text(version_text(), 0); }
	int operator()(const usage_request &r) const { return report.usage(r); }
	int operator()(const info_request &r) const { return info(r, report); }
	int operator()(const cut_request &r) const { return cut(r, report); }
	int operator()(const split_request &r) const { return split(r, report); }
	int operator()(const join_request &r) const { return join(r, report); }
};

// Whether standard output carries the run's data (a cut to "-", --info's
// reports), decided once with the request: the reporter then holds its texts
// back from it.
bool standard_output_is_data(const request &r)
{
	if (const auto *u = std::get_if<usage_request>(&r))
		return u->info_asked || std::any_of(u->maybe_outputs.begin(), u->maybe_outputs.end(),
		                                    output::reaches_standard_output);
	if (std::holds_alternative<info_request>(r))
		return true;
	const char *out = nullptr;
	if (const auto *c = std::get_if<cut_request>(&r))
		out = c->output;
	if (const auto *j = std::get_if<join_request>(&r))
		out = j->output;
	return out && output::reaches_standard_output(out);
}

}  // namespace

int run(int argc, char **argv)
{
	platform::open_standard_descriptors();
	request r = parse_args(argc, argv);
	reporter report(standard_output_is_data(r));
	return std::visit(dispatch{report}, r);
}

}  // namespace mbtrim
