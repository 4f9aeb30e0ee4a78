// Reading records: Intel HEX and S-record text read back into an image.

#include "errors.hpp"
#include "platform_io.hpp"
#include "records.hpp"
#include "units.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace mbtrim {

namespace {

// A record's bytes: at most a count byte's worth and what goes around it.
struct record_bytes {
	unsigned char b[256 + 8];
	std::size_t n = 0;
	unsigned type = 0;

	std::size_t size() const { return n; }
	unsigned char operator[](std::size_t i) const { return b[i]; }
	const unsigned char *data() const { return b; }
	const unsigned char *begin() const { return b; }
	const unsigned char *end() const { return b + n; }
};

// The image as the records build it: runs of bytes gathered and written to
// out, and every stretch written, so that a byte given twice is given alike.
class image_builder {
public:
	image_builder(int out, std::uint64_t base) : out_(out), base_(base) {}

	// Why the bytes at address cannot go in; none when they went.
	record_error put(std::uint64_t address, const unsigned char *data, std::size_t n)
	{
		if (n == 0)
			return {};
		if (address < base_)
			return {.what = record_fault::below_base, .address = address};
		if (address + n - 1 > 0xffffffff)
			return {.what = record_fault::past_4_gib, .address = address + n - 1};
		std::uint64_t at = address - base_;
		if (run_.empty() || at != run_at_ + run_.size() || run_.size() + n > most_run) {
			if (record_error e = flush())
				return e;
			run_at_ = at;
		}
		std::uint64_t given = 0;
		if (record_error e = check_overlap(at, data, n, given))
			return e;
		covered_ += n - given;
		run_.insert(run_.end(), data, data + n);
		return {};
	}

	// How many addresses the records have given bytes for.
	std::uint64_t covered() const { return covered_; }

	// The gaps filled, where there is a fill, and the length of the whole. A
	// few records far apart make gaps of gigabytes: they are filled only
	// where that leaves the file system its room, as a kept pipe does.
	record_error finish(std::optional<unsigned char> fill, std::uint64_t &bytes)
	{
		if (record_error e = flush())
			return e;
		bytes = written_.empty() ? 0 : written_.back().second;
		if (!fill)
			return {};
		std::uint64_t gaps = bytes;
		for (const auto &[from, to] : written_)
			gaps -= to - from;
		if (gaps > platform::room_left(out_))
			return {.what = record_fault::image_gaps_full, .bytes = gaps};
		std::vector<unsigned char> blank(64 << 10, *fill);
		std::uint64_t end = 0;
		for (const auto &[from, to] : written_) {
			for (std::uint64_t at = end; at < from;) {
				std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blank.size(), from - at));
				if (std::error_code ec = platform::write_at(out_, blank.data(), n, at))
					return {.what = record_fault::cannot_keep_image, .ec = ec};
				at += n;
			}
			end = to;
		}
		return {};
	}

	// Where the records put bytes, by their own addresses.
	std::vector<record_range> ranges() const
	{
		std::vector<record_range> r;
		for (const auto &[from, to] : written_)
			r.push_back({base_ + from, base_ + to - 1});
		return r;
	}

