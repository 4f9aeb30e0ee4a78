// The run: the module that strips an image down to size. It turns the
// command line into a request, carries it out, and reports how it went.

#include "strip.hpp"
#include "analysis.hpp"
#include "cli.hpp"
#include "copy.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "units.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace mbtrim {

namespace {

using platform::print;

void diagnose(std::string_view file, std::string_view why)
{
	(void)print(stderr, diagnostic(file, why));
}

// Texts on standard output never go where the cut itself is going, nor
// among the data that --info writes there, and a text that cannot be
// written is a failure of its own.
class reporter {
public:
	explicit reporter(const request &r) : r_(r) {}

	int text(std::string_view t, int status) const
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
		return quiet() ? 2 : text(usage_text(), 2);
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

private:
	// Asked only when there is a text to hold back, as a run that goes well
	// has none.
	bool quiet() const
	{
		return r_.info || (r_.output && output::reaches_standard_output(r_.output));
	}

	const request &r_;
};

// The input, open, and what it is.
struct input {
	unique_fd fd;
	platform::file_info info;
};

// Opens the input; a folder is refused here, before any output is touched.
std::error_code open_input(const char *path, input &in)
{
	int named = platform::descriptor_named(path, false);
	in.fd = unique_fd(named >= 0 ? platform::reuse_descriptor(named, false)
	                             : platform::open_input(path));
	if (!in.fd)
		return last_error();
	if (std::error_code ec = platform::describe(in.fd.get(), in.info))
		return ec;
	if (in.info.directory)
		return std::make_error_code(std::errc::is_a_directory);
	if (in.info.regular && platform::size_says_nothing(in.fd.get()))
		in.info.sized = false;
	return {};
}

// Passes over the first bytes of the input: by seeking where it can, and
// by reading them where it cannot, as from a pipe. Past the end of a file,
// nothing is left to read.
std::string skip(input &in, std::uint64_t bytes)
{
	if (bytes == 0)
		return {};
	if (platform::position(in.fd.get()) >= 0) {
		std::error_code ec = platform::seek_ahead(in.fd.get(), bytes);
		return ec ? failure{ec, "cannot read"}.message() : std::string();
	}
	copy_result c = discard(in.fd.get(), bytes);
	return c.where == fault::none ? std::string() : c.error.message();
}

// Copies all of in to kept, a step at a time, for as long as the file system
// keeps a tenth free: an endless input (/dev/zero) must not fill it up.
copy_result keep_all(int in, int kept, bool &full)
{
	constexpr std::uint64_t step = 64 << 20;
	copy_result all;
	for (;;) {
		std::uint64_t room = platform::room_left(kept);
		// With no room left, one byte more tells whether the input had ended.
		std::uint64_t want = room == 0 ? 1 : std::min(room, step);
		copy_result c = copy_prefix(in, kept, want);
		all.copied += c.copied;
		if (c.where != fault::none) {
			all.where = c.where;
			all.error = c.error;
			return all;
		}
		if (c.copied < want)  // the end of the input
			return all;
		if (room == 0) {
			full = true;
			return all;
		}
	}
}

// The analysis reads by offset, and a cut after it reads again, so a pipe
// is first kept whole in an unnamed temporary file that takes its place.
std::string spool(input &in)
{
	std::string where;
	unique_fd kept(platform::open_spool(where));
	std::string cannot = "cannot keep a copy in " + quoted(where) + ": ";
	if (!kept)
		return cannot + last_error().message();
	bool full = false;
	copy_result c = keep_all(in.fd.get(), kept.get(), full);
	if (c.where == fault::read)
		return c.error.message();
	if (full)
		return cannot + "took " + count_of_bytes(c.copied) +
		       " and stopped, as more would leave less than a tenth of its file system "
		       "free; name a file instead, or set TMPDIR to a folder with room";
	std::error_code ec = c.error.error;
	if (!ec)
		ec = platform::rewind(kept.get());
	if (!ec)
		ec = platform::describe(kept.get(), in.info);
	if (ec)
		return cannot + ec.message();
	in.info.sized = true;  // a file of its own, whatever it is kept on
	in.fd = std::move(kept);
	return {};
}

// What the input holds, from where it stands; an empty reason on success.
std::string read_image(input &in, image &im)
{
	if (!in.info.sized)
		if (std::string why = spool(in); !why.empty())
			return why;
	long long at = platform::position(in.fd.get());
	std::uint64_t start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
	std::uint64_t bytes = in.info.size > start ? in.info.size - start : 0;
	if (failure f = analyse(in.fd.get(), start, bytes, im))
		return f.message();
	return {};
}

int report_images(const request &r, const reporter &report)
{
	int status = 0;
	for (const char *file : r.files) {
		input in;
		image im;
		std::string why;
		if (std::error_code ec = open_input(file, in))
			why = ec.message();
		else if ((why = skip(in, r.skip)).empty())
			why = read_image(in, im);
		if (!why.empty()) {
			diagnose(file, why);
			status = 1;
			continue;
		}
		if (report.text(r.json ? image_json(file, im) : describe_image(file, im), 0) != 0)
			return 1;
	}
	return status;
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
		return write_fill(tmp.fd(), rest, r.pad);
	case request::fill::mirror:
		return mirror(ein, tmp.fd(), tmp.readable(), c.copied, rest);
	}
	return c;
}

// Sizes the image tells, and the guard against dropping data, need the
// image read first; the output is not touched until then.
std::string settle_size(request &r, input &in)
{
	if (r.sized == request::measure::given && !r.lossless)
		return {};
	image im;
	if (std::string why = read_image(in, im); !why.empty())
		return why;
	if (r.sized == request::measure::fits)
		r.size = im.fits;
	if (r.sized == request::measure::data)
		r.size = im.data_end;
	if (r.lossless && r.size < im.data_end)
		return "a cut at " + size_in_words(r.size) + " would drop data up to " +
		       size_in_words(im.data_end) +
		       (im.data_end < kilobit ? "" : " (" + count_of_bytes(im.data_end) + ")") +
		       "; the smallest lossless size is " + size_in_words(im.data_end);
	return {};
}

int cut_into(output &tmp, request r, const reporter &report)
{
	input in;
	if (std::error_code ec = open_input(r.input, in))
		return report.open_failure(r.input, ec.message());
	if (std::string why = skip(in, r.skip); !why.empty())
		return report.failure(r.input, why);
	if (std::string why = settle_size(r, in); !why.empty())
		return report.failure(r.input, why);
	unique_fd &ein = in.fd;

	// Standard input may stand anywhere in the file.
	cut_of what{.input = in.info,
	             .from_start = platform::position(ein.get()) == 0,
	             .size = r.size,
	             .fills = r.shorter != request::fill::none};
	if (std::error_code ec = tmp.open(r.output, what))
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

// A failed run removes what it made, and only then tells what it could not.
int cut(const request &r, const reporter &report)
{
	output tmp;
	int status = cut_into(tmp, r, report);
	tmp.discard();
	if (std::string aside = tmp.aside(); !aside.empty())
		diagnose(r.output, aside);
	return status;
}

}  // namespace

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
		return report_images(r, report);
	case request::action::cut:
		break;
	}
	return cut(r, report);
}

}  // namespace mbtrim
