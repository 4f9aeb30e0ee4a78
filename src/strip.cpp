// The run: the module that strips an image down to size. It turns the
// command line into a request, hands it to its command, and returns the exit
// status.

#include "strip.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "options.hpp"
#include "platform_files.hpp"
#include "report.hpp"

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

}  // namespace

int run(int argc, char **argv)
{
	platform::open_standard_descriptors();
	request r = parse_args(argc, argv);
	reporter report(standard_output_is_data(r));
	return std::visit(dispatch{report}, r);
}

}  // namespace mbtrim