private:
	static constexpr std::size_t most_run = 1 << 20;

	// The data is held to the room that the gaps are, as a kept pipe is.
	record_error flush()
	{
		if (run_.empty())
			return {};
		if (run_.size() > platform::room_left(out_))
			return {.what = record_fault::image_data_full, .bytes = covered_ - run_.size()};
		if (std::error_code ec = platform::write_at(out_, run_.data(), run_.size(), run_at_))
			return {.what = record_fault::cannot_keep_image, .ec = ec};
		add(run_at_, run_at_ + run_.size());
		run_.clear();
		return {};
	}

	// Where n bytes at at fall on bytes written before, they must be those;
	// given counts them.
	record_error check_overlap(std::uint64_t at, const unsigned char *data, std::size_t n,
	                           std::uint64_t &given)
	{
		auto first = std::upper_bound(written_.begin(), written_.end(), std::pair(at, UINT64_MAX));
		if (first != written_.begin())
			--first;
		std::vector<unsigned char> had;
		for (auto r = first; r != written_.end() && r->first < at + n; ++r) {
			std::uint64_t from = std::max(r->first, at), to = std::min(r->second, at + n);
			if (from >= to)
				continue;
			given += to - from;
			had.resize(static_cast<std::size_t>(to - from));
			if (std::error_code ec = platform::read_exactly(out_, had.data(), had.size(), from))
				return {.what = record_fault::cannot_read_back, .ec = ec};
			if (std::memcmp(had.data(), data + (from - at), had.size()) != 0)
				return {.what = record_fault::conflicting_bytes, .address = base_ + from};
		}
		return {};
	}

	void add(std::uint64_t from, std::uint64_t to)
	{
		auto at = std::lower_bound(written_.begin(), written_.end(), std::pair(from, to));
		at = written_.insert(at, {from, to});
		// Merged with its neighbours where they touch or overlap.
		if (at != written_.begin() && std::prev(at)->second >= at->first) {
			std::prev(at)->second = std::max(std::prev(at)->second, at->second);
			at = std::prev(written_.erase(at));
		}
		while (std::next(at) != written_.end() && std::next(at)->first <= at->second) {
			at->second = std::max(at->second, std::next(at)->second);
			written_.erase(std::next(at));
		}
	}

	int out_;
	std::uint64_t base_;
	std::vector<unsigned char> run_;
	std::uint64_t run_at_ = 0;
	std::uint64_t covered_ = 0;
	std::vector<std::pair<std::uint64_t, std::uint64_t>> written_;  // sorted, apart
};

// A line without the CR of a CR LF or blanks at its end.
std::string_view without_line_end(std::string_view line)
{
	while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
		line.remove_suffix(1);
	return line;
}

// The bytes of one line of records, their count and checksum checked; why
// the line is no record where it is not.
record_fault parse_record(std::string_view line, format f, record_bytes &b)
{
	std::size_t from = f == format::ihex ? 1 : 2;
	if (line.size() < from || line[0] != (f == format::ihex ? ':' : 'S') ||
	    (f == format::srec && (line[1] < '0' || line[1] > '9')))
		return record_fault::not_a_record;
	std::string_view digits = line.substr(from);
	if (digits.size() % 2 || digits.size() / 2 > sizeof b.b)
		return record_fault::wrong_length;
	b.n = digits.size() / 2;
	if (!hex_to_bytes(digits, b.b))
		return record_fault::non_hex_digit;
	unsigned sum = 0;
	for (unsigned char x : b)
		sum += x;
	// Intel HEX's bytes sum to 0, an S-record's to 0xFF.
	unsigned char sums_to = 0;
	if (f == format::ihex) {
		if (b.size() < 5 || b.size() != b[0] + 5u)
			return record_fault::wrong_length;
		b.type = b[3];
	} else {
		b.type = static_cast<unsigned>(line[1] - '0');
		if (srec_widths[b.type] == 0)
			return record_fault::unknown_type;
		if (b.size() < srec_widths[b.type] + 2u || b.size() != b[0] + 1u)
			return record_fault::wrong_length;
		sums_to = 0xff;
	}
	return (sum & 0xff) != sums_to ? record_fault::bad_checksum : record_fault::none;
}

// What one line of records says, and whether the lines that give the image
// no new byte have gone past their bound.
struct line_reader {
	format f;
	image_builder &image;
	std::uint64_t upper = 0;  // Intel HEX: the segment or linear base in force
	bool segment = false;     // a segment base, within which the offset wraps
	std::uint64_t data_records = 0;
	std::uint64_t idle = 0, giving = 0;
	bool ended = false;

	record_error ihex_data(const record_bytes &b)
	{
		std::uint64_t offset = std::uint64_t{b[1]} << 8 | b[2];
		std::size_t n = b[0], in_segment = segment ? std::min<std::size_t>(n, 0x10000 - offset) : n;
		if (record_error e = image.put(upper + offset, b.data() + 4, in_segment))
			return e;
		return image.put(upper, b.data() + 4 + in_segment, n - in_segment);
	}

	record_error ihex(const record_bytes &b)
	{
		switch (b.type) {
		case 0:
			return ihex_data(b);
		case 1:
			ended = true;
			return {};
		case 2:
		case 4:
			if (b[0] != 2)
				return {.what = record_fault::wrong_length};
			segment = b.type == 2;
			upper = (std::uint64_t{b[4]} << 8 | b[5]) << (segment ? 4 : 16);
			return {};
		case 3:
		case 5:
			return {};  // start addresses: nothing of the image
		}
		return {.what = record_fault::unknown_type};
	}

