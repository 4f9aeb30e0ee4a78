#include "source.hpp"
#include "copy.hpp"
#include "errors.hpp"
#include "units.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace mbtrim {

namespace {

// What the input opened is; a folder is refused here, before any output is
// touched.
std::error_code opened(input &in)
{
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

}  // namespace

std::error_code open_input(const char *path, input &in)
{
	int named = platform::descriptor_named(path, false);
	in.fd = unique_fd(named >= 0 ? platform::reuse_descriptor(named, false)
	                             : platform::open_input(path));
	return opened(in);
}

std::error_code open_input_in(const platform::folder &dir, const std::string &name, input &in)
{
	in.fd = unique_fd(platform::open_file_in(dir, name));
	return opened(in);
}

namespace {

// Copies up to most bytes of in to kept, a step at a time, for as long as the
// file system keeps room: an endless input (/dev/zero) must not fill it up.
copy_result keep_all(int in, int kept, std::uint64_t most, bool &full)
{
	constexpr std::uint64_t step = 64 << 20;
	copy_result all;
	while (all.copied < most) {
		std::uint64_t room = platform::room_left(kept);
		// With no room left, one byte more tells whether the input had ended.
		std::uint64_t want = std::min({room == 0 ? 1 : room, step, most - all.copied});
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
	return all;
}


}  // namespace

// The analysis reads by offset, and a cut after it reads again, so a pipe
// is first kept in an unnamed temporary file that takes its place: whole, or
// its first limit bytes and one more, which tells whether it goes on.
source_error spool(input &in, std::uint64_t limit)
{
	using kind = source_error::kind;
	std::string where;
	unique_fd kept(platform::open_spool(where));
	if (!kept)
		return {.what = kind::cannot_keep, .fault = {last_error()}, .where = where};
	bool full = false;
	std::uint64_t most = limit == unbounded ? unbounded : limit + 1;
	copy_result c = keep_all(in.fd.get(), kept.get(), most, full);
	if (c.where == fault::read)
		return source_error::of(c.error);
	if (full)
		return {.what = kind::kept_full, .where = where, .bytes = c.copied};
	std::error_code ec = c.error.error;
	if (!ec)
		ec = platform::rewind(kept.get());
	if (!ec)
		ec = platform::describe(kept.get(), in.info);
	if (ec)
		return {.what = kind::cannot_keep, .fault = {ec}, .where = where};
	in.info.sized = true;  // a file of its own, whatever it is kept on
	in.goes_on = c.copied > limit;
	in.fd = std::move(kept);
	return {};
}

// Passes over the first bytes of the input: by seeking where it can, and
// by reading them where it cannot, as from a pipe. Past the end of a file,
// nothing is left to read, however far past.
source_error skip_bytes(input &in, std::uint64_t bytes)
{
	in.skipped.asked = bytes;
	if (bytes == 0)
		return {};
	long long at = platform::position(in.fd.get());
	if (at < 0) {
		copy_result c = discard(in.fd.get(), bytes);
		in.skipped.bytes = c.copied;
		in.skipped.past_end = c.copied < bytes;
		return source_error::of(c.where == fault::none ? failure{} : c.error);
	}
	// What tells no size may still have an end to seek to (standard input
	// from a file, under Wine); where it has none either, as a device, no
	// offset past what a position can hold is anywhere.
	std::uint64_t here = static_cast<std::uint64_t>(at);
	long long end = in.info.sized ? -1 : platform::end_position(in.fd.get());
	bool ends = in.info.sized || end > at;
	std::uint64_t size = in.info.sized ? in.info.size : static_cast<std::uint64_t>(end);
	std::uint64_t most = ends ? (size > here ? size - here : 0)
	                          : static_cast<std::uint64_t>(INT64_MAX) - here;
	in.skipped.past_end = ends ? bytes >= most : bytes > most;
	in.skipped.bytes = bytes > most ? (ends ? most : 0) : bytes;
	std::error_code ec = platform::seek_ahead(in.fd.get(), in.skipped.bytes);
	return source_error::of({ec, ec ? "cannot read" : nullptr});
}

// Where the image the input holds starts, and how long it is, reading it in
// place or once kept whole.
source_error locate_image(input &in, std::uint64_t &start, std::uint64_t &bytes)
{
	if (!in.info.sized)
		if (source_error e = spool(in))
			return e;
	long long at = platform::position(in.fd.get());
	start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
	bytes = in.info.size > start ? in.info.size - start : 0;
	return {};
}

source_error skip(const offset &o, input &in)
{
	if (!o.header)
		return skip_bytes(in, o.bytes);
	std::uint64_t start = 0, bytes = 0;
	header h;
	if (source_error e = locate_image(in, start, bytes))
		return e;
	if (failure f = find_header(in.fd.get(), start, bytes, h))
		return source_error::of(f);
	return skip_bytes(in, h.bytes);
}

source_error read_image(input &in, image &im)
{
	std::uint64_t start = 0, bytes = 0;
	if (source_error e = locate_image(in, start, bytes))
		return e;
	return source_error::of(analyse(in.fd.get(), start, bytes, im));
}

namespace {

// A file of the run's own for a decoded image, or none, with e telling why.
unique_fd image_file(std::string &where, record_error &e)
{
	unique_fd kept(platform::open_spool(where));
	if (!kept)
		e = {.what = record_fault::cannot_keep_image_in, .ec = last_error(), .where = where};
	return kept;
}

}  // namespace

bool decode_input(format from, std::uint64_t base, unsigned char fill, input &in, record_error &e)
{
	std::string where;
	unique_fd kept = image_file(where, e);
	if (!kept)
		return false;
	std::uint64_t bytes = 0;
	std::vector<record_range> ranges;
	if (!traits(from).read(in.fd.get(), base, fill, kept.get(), bytes, ranges, e))
		return false;
	std::error_code ec = platform::rewind(kept.get());
	if (!ec)
		ec = platform::describe(kept.get(), in.info);
	if (ec) {
		e = {.what = record_fault::cannot_keep_image_in, .ec = ec, .where = where};
		return false;
	}
	in.info.sized = true;
	in.fd = std::move(kept);
	return true;
}

format looks_like(const input &in)
{
	std::optional<std::uint64_t> left = bytes_left(in);
	if (!left)
		return format::bin;
	std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(*left, looks_like_wants)));
	long long at = platform::position(in.fd.get());
	if (platform::read_exactly(in.fd.get(), head.data(), head.size(), static_cast<std::uint64_t>(at)))
		return format::bin;  // what cannot be read here is told where it is read
	return mbtrim::looks_like(head.data(), head.size(), *left);
}

