// The run: the module that strips an image down to size. It turns the
// command line into a request, hands it to its command, and returns the exit
// status.

#include "strip.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "options.hpp"
#include "platform_files.hpp"
#include "report.hpp"

namespace mbtrim {

int run(int argc, char **argv)
{
	platform::open_standard_descriptors();
	request r = parse_args(argc, argv);
	reporter report(r);
	switch (r.what) {
	case request::action::help:
		return report.text(help_text(), 0);
	case request::action::version:
		return report.text(version_text(), 0);
	case request::action::usage:
		return report.usage(r);
	case request::action::info:
		return info(r, report);
	case request::action::split:
		return split(r, report);
	case request::action::join:
		return join(r, report);
	case request::action::cut:
		break;
	}
	return cut(r, report);
}

}  // namespace mbtrim