	record_error srec(const record_bytes &b)
	{
		unsigned width = srec_widths[b.type];
		std::uint64_t address = 0;
		for (unsigned i = 0; i < width; ++i)
			address = address << 8 | b[1 + i];
		const unsigned char *data = b.data() + 1 + width;
		std::size_t n = b.size() - 2 - width;
		if (b.type >= 1 && b.type <= 3) {
			++data_records;
			return image.put(address, data, n);
		}
		if ((b.type == 5 || b.type == 6) && address != data_records)
			return {.what = record_fault::count_mismatch, .said = address, .counted = data_records};
		if (b.type >= 7)
			ended = true;
		return {};
	}

	record_error read(std::string_view line)
	{
		std::uint64_t had = image.covered();
		line = without_line_end(line);
		if (!line.empty()) {
			record_bytes b;
			if (record_fault fault = parse_record(line, f, b); fault != record_fault::none)
				return {.what = fault, .f = f};
			if (record_error e = f == format::ihex ? ihex(b) : srec(b))
				return e;
		}
		if (image.covered() > had)
			++giving;
		else if (++idle > idle_lines_per_giving * giving + idle_lines_besides)
			return {.what = record_fault::idle_lines};
		return {};
	}
};

// The lines of a stream, read once, each at most longest bytes.
class line_stream {
public:
	explicit line_stream(int in) : in_(in), buf_(64 << 10) {}

	// The next line, without its LF; false at the end, or with e where it
	// cannot be read.
	bool next(std::string_view &line, record_error &e)
	{
		held_.clear();
		for (;;) {
			if (at_ == got_) {
				if (ended_)
					return !held_.empty() && (++number_, line = held_, true);
				long long got = platform::read_some(in_, buf_.data(), buf_.size());
				if (got < 0) {
					e = {.what = record_fault::cannot_read, .ec = last_error()};
					return false;
				}
				at_ = 0;
				got_ = static_cast<std::size_t>(got);
				ended_ = got == 0;
				continue;
			}
			const char *p = reinterpret_cast<const char *>(buf_.data()) + at_;
			const char *nl = static_cast<const char *>(std::memchr(p, '\n', got_ - at_));
			std::size_t n = nl ? static_cast<std::size_t>(nl - p) : got_ - at_;
			at_ += n + (nl ? 1 : 0);
			if (held_.empty() && nl) {
				line = std::string_view(p, n);
				return ++number_, true;
			}
			// A line cut by the end of what was read is kept until it is whole.
			if (held_.size() + n > longest) {
				e = {.what = record_fault::wrong_length, .line = number_ + 1};
				return false;
			}
			held_.append(p, n);
			if (nl) {
				line = held_;
				return ++number_, true;
			}
		}
	}

	std::uint64_t number() const { return number_; }

private:
	static constexpr std::size_t longest = 1024;  // a record of 255 bytes and more

	int in_;
	std::vector<unsigned char> buf_;
	std::size_t at_ = 0, got_ = 0;
	bool ended_ = false;
	std::string held_;
	std::uint64_t number_ = 0;
};

}  // namespace

// Reading stops at the end record: what follows it is not read.
bool read_records(int in, format f, std::uint64_t base, std::optional<unsigned char> fill, int out,
                  std::uint64_t &bytes, std::vector<record_range> &ranges, record_error &e)
{
	image_builder image(out, base);
	line_reader lines{f, image};
	line_stream text(in);
	std::string_view line;
	e = {};
	while (!lines.ended && !e && text.next(line, e))
		if ((e = lines.read(line)))
			e.line = text.number();
	if (!e && !lines.ended)
		e = {.what = record_fault::no_end_record, .line = text.number()};
	if (!e)
		e = image.finish(fill, bytes);
	if (e)
		return false;
	ranges = image.ranges();
	return true;
}

bool first_line_is_record(format f, const unsigned char *head, std::size_t n, std::uint64_t bytes)
{
	std::string_view text(reinterpret_cast<const char *>(head), n);
	std::size_t from = text.find_first_not_of("\r\n");
	if (from == std::string_view::npos)
		return false;
	std::size_t to = text.find('\n', from);
	if (to == std::string_view::npos && n < bytes)
		return false;  // longer than any record
	std::string_view line = without_line_end(text.substr(from, to == std::string_view::npos ? to : to - from));
	record_bytes b;
	return parse_record(line, f, b) == record_fault::none;
}

}  // namespace mbtrim