bool read_ranges(format f, input &in, std::vector<record_range> &ranges, record_error &e)
{
	std::string where;
	unique_fd image = image_file(where, e);
	std::uint64_t bytes = 0;
	return image && read_records(in.fd.get(), f, 0, std::nullopt, image.get(), bytes, ranges, e);
}

const source_error &bounded_input::open(const char *path, std::uint64_t most)
{
	input in;
	std::error_code ec = open_input(path, in);
	return take(ec, std::move(in), most);
}

const source_error &bounded_input::take(std::error_code ec, input &&in, std::uint64_t most)
{
	most_ = most;
	in_ = std::move(in);
	if (ec)
		error_ = source_error::of({ec});
	else if (in_.info.sized && in_.info.size > most)
		error_ = too_big();
	return error_;
}

long long bounded_input::read(char *buf, std::size_t len)
{
	// At the bound, one byte is looked for past it.
	std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, most_ - had_));
	unsigned char past;
	long long got = platform::read_some(in_.fd.get(), want ? reinterpret_cast<unsigned char *>(buf) : &past,
	                                    want ? want : 1);
	if (got < 0) {
		error_ = source_error::of({last_error(), "cannot read"});
		return -1;
	}
	if (!want && got > 0) {
		error_ = too_big();
		return -1;
	}
	had_ += static_cast<std::uint64_t>(got);
	return got;
}

