// The run: a request carried out, its failures reported.

#include "strip.hpp"
#include "output.hpp"
#include "platform.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace mbtrim {

std::error_code unique_fd::close()
{
	int fd = std::exchange(fd_, -1);
	if (fd >= 0 && ::close(fd) != 0)
		return last_error();
	return {};
}

std::error_code make_error_code(reason r)
{
	static const class reason_category : public std::error_category {
	public:
		const char *name() const noexcept override { return "mbtrim"; }
		std::string message(int r) const override
		{
			switch (static_cast<reason>(r)) {
			case reason::moved:
				return "File was moved or replaced during the run";
			case reason::nothing_to_repeat:
				return "Empty, nothing to mirror";
			case reason::cannot_reread:
				return "Cannot be read again to mirror it";
			}
			return "Unknown error";
		}
	} category;
	return {static_cast<int>(r), category};
}

namespace {

using platform::print;

void diagnose(const std::string &file, const std::string &reason)
{
	print(stderr, "mbtrim: " + file + ": " + reason + "\n");
}

// Texts on standard output never go where the cut itself is going.
class reporter {
public:
	explicit reporter(const char *output)
		: quiet_(output && platform::descriptor_named(output, 1) == 1)
	{
	}

	int usage(const request &r) const
	{
		if (!r.why.empty())
			diagnose(r.bad, r.why);
		if (!quiet_)
			print(stdout, usage_text());
		return 2;
	}

	int open_failure(const char *file, const std::error_code &ec) const
	{
		diagnose(file, ec.message());
		if (!quiet_)
			print(stdout, "error while opening filestreams");
		return 1;
	}

	int failure(const char *file, const std::error_code &ec) const
	{
		diagnose(file, ec.message());
		return 1;
	}

private:
	bool quiet_;
};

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

// Fills the rest of the output when the input ended before the size.
copy_result complete(const request &r, int input, output &out, std::uint64_t copied)
{
	std::uint64_t rest = r.size - copied;
	if (r.shorter == request::fill::pad)
		return fill(out.fd(), rest, r.pad);
	if (copied == 0)
		return {fault::read, make_error_code(reason::nothing_to_repeat), 0};
	// The output holds the first copy from its start, and a pipe is read once.
	if (out.readable()) {
		copy_result c = repeat(out.fd(), 0, copied, out.fd(), rest);
		if (c.where == fault::read)  // reading the output back
			c.where = fault::write;
		return c;
	}
	long long at = platform::position(input);
	if (at < 0 || static_cast<std::uint64_t>(at) < copied)
		return {fault::read, make_error_code(reason::cannot_reread), 0};
	return repeat(input, static_cast<std::uint64_t>(at) - copied, copied, out.fd(), rest);
}

int cut(const request &r, const reporter &report)
{
	unique_fd ein(platform::open_input(r.input));
	if (!ein)
		return report.open_failure(r.input, last_error());
	platform::file_info in;
	if (std::error_code ec = platform::describe(ein.get(), in))
		return report.open_failure(r.input, ec);
	output out;
	if (std::error_code ec = out.open(r.output, in, trim_length(r, ein.get(), in)))
		return report.open_failure(r.output, ec);

	if (!out.trimmed()) {
		copy_result c = copy_prefix(ein.get(), out.fd(), r.size);
		if (c.where == fault::none && c.copied < r.size && r.shorter != request::fill::none)
			c = complete(r, ein.get(), out, c.copied);
		if (c.where == fault::read)
			return report.failure(r.input, c.error);
		if (c.where == fault::write)
			return report.failure(r.output, c.error);
	}
	ein.close();  // Windows renames nothing over a file that is still open
	if (std::error_code ec = out.commit())
		return report.failure(r.output, ec);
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
		print(stdout, help_text());
		return 0;
	case request::action::version:
		print(stdout, version_text());
		return 0;
	case request::action::usage:
		return report.usage(r);
	case request::action::cut:
		break;
	}
	return cut(r, report);
}

}  // namespace mbtrim
