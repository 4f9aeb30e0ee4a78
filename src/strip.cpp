// The run: the module that strips an image down to size. It turns the
// command line into a request, carries it out, and reports how it went.

#include "strip.hpp"
#include "analysis.hpp"
#include "chips.hpp"
#include "cli.hpp"
#include "copy.hpp"
#include "errors.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "sums.hpp"
#include "units.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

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

	// A usage error that only the file, once open, shows.
	int usage_of(const char *file, const std::string &why) const
	{
		diagnose(file, why);
		(void)print(stderr, "Try 'mbtrim --help' for more information.\n");
		return 2;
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
	int sums(const std::vector<const char *> &outputs, const std::vector<hash> &hashes) const
	{
		std::string lines;
		for (std::size_t i = 0; i < hashes.size(); ++i) {
			mbtrim::sums s = hashes[i].result();
			lines += quoted(outputs[i]) + ": " + count_of_bytes(s.bytes) + ", " + sums_text(s) + "\n";
		}
		if (lines.empty())
			return 0;
		if (!quiet())
			return text(lines, 0);
		return print(stderr, lines) ? 1 : 0;
	}

private:
	// Asked only when there is a text to hold back, as a run that goes well
	// has none.
	bool quiet() const
	{
		if (r_.info || (r_.output && output::reaches_standard_output(r_.output)))
			return true;
		return std::any_of(r_.maybe_outputs.begin(), r_.maybe_outputs.end(),
		                   output::reaches_standard_output);
	}

	const request &r_;
};

