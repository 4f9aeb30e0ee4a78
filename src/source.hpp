#pragma once
// The source of a run: an input opened by path or as -, kept in a temporary
// file where it must be read again, and passed over by --skip.

#include "analysis.hpp"
#include "request.hpp"
#include "plan.hpp"
#include "platform_files.hpp"
#include "platform_io.hpp"
#include "records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace mbtrim {

// The input, open, and what it is.
struct input {
	unique_fd fd;
	platform::file_info info;
	passed skipped;         // what --skip passed over
	bool goes_on = false;   // kept in part: it holds more than the copy
};

constexpr std::uint64_t unbounded = UINT64_MAX;

// Opens the input; a folder is refused here, before any output is touched.
std::error_code open_input(const char *path, input &in);
// Opens the file under name in dir, a folder of a collection, as an input.
std::error_code open_input_in(const platform::folder &dir, const std::string &name, input &in);
// Keeps a stream in a temporary file that takes its place: whole, or its
// first limit bytes and one more.
source_error spool(input &in, std::uint64_t limit = unbounded);
// Passes over what --skip says: so many bytes, or a header found there.
source_error skip(const offset &o, input &in);
// Makes the input, passed over, ready for a cut of chips chips (1 for a cut
// or a join's chip) as the plan's rules ask, and finds what the plan needs
// to know of it: kept where it must be read again, read where the plan must
// know where its data ends.
source_error gather(const cut_options &how, std::size_t chips, input &in, input_facts &f);
// A file that nothing of its kind makes longer than most bytes (a DAT),
// read a piece at a time: one that holds more is refused by its size where
// it has one, else as it is read, never read more than a byte past most.
class bounded_input {
public:
	const source_error &open(const char *path, std::uint64_t most);
	// The same of an input already open, or whose open failed (ec).
	const source_error &take(std::error_code ec, input &&in, std::uint64_t most);
	// Up to len bytes, 0 at the end, or -1 with why in error().
	long long read(char *buf, std::size_t len);
	const source_error &error() const { return error_; }

private:
	source_error too_big() const;

	input in_;
	source_error error_;
	std::uint64_t most_ = 0, had_ = 0;
};
// Reads the input as records into a file of the run's own that takes its
// place: the bytes at their addresses from base, the gaps filled with fill.
bool decode_input(format from, std::uint64_t base, unsigned char fill, input &in, record_error &e);
// What the input looks like from where it stands, where it can be read
// there by offset and stays where it stands: records or an SMD copier file
// that --from reads, or bin.
format looks_like(const input &in);
// Reads the records of the input from where it stands, for where they put
// bytes: the input is read by offset after.
bool read_ranges(format f, input &in, std::vector<record_range> &ranges, record_error &e);
// Where the image the input holds starts, and how long it is.
source_error locate_image(input &in, std::uint64_t &start, std::uint64_t &bytes);
// What the input holds, from where it stands.
source_error read_image(input &in, image &im);
// How an input is taken in: read as --from says, from base with the gaps
// filled with pad; without it looked at, where look asks; and passed over
// by skip where it is given.
struct reading {
	format from = format::bin;
	std::uint64_t base = 0;
	unsigned char pad = 0xff;
	bool look = false;
	std::optional<offset> skip;
};
reading reading_of(const cut_options &how);
// What taking an input in came to: the step it stopped at, if any, with
// why, and what it looked like.
struct taken {
	enum class step { done, open, decode, holds_records, skip } stopped = step::done;
	std::error_code ec;  // open
	record_error e;      // decode
	source_error why;    // skip
	format looks = format::bin;
};
// Opens the input, decodes it, looks at it and passes over the offset, as
// r says, before anything else of the run reads it.
taken take_in(const char *path, const reading &r, input &in);
// The same of an input that open, its error if any, opened.
taken take_opened(std::error_code open, const reading &r, input &in);
// Closes the inputs before the outputs take their names: an input may be
// the file being replaced, and Windows renames nothing over a file that is
// still open.
void close_inputs(std::span<input> ins);
bool seekable(const input &in);
// The bytes left to read in the input, where its size tells.
std::optional<std::uint64_t> bytes_left(const input &in);

}  // namespace mbtrim
