// The run: the module that strips an image down to size. It turns the
// command line into a request, carries it out, and reports how it went.

#include "strip.hpp"
#include "cli.hpp"
#include "copy.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "platform.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace mbtrim {

namespace {

using platform::print;

void diagnose(std::string_view file, std::string_view why)
{
	(void)print(stderr, diagnostic(file, why));
}

// Texts on standard output never go where the cut itself is going, and a
// text that cannot be written is a failure of its own.
class reporter {
public:
	explicit reporter(const char *output)
		: quiet_(output && platform::descriptor_named(output, true) == 1)
	{
	}

	int text(const std::string &t, int status) const
	{
		if (std::error_code ec = print(stdout, t)) {
			diagnose("write error", ec.message());
			return status == 0 ? 1 : status;
		}
		return status;
	}

	int usage(const request &r) const
	{
		if (r.bad)
			diagnose(*r.bad, r.why);
		else
			(void)print(stderr, "mbtrim: " + r.why + "\n");
		(void)print(stderr, "Try 'mbtrim --help' for more information.\n");
		return quiet_ ? 2 : text(usage_text(), 2);
	}

	int open_failure(const char *file, const std::string &why) const
	{
		diagnose(file, why);
		return quiet_ ? 1 : text("error while opening filestreams", 1);
	}

	int failure(const char *file, const std::string &why) const
	{
		diagnose(file, why);
		return 1;
	}

private:
	bool quiet_;
};

unique_fd open_input(const char *path)
{
	int named = platform::descriptor_named(path, false);
	return unique_fd(named >= 0 ? platform::reuse_descriptor(named, false)
	                            : platform::open_input(path));
}

// How long the input is to end up when it is cut in place, if that is all a
// cut of it needs. Standard input may stand anywhere in the file.
std::optional<std::uint64_t> trim_length(const request &r, int input,
                                         const platform::file_info &in)
{
	if (!in.regular || platform::position(input) != 0)
		return std::nullopt;
	if (in.size >= r.size)
		return r.size;
	if (r.shorter == request::fill::none)
		return in.size;
	return std::nullopt;
}

copy_result copy(const request &r, int ein, output &tmp)
{
	copy_result c = copy_prefix(ein, tmp.fd(), r.size);
	if (c.where != fault::none || c.copied == r.size)
		return c;
	std::uint64_t rest = r.size - c.copied;
	switch (r.shorter) {
	case request::fill::none:
		return c;
	case request::fill::pad:
		return fill(tmp.fd(), rest, r.pad);
	case request::fill::mirror:
		return mirror(ein, tmp.fd(), tmp.readable(), c.copied, rest);
	}
	return c;
}

int cut(const request &r, const reporter &report)
{
	unique_fd ein = open_input(r.input);
	if (!ein)
		return report.open_failure(r.input, last_error().message());
	platform::file_info in;
	std::error_code bad_input = platform::describe(ein.get(), in);
	if (!bad_input && in.directory)
		bad_input = std::make_error_code(std::errc::is_a_directory);
	if (bad_input)
		return report.open_failure(r.input, bad_input.message());

	output tmp;
	if (std::error_code ec = tmp.open(r.output, in, trim_length(r, ein.get(), in)))
		return report.open_failure(r.output, tmp.why(ec));
	if (!tmp.trimmed()) {
		copy_result c = copy(r, ein.get(), tmp);
		if (c.where == fault::read)
			return report.failure(r.input, c.error.message());
		if (c.where == fault::write)
			return report.failure(r.output, c.error.message());
	}
	// The input may be the file being replaced, and Windows renames nothing
	// over a file that is still open.
	ein.close();
	if (std::error_code ec = tmp.commit())
		return report.failure(r.output, tmp.why(ec));
	return 0;
}

}  // namespace

int run(int argc, char **argv)
{
	platform::open_standard_descriptors();
	request r = parse_args(argc, argv);
	reporter report(r.output);
	switch (r.what) {
	case request::action::help:
		return report.text(help_text(), 0);
	case request::action::version:
		return report.text(version_text(), 0);
	case request::action::usage:
		return report.usage(r);
	case request::action::cut:
		break;
	}
	return cut(r, report);
}

}  // namespace mbtrim