// The input, open, and what it is.
struct input {
	unique_fd fd;
	platform::file_info info;
	std::uint64_t skipped = 0;  // bytes passed over at its start
	bool past_end = false;      // known to hold nothing after them
	bool goes_on = false;       // kept in part: it holds more than the copy
	std::uint64_t offset = 0;   // what --skip asked to pass over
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

constexpr std::uint64_t unbounded = UINT64_MAX;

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

// The analysis reads by offset, and a cut after it reads again, so a pipe
// is first kept in an unnamed temporary file that takes its place: whole, or
// its first limit bytes and one more, which tells whether it goes on.
std::string spool(input &in, std::uint64_t limit = unbounded)
{
	std::string where;
	unique_fd kept(platform::open_spool(where));
	std::string cannot = "cannot keep a copy in " + quoted(where) + ": ";
	if (!kept)
		return cannot + last_error().message();
	bool full = false;
	std::uint64_t most = limit == unbounded ? unbounded : limit + 1;
	copy_result c = keep_all(in.fd.get(), kept.get(), most, full);
	if (c.where == fault::read)
		return c.error.message();
	if (full)
		return cannot + "took " + count_of_bytes(c.copied) +
		       " and stopped, as more would leave less than a tenth of its file system, or "
		       "1 GiB, free; name a file instead, or set TMPDIR to a folder with room";
	std::error_code ec = c.error.error;
	if (!ec)
		ec = platform::rewind(kept.get());
	if (!ec)
		ec = platform::describe(kept.get(), in.info);
	if (ec)
		return cannot + ec.message();
	in.info.sized = true;  // a file of its own, whatever it is kept on
	in.goes_on = c.copied > limit;
	in.fd = std::move(kept);
	return {};
}

// Passes over the first bytes of the input: by seeking where it can, and
// by reading them where it cannot, as from a pipe. Past the end of a file,
// nothing is left to read, however far past.
std::string skip_bytes(input &in, std::uint64_t bytes)
{
	in.offset = bytes;
	if (bytes == 0)
		return {};
	long long at = platform::position(in.fd.get());
	if (at < 0) {
		copy_result c = discard(in.fd.get(), bytes);
		in.skipped = c.copied;
		in.past_end = c.copied < bytes;
		return c.where == fault::none ? std::string() : c.error.message();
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
	in.past_end = ends ? bytes >= most : bytes > most;
	in.skipped = bytes > most ? (ends ? most : 0) : bytes;
	std::error_code ec = platform::seek_ahead(in.fd.get(), in.skipped);
	return ec ? failure{ec, "cannot read"}.message() : std::string();
}

// Where the image the input holds starts, and how long it is, reading it in
// place or once kept whole.
std::string locate_image(input &in, std::uint64_t &start, std::uint64_t &bytes)
{
	if (!in.info.sized)
		if (std::string why = spool(in); !why.empty())
			return why;
	long long at = platform::position(in.fd.get());
	start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
	bytes = in.info.size > start ? in.info.size - start : 0;
	return {};
}

// Passes over what --skip says: so many bytes, or a header found there.
std::string skip(const request &r, input &in)
{
	if (!r.skip_header)
		return skip_bytes(in, r.skip);
	std::uint64_t start = 0, bytes = 0;
	header h;
	if (std::string why = locate_image(in, start, bytes); !why.empty())
		return why;
	if (failure f = find_header(in.fd.get(), start, bytes, h))
		return f.message();
	return skip_bytes(in, h.bytes);
}

// What the input holds, from where it stands; an empty reason on success.
std::string read_image(input &in, image &im)
{
	std::uint64_t start = 0, bytes = 0;
	if (std::string why = locate_image(in, start, bytes); !why.empty())
		return why;
	if (failure f = analyse(in.fd.get(), start, bytes, im))
		return f.message();
	return {};
}

// The sums of every candidate, and the report of each whose bytes no
// earlier one has.
std::string sum_candidates(const request &r, sum_pass &pass, std::uint64_t start, const dump &d,
                           std::string &report)
{
	if (failure f = pass.wait())
		return f.message();
	std::vector<sums> seen;
	std::string items;
	for (const candidate &c : candidates(d)) {
		sums s;
		stretch part{.from = start + c.from, .bytes = c.bytes, .fill_count = c.fill_count,
		             .fill = c.fill.value_or(0)};
		if (failure f = pass.sum(part, s))
			return f.message();
		if (std::find(seen.begin(), seen.end(), s) != seen.end())
			continue;
		seen.push_back(s);
		if (r.json && !items.empty())
			items += ",";
		items += r.json ? candidate_json(c, s) : candidate_text(c, s);
	}
	report += r.json ? ",\"sums\":[" + items + "]" : items;
	return {};
}

// The report of one file, and with --sums of its candidates, whose hashes
// run while the analysis reads.
std::string read_report(const request &r, input &in, const char *file, std::string &report)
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
	report = r.json ? dump_json(file, d) : describe_dump(file, d);
	if (pass)
		if (std::string why = sum_candidates(r, *pass, start, d, report); !why.empty())
			return why;
	if (r.json)
		report += "}\n";
	return {};
}

int report_images(const request &r, const reporter &report)
{
	int status = 0;
	for (const char *file : r.files) {
		input in;
		std::string why, text;
		if (std::error_code ec = open_input(file, in))
			why = ec.message();
		else if ((why = skip(r, in)).empty())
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

std::optional<unsigned char> pad_byte(const request &r)
{
	return r.shorter == request::fill::pad ? std::optional(r.pad) : std::nullopt;
}

bool seekable(const input &in)
{
	return platform::position(in.fd.get()) >= 0;
}

// The bytes left to read in the input, where its size tells.
std::optional<std::uint64_t> bytes_left(const input &in)
{
	long long at = platform::position(in.fd.get());
	if (!in.info.sized || at < 0)
		return std::nullopt;
	return in.info.size > static_cast<std::uint64_t>(at) ? in.info.size - static_cast<std::uint64_t>(at)
	                                                      : 0;
}

// The smallest chip, 2^j kilobits, of which chips hold bytes.
std::uint64_t chip_for(std::uint64_t bytes, std::uint64_t chips)
{
	return std::max(kilobit, std::bit_ceil((bytes + chips - 1) / chips));
}

std::string chips_in_words(std::uint64_t chips, std::uint64_t size)
{
	return std::to_string(chips) + (chips == 1 ? " chip of " : " chips of ") + size_in_words(size);
}

// A set drops no data unless --truncate lets it: an input longer than the
// set is read to its end, a stream to 16 times the set at most, to see
// where its data ends.
std::string keep_what_a_set_checks(const request &r, input &in, std::uint64_t chips)
{
	std::uint64_t set = r.size * chips;
	std::uint64_t limit = set > unbounded / 16 ? unbounded - 1 : set * 16;
	if (bytes_left(in) || r.sized != request::measure::given)
		return {};
	if (std::string why = spool(in, limit); !why.empty())
		return why;
	if (in.goes_on)
		return "goes on past " + size_in_words(limit) + ", 16 times what " +
		       chips_in_words(chips, r.size) + " hold; a set reads no further, and would drop the "
		       "rest only with --truncate";
	return {};
}

// Sizes the image tells, and the guards against dropping data, need the
// image read first; the output is not touched until then. A set of chips
// holds chips times the size.
std::string settle_size(request &r, input &in, std::uint64_t chips)
{
	bool set = r.what == request::action::split;
	bool guarded = r.lossless || (set && !r.truncate);
	if (r.sized == request::measure::given && !guarded)
		return {};
	if (set && guarded)
		if (std::string why = keep_what_a_set_checks(r, in, chips); !why.empty())
			return why;
	std::optional<std::uint64_t> left = bytes_left(in);
	if (r.sized == request::measure::given && !r.lossless && left && *left <= r.size * chips)
		return {};  // nothing past the set to drop
	image im;
	if (std::string why = read_image(in, im); !why.empty())
		return why;
	if (r.sized == request::measure::fits)
		r.size = chip_for(im.data_end, chips);
	if (r.sized == request::measure::data)
		r.size = im.data_end;
	if (!guarded || r.size * chips >= im.data_end)
		return {};
	if (set)
		return chips_in_words(chips, r.size) + " hold " + size_in_words(r.size * chips) + " of its " +
		       size_in_words(im.data_end) + " of data; " +
		       chips_in_words(chips, chip_for(im.data_end, chips)) + " hold it all" +
		       (r.lossless ? "" : " (or --truncate to drop the rest)");
	return "a cut at " + size_in_words(r.size) + " would drop data up to " +
	       size_in_words(im.data_end) +
	       (im.data_end < kilobit ? "" : " (" + count_of_bytes(im.data_end) + ")") +
	       "; the smallest lossless size is " + size_in_words(im.data_end);
}

// Made ready for a cut through memory (swapped or summed): repeats read the
// input again, and a swapped cut must know its length before a byte reaches
// what may be a stream. (A plain cut repeats a pipe from what it wrote; a split writes
// files of its own, which an odd end discards.)
std::string ready(const request &r, input &in)
{
	bool cut = r.what == request::action::cut;
	if (cut && !r.swap && !r.sums)
		return {};
	if ((r.shorter == request::fill::mirror && !seekable(in)) || (cut && r.swap && !bytes_left(in)))
		return spool(in);
	return {};
}

// How long the image of a cut of size bytes is, where that is known.
std::optional<std::uint64_t> image_length(const request &r, const input &in, std::uint64_t size)
{
	if (r.shorter != request::fill::none)
		return size;
	std::optional<std::uint64_t> left = bytes_left(in);
	return left ? std::optional(std::min(*left, size)) : std::nullopt;
}

std::string odd_length(std::uint64_t bytes)
{
	return "the cut would hold an odd " + count_of_bytes(bytes) +
	       ", which --swap cannot take: it swaps the two bytes of every 16-bit word";
}

// The bytes that go through memory at a time in a cut that changes them: even,
// and a multiple of any bus.
constexpr std::size_t piece = 1 << 20;

// The cut, a piece at a time, to take, which may fail as a write does;
// copied is what it took.
template <class Take>
copy_result each_piece(cut_reader &from, Take take)
{
	platform::page_buffer bytes(piece);
	copy_result all;
	for (;;) {
		copy_result c = from.read(bytes.data(), piece);
		if (c.where != fault::none)
			return {c.where, c.error, all.copied + c.copied};
		if (std::error_code ec = take(bytes.data(), static_cast<std::size_t>(c.copied)))
			return {fault::write, {ec, "cannot write"}, all.copied};
		all.copied += c.copied;
		if (c.copied < piece)
			return all;
	}
}

// The image to the chips of the dealer; a write failure's chip is the
// dealer's at_fault.
copy_result deal_out(cut_reader &from, dealer &to)
{
	return each_piece(from, [&to](unsigned char *bytes, std::size_t n) { return to.put(bytes, n); });
}

// The cut, through the kernel where it can be; through memory when it is
// swapped or summed.
copy_result copy(const request &r, int ein, output &tmp, std::vector<hash> &sums)
{
	if (r.swap || r.sums) {
		cut_reader from(ein, r.size, pad_byte(r), r.shorter == request::fill::mirror);
		dealer to({.chips = 1, .chip = r.size, .swap = r.swap}, {tmp.fd()});
		if (r.sums)
			to.sum_into(sums);
		return deal_out(from, to);
	}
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

// The sums of the first size bytes of in, from its start: what a trim keeps.
copy_result sum_prefix(int in, std::uint64_t size, hash &h)
{
	cut_reader from(in, size, std::nullopt, false);
	return each_piece(from, [&h](const unsigned char *bytes, std::size_t n) {
		h.add(bytes, n);
		return std::error_code();
	});
}

// An offset at or past the end of the input leaves nothing to cut, which
// only --pad fills; left is what there is to read, where that is known.
std::string past_its_end(const request &r, const input &in, std::optional<std::uint64_t> left)
{
	if (in.offset == 0 || r.size == 0 || r.shorter == request::fill::pad)
		return {};
	if (!in.past_end && left != 0)
		return {};
	return "the offset " + size_in_words(in.offset) + " is past its end (" +
	       size_in_words(in.skipped) +
	       "); an offset in decimal digits counts megabits, 0x200 is 512 bytes";
}

// Whatever a cut is, the input must give it something to hold, and to swap.
std::string check_input(request &r, input &in, std::uint64_t chips)
{
	if (std::string why = skip(r, in); !why.empty())
		return why;
	if (std::string why = past_its_end(r, in, std::nullopt); !why.empty())
		return why;
	if (std::string why = settle_size(r, in, chips); !why.empty())
		return why;
	if (std::string why = ready(r, in); !why.empty())
		return why;
	return past_its_end(r, in, bytes_left(in));
}

int cut_into(output &tmp, request r, const reporter &report, std::vector<hash> &sums)
{
	input in;
	if (std::error_code ec = open_input(r.input, in))
		return report.open_failure(r.input, ec.message());
	if (std::string why = check_input(r, in, 1); !why.empty())
		return report.failure(r.input, why);
	if (std::optional<std::uint64_t> length = image_length(r, in, r.size); r.swap && *length % 2)
		return report.failure(r.input, odd_length(*length));
	unique_fd &ein = in.fd;

	// Standard input may stand anywhere in the file; a swap rewrites what
	// a trim would keep.
	cut_of what{.input = in.info,
	             .from_start = platform::position(ein.get()) == 0 && !r.swap,
	             .size = r.size,
	             .fills = r.shorter != request::fill::none};
	if (std::error_code ec = tmp.open(r.output, what))
		return report.open_failure(r.output, tmp.why(ec));
	copy_result c = !tmp.trimmed() ? copy(r, ein.get(), tmp, sums)
	                : r.sums        ? sum_prefix(ein.get(), r.size, sums[0])
	                                : copy_result{};
	if (c.where == fault::read)
		return report.failure(r.input, c.error.message());
	if (c.where == fault::write)
		return report.failure(r.output, c.error.message());
	if (std::string why = tmp.trimmed() ? "" : past_its_end(r, in, c.copied); !why.empty())
		return report.failure(r.input, why);  // a pipe that ended with the offset
	// The input may be the file being replaced, and Windows renames nothing
	// over a file that is still open.
	ein.close();
	// Told before the cut takes its name: a run that cannot tell them changes nothing.
	if (int status = report.sums({r.output}, sums))
		return status;
	if (std::error_code ec = tmp.commit())
		return report.failure(r.output, tmp.why(ec));
	return 0;
}

// A chip that would start at or past the end of an image of length bytes,
// if there is one: the first chip of its bank.
std::optional<std::size_t> first_missing(const layout &set, std::uint64_t length)
{
	std::uint64_t banks = set.chips / set.lanes, covered = (length + set.bank() - 1) / set.bank();
	if (length >= set.image() || covered >= banks)
		return std::nullopt;
	return static_cast<std::size_t>(covered) * set.lanes;
}

// Why a split of an image of length bytes cannot be made; empty if it can.
std::string unsplittable(const request &r, const layout &set, std::uint64_t length,
                         std::optional<std::size_t> &chip)
{
	chip = first_missing(set, length);
	if (chip && r.shorter == request::fill::none)
		return "its chip would start at byte " + std::to_string(*chip / set.lanes * set.bank()) +
		       ", but " + quoted(r.input) + " holds only " + bytes_in_words(length) +
		       (r.skip ? " from the offset" : "") + "; --pad would make it blank";
	chip.reset();
	if (r.swap && length % 2)
		return odd_length(length);
	return {};
}

// Opens the set's outputs, all files of their own and none the same.
int open_set(const request &r, const input &in, std::deque<output> &set, const reporter &report)
{
	for (std::size_t i = 0; i < r.files.size(); ++i) {
		const char *path = r.files[i];
		output &o = set.emplace_back();
		if (std::error_code ec = o.open(path, {.input = in.info, .waits = false}))
			return report.open_failure(path, o.why(ec));
		if (!o.takes_a_name())
			return report.usage_of(path, "a split writes files, as a set on a stream or a device "
			                             "could not be taken back");
		if (o.writes(in.info))
			return report.failure(path, "is the input of the split");
		for (std::size_t j = 0; j < i; ++j)
			if (o.same_file(set[j]))
				return report.failure(path, "is the same file as " + quoted(r.files[j]) +
				                                ", given twice in the set");
	}
	return 0;
}

int split_into(std::deque<output> &set, request r, const reporter &report, std::vector<hash> &sums)
{
	input in;
	if (std::error_code ec = open_input(r.input, in))
		return report.open_failure(r.input, ec.message());
	if (std::string why = check_input(r, in, r.files.size()); !why.empty())
		return report.failure(r.input, why);
	layout how{.chips = r.files.size(), .lanes = r.lanes, .chip = r.size, .swap = r.swap};
	std::optional<std::uint64_t> length = image_length(r, in, how.image());
	std::optional<std::size_t> chip;
	if (length)
		if (std::string why = unsplittable(r, how, *length, chip); !why.empty())
			return report.failure(chip ? r.files[*chip] : r.input, why);
	if (int status = open_set(r, in, set, report))
		return status;

	std::vector<int> fds;
	for (output &o : set)
		fds.push_back(o.fd());
	cut_reader from(in.fd.get(), how.image(), pad_byte(r), r.shorter == request::fill::mirror);
	dealer to(how, std::move(fds));
	if (r.sums)
		to.sum_into(sums);
	copy_result c = deal_out(from, to);
	if (c.where == fault::read)
		return report.failure(r.input, c.error.message());
	if (c.where == fault::write)
		return report.failure(r.files[to.at_fault()], c.error.message());
	// A pipe tells its length only at its end.
	if (std::string why = past_its_end(r, in, c.copied); !why.empty())
		return report.failure(r.input, why);
	if (std::string why = unsplittable(r, how, c.copied, chip); !why.empty())
		return report.failure(chip ? r.files[*chip] : r.input, why);
	in.fd.close();  // Windows renames nothing over a file that is still open
	if (int status = report.sums(r.files, sums))
		return status;
	std::size_t failed = 0;
	if (std::error_code ec = commit_set(set, failed))
		return report.failure(r.files[failed], set[failed].why(ec));
	return 0;
}

int split(const request &r, const reporter &report)
{
	std::deque<output> set;
	std::vector<hash> sums(r.sums ? r.files.size() : 0);
	int status = split_into(set, r, report, sums);
	for (std::size_t i = 0; i < set.size(); ++i) {
		set[i].discard();
		if (std::string aside = set[i].aside(); !aside.empty())
			diagnose(r.files[i], aside);
	}
	return status;
}

// Why chips of the given lengths, each the first size bytes of an input,
// cannot be joined unfilled; empty if they can. Only the last bank may end
// early, as a split leaves it: no lane longer than the one before, and the
// last at most a byte shorter than the first.
std::string unjoinable(const request &r, const std::vector<std::uint64_t> &lengths,
                       std::size_t &at)
{
	std::size_t last_bank = lengths.size() - r.lanes;
	for (at = 0; at < last_bank; ++at)
		if (lengths[at] < r.size)
			return "holds " + bytes_in_words(lengths[at]) + ", less than a chip of " +
			       bytes_in_words(r.size) + ", and is not the last; --pad or --mirror would fill it";
	for (at = last_bank + 1; at < lengths.size(); ++at) {
		std::size_t lane = at - last_bank;
		std::size_t against = lengths[at] > lengths[at - 1] ? lane - 1 : 0;
		std::uint64_t other = lengths[last_bank + against];
		if (lengths[at] > other || lengths[at] + 1 < other)
			return "holds " + bytes_in_words(lengths[at]) + ", but the chip for lane " +
			       std::to_string(against) + " holds " + bytes_in_words(other) +
			       ": the lanes of a bank end within a byte of each other, each no longer "
			       "than the one before";
	}
	return {};
}

// Writes n bytes of the joined image, swapped back if asked.
std::error_code write_image(const request &r, int out, unsigned char *bytes, std::size_t n,
                            std::vector<hash> &sums)
{
	if (r.swap)
		swap_words(bytes, n);
	std::error_code ec = platform::write_all(out, bytes, n);
	if (!ec && r.sums)
		sums[0].add(bytes, n);
	return ec;
}

// The image the chips make, chip after chip, to out. A piece may hold the end
// of one chip and the start of the next, so that words of a chip of odd size
// are swapped whole.
copy_result concatenate(const request &r, std::vector<input> &ins, int out, std::size_t &at_fault,
                        std::vector<hash> &sums)
{
	platform::page_buffer bytes(piece);
	std::size_t held = 0;
	copy_result all;
	for (std::size_t j = 0; j < ins.size(); ++j) {
		cut_reader from(ins[j].fd.get(), r.size, pad_byte(r), r.shorter == request::fill::mirror);
		for (bool more = true; more;) {
			copy_result c = from.read(bytes.data() + held, piece - held);
			if (c.where != fault::none) {
				at_fault = j;
				return {c.where, c.error, all.copied};
			}
			more = held + c.copied == piece;
			held += static_cast<std::size_t>(c.copied);
			if (held == piece || j + 1 == ins.size()) {
				if (std::error_code ec = write_image(r, out, bytes.data(), held, sums))
					return {fault::write, {ec, "cannot write"}, all.copied};
				all.copied += held;
				held = 0;
			}
		}
	}
	return all;
}

// The image the chips make, lane by lane and bank by bank, to out.
copy_result weave_out(const request &r, std::vector<input> &ins, int out, std::size_t &at_fault,
                      std::vector<hash> &sums)
{
	if (r.lanes == 1)
		return concatenate(r, ins, out, at_fault, sums);
	std::size_t w = r.lanes, each = piece / w;
	platform::page_buffer bytes(piece), lanes(piece);
	copy_result all;
	for (std::size_t bank = 0; bank < ins.size(); bank += w) {
		std::vector<cut_reader> from;
		unsigned char *lane[4];
		for (std::size_t l = 0; l < w; ++l) {
			from.emplace_back(ins[bank + l].fd.get(), r.size, pad_byte(r),
			                  r.shorter == request::fill::mirror);
			lane[l] = lanes.data() + l * each;
		}
		for (std::size_t n = piece; n == piece;) {
			n = 0;
			for (std::size_t l = 0; l < w; ++l) {
				copy_result c = from[l].read(lane[l], each);
				if (c.where != fault::none) {
					at_fault = bank + l;
					return {c.where, c.error, all.copied};
				}
				n += static_cast<std::size_t>(c.copied);
			}
			weave(lane, n, w, bytes.data());
			if (std::error_code ec = write_image(r, out, bytes.data(), n, sums))
				return {fault::write, {ec, "cannot write"}, all.copied};
			all.copied += n;
		}
	}
	return all;
}

// A join's input, made ready to read, and how much of its chip it holds.
// Its length, and whether it repeats, are needed before a byte is written; a
// stream is kept as far as the chip, with --truncate, or as far as 16 chips
// to see that no data is dropped, as a split sees for its input.
std::string ready_to_join(const request &r, input &in, std::uint64_t &held)
{
	bool guarded = r.lossless || !r.truncate;
	std::uint64_t limit = !guarded ? r.size : r.size > unbounded / 16 ? unbounded - 1 : r.size * 16;
	if (!bytes_left(in))
		if (std::string why = spool(in, limit); !why.empty())
			return why;
	if (guarded && in.goes_on)
		return "goes on past " + size_in_words(limit) + ", 16 times a chip of " +
		       size_in_words(r.size) + "; a join reads no further, and would drop the rest only "
		       "with --truncate";
	std::uint64_t left = bytes_left(in).value_or(0);
	held = std::min(left, r.size);
	image im;
	if (guarded && left > r.size) {
		if (std::string why = read_image(in, im); !why.empty())
			return why;
		if (im.data_end > r.size)
			return "a chip of " + size_in_words(r.size) + " would drop data up to " +
			       size_in_words(im.data_end) + "; chips of " +
			       size_in_words(chip_for(im.data_end, 1)) + " hold it all" +
			       (r.lossless ? "" : " (or --truncate to drop the rest)");
	}
	if (r.shorter == request::fill::mirror && held == 0 && r.size > 0)
		return make_error_code(reason::nothing_to_repeat).message();
	return {};
}

int join_into(output &tmp, const request &r, const reporter &report, std::vector<hash> &sums)
{
	std::vector<input> ins(r.files.size());
	std::vector<std::uint64_t> lengths(ins.size());
	std::uint64_t length = 0;
	for (std::size_t j = 0; j < ins.size(); ++j) {
		const char *file = r.files[j];
		if (std::error_code ec = open_input(file, ins[j]))
			return report.open_failure(file, ec.message());
		if (std::string why = ready_to_join(r, ins[j], lengths[j]); !why.empty())
			return report.failure(file, why);
		length += r.shorter == request::fill::none ? lengths[j] : r.size;
	}
	std::size_t at = 0;
	if (r.shorter == request::fill::none)
		if (std::string why = unjoinable(r, lengths, at); !why.empty())
			return report.failure(r.files[at], why);
	if (r.swap && length % 2)
		return report.failure(r.files.back(), odd_length(length));
	if (std::error_code ec = tmp.open(r.output, {}))
		return report.open_failure(r.output, tmp.why(ec));
	copy_result c = weave_out(r, ins, tmp.fd(), at, sums);
	if (c.where == fault::read)
		return report.failure(r.files[at], c.error.message());
	if (c.where == fault::write)
		return report.failure(r.output, c.error.message());
	ins.clear();  // the output may replace one of them, and Windows replaces no open file
	if (int status = report.sums({r.output}, sums))
		return status;
	if (std::error_code ec = tmp.commit())
		return report.failure(r.output, tmp.why(ec));
	return 0;
}

// A failed run removes what it made, and only then tells what it could not.
int cut(const request &r, const reporter &report)
{
	output tmp;
	std::vector<hash> sums(r.sums ? 1 : 0);
	int status = r.what == request::action::join ? join_into(tmp, r, report, sums)
	                                              : cut_into(tmp, r, report, sums);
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
	case request::action::split:
		return split(r, report);
	case request::action::join:
	case request::action::cut:
		break;
	}
	return cut(r, report);
}

}  // namespace mbtrim