source_error bounded_input::too_big() const
{
	return {.what = source_error::kind::too_big, .bytes = most_};
}

namespace {

// Where the input's data ends, from where it stands: for an image read from
// records, where their bytes end, fill or not; else where the image's
// analysis finds it.
source_error data_end(const cut_options &how, input &in, std::uint64_t &end)
{
	if (from_records(how)) {
		end = bytes_left(in).value_or(0);
		return {};
	}
	image im;
	if (source_error e = read_image(in, im))
		return e;
	end = im.data_end;
	return {};
}

}  // namespace

// The sizes the image tells, and the guards against dropping data, need the
// image read first; the output is not touched until then.
source_error gather(const cut_options &how, std::size_t chips, input &in, input_facts &f)
{
	f.skipped = in.skipped;
	if (nothing_past(how, chips, in.skipped))
		return {};
	if (std::optional<std::uint64_t> limit = stream_to_check(how, chips, bytes_left(in))) {
		if (source_error e = spool(in, *limit))
			return e;
		f.goes_on = in.goes_on;
	}
	// A stream that goes on past the limit is refused where the rest must
	// not be dropped, and else cut at the limit.
	if (!f.goes_on && needs_image(how, chips, bytes_left(in))) {
		std::uint64_t end = 0;
		if (source_error e = data_end(how, in, end))
			return e;
		f.data_end = end;
	}
	if (!f.goes_on && must_spool(how, seekable(in), bytes_left(in)))
		if (source_error e = spool(in))
			return e;
	f.left = bytes_left(in);
	return {};
}

reading reading_of(const cut_options &how)
{
	// With the size dat, the match passes over the offset itself.
	return {.from = how.from, .base = how.base, .pad = how.pad, .look = how.guess_from,
	        .skip = how.sized == measure::matched ? std::nullopt : std::optional(how.skip)};
}

namespace {

// Whether an input that looks like records of f reads through as them,
// every line to the end record; the input stays where it stands, and one
// that cannot go back there is not to be read as its bytes either.
bool holds_records(format f, input &in)
{
	long long at = platform::position(in.fd.get());
	std::vector<record_range> ranges;
	record_error e;
	bool holds = read_ranges(f, in, ranges, e);
	std::error_code ec = platform::rewind(in.fd.get());
	if (!ec)
		ec = platform::seek_ahead(in.fd.get(), static_cast<std::uint64_t>(at));
	return holds || ec;
}

}  // namespace

taken take_in(const char *path, const reading &r, input &in)
{
	return take_opened(open_input(path, in), r, in);
}

taken take_opened(std::error_code open, const reading &r, input &in)
{
	taken t;
	if ((t.ec = open))
		t.stopped = taken::step::open;
	else if (r.from != format::bin && !decode_input(r.from, r.base, r.pad, in, t.e))
		t.stopped = taken::step::decode;
	if (t.stopped != taken::step::done)
		return t;
	if (r.look) {
		t.looks = looks_like(in);
		if (traits(t.looks).addressed && holds_records(t.looks, in)) {
			t.stopped = taken::step::holds_records;
			return t;
		}
	}
	if (r.skip && (t.why = skip(*r.skip, in)))
		t.stopped = taken::step::skip;
	return t;
}

void close_inputs(std::span<input> ins)
{
	for (input &in : ins)
		in.fd.close();
}

bool seekable(const input &in)
{
	return platform::position(in.fd.get()) >= 0;
}

std::optional<std::uint64_t> bytes_left(const input &in)
{
	long long at = platform::position(in.fd.get());
	if (!in.info.sized || at < 0)
		return std::nullopt;
	return in.info.size > static_cast<std::uint64_t>(at) ? in.info.size - static_cast<std::uint64_t>(at)
	                                                      : 0;
}

}  // namespace mbtrim
