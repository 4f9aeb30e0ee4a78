#include "records.hpp"
#include "errors.hpp"
#include "platform_io.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace mbtrim {

namespace {

#ifdef _WIN32
constexpr const char *line_end = "\r\n";
#else
constexpr const char *line_end = "\n";
#endif

constexpr std::size_t flush_at = 64 << 10;

unsigned srec_address_bytes(std::uint64_t last)
{
	return last <= 0xffff ? 2 : last <= 0xffffff ? 3 : 4;
}

}  // namespace

unsigned srec_most_per_record(std::uint64_t last)
{
	return 255 - srec_address_bytes(last) - 1;
}

record_writer::record_writer(int fd, format f, unsigned per_record, std::uint64_t base,
                             std::uint64_t last)
    : fd_(fd), format_(f), per_(per_record), at_(base), address_bytes_(srec_address_bytes(last))
{
	out_.reserve(flush_at + 1024);
	if (format_ == format::srec) {
		const unsigned char none[1] = {};
		record(0, 0, none, 0);  // S0, the header, with no name
	}
}

// Two hex digits of every byte, looked up: a record file is mostly them.
constexpr std::array<char, 512> hex_pairs = [] {
	std::array<char, 512> t{};
	constexpr char digits[] = "0123456789ABCDEF";
	for (std::size_t b = 0; b < 256; ++b) {
		t[2 * b] = digits[b >> 4];
		t[2 * b + 1] = digits[b & 15];
	}
	return t;
}();

// One record: Intel HEX ":LLAAAATT...CC", whose checksum makes all its bytes
// sum to 0; S-record "STLL(A...)...CC", the ones' complement of the sum of
// its count, address and data.
void record_writer::record(unsigned type, std::uint64_t address, const unsigned char *data,
                           std::size_t n)
{
	char line[1 + 1 + 2 * (1 + 4 + 1 + 255 + 1) + 2];
	char *at = line;
	unsigned sum = 0;
	auto put = [&](unsigned b) {
		std::memcpy(at, &hex_pairs[2 * (b & 0xff)], 2);
		at += 2;
		sum += b;
	};
	if (format_ == format::ihex) {
		*at++ = ':';
		put(static_cast<unsigned>(n));
		put(static_cast<unsigned>(address >> 8) & 0xff);
		put(static_cast<unsigned>(address) & 0xff);
		put(type);
	} else {
		*at++ = 'S';
		*at++ = static_cast<char>('0' + type);
		unsigned width = type == 0 || type == 1 || type == 5 || type == 9 ? 2
		                 : type == 2 || type == 6 || type == 8           ? 3
		                                                                 : 4;
		put(static_cast<unsigned>(width + n + 1));
		for (unsigned i = width; i-- > 0;)
			put(static_cast<unsigned>(address >> (8 * i)) & 0xff);
	}
	for (std::size_t i = 0; i < n; ++i)
		put(data[i]);
	unsigned check = format_ == format::ihex ? (0x100 - (sum & 0xff)) & 0xff : ~sum & 0xff;
	std::memcpy(at, &hex_pairs[2 * check], 2);
	at += 2;
	for (const char *e = line_end; *e; ++e)
		*at++ = *e;
	out_.append(line, static_cast<std::size_t>(at - line));
}

// A data record at the address at hand; Intel HEX first says the upper 16
// bits of the address where they change, and no record crosses them.
void record_writer::data_record(const unsigned char *data, std::size_t n)
{
	if (format_ == format::ihex) {
		auto upper = static_cast<std::uint32_t>(at_ >> 16);
		if (upper != upper_) {
			const unsigned char u[2] = {static_cast<unsigned char>(upper >> 8),
			                            static_cast<unsigned char>(upper)};
			record(4, 0, u, 2);
			upper_ = upper;
		}
		record(0, at_ & 0xffff, data, n);
	} else {
		record(address_bytes_ - 1, at_, data, n);  // S1, S2 or S3
	}
	at_ += n;
	++records_;
}

std::error_code record_writer::put(const unsigned char *bytes, std::size_t n)
{
	while (n > 0) {
		// A record ends at per_ bytes, and in Intel HEX at a 64 KiB boundary.
		std::uint64_t room = per_ - held_.size();
		if (format_ == format::ihex)
			room = std::min<std::uint64_t>(room, 0x10000 - ((at_ + held_.size()) & 0xffff));
		std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
		if (held_.empty() && take == room) {
			data_record(bytes, take);
		} else {
			held_.insert(held_.end(), bytes, bytes + take);
			if (take == room) {
				data_record(held_.data(), held_.size());
				held_.clear();
			}
		}
		bytes += take;
		n -= take;
		if (out_.size() >= flush_at)
			if (std::error_code ec = flush())
				return ec;
	}
	return {};
}

std::error_code record_writer::finish()
{
	if (!held_.empty()) {
		data_record(held_.data(), held_.size());
		held_.clear();
	}
	const unsigned char none[1] = {};
	if (format_ == format::ihex) {
		record(1, 0, none, 0);
	} else {
		// The count of data records, where 24 bits hold it.
		if (records_ <= 0xffff)
			record(5, records_, none, 0);
		else if (records_ <= 0xffffff)
			record(6, records_, none, 0);
		record(11 - address_bytes_, 0, none, 0);  // S9, S8 or S7 with S1, S2 or S3
	}
	return flush();
}

std::error_code record_writer::flush()
{
	std::error_code ec = platform::write_all(fd_, reinterpret_cast<const unsigned char *>(out_.data()),
	                                         out_.size());
	out_.clear();
	return ec;
}

namespace {

// The value of each hex digit, and -1 for what is none: a record file is
// mostly them.
constexpr std::array<signed char, 256> hex_values = [] {
	std::array<signed char, 256> t{};
	t.fill(-1);
	for (std::size_t c = 0; c < 10; ++c)
		t['0' + c] = static_cast<signed char>(c);
	for (std::size_t c = 0; c < 6; ++c)
		t['a' + c] = t['A' + c] = static_cast<signed char>(10 + c);
	return t;
}();

int hex_value(char c)
{
	return hex_values[static_cast<unsigned char>(c)];
}

// A record's bytes: at most a count byte's worth and what goes around it.
struct record_bytes {
	unsigned char b[256 + 8];
	std::size_t n = 0;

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

	// Why the bytes at address cannot go in; empty when they went.
	std::string put(std::uint64_t address, const unsigned char *data, std::size_t n)
	{
		if (n == 0)
			return {};
		if (address < base_)
			return "data below --base, at address " + hex_address(address);
		std::uint64_t at = address - base_;
		if (run_.empty() || at != run_at_ + run_.size() || run_.size() + n > most_run) {
			if (std::string why = flush(); !why.empty())
				return why;
			if (std::string why = check_overlap(at, data, n); !why.empty())
				return why;
			run_at_ = at;
		}
		run_.insert(run_.end(), data, data + n);
		return {};
	}

	// The gaps filled, and the length of the whole.
	std::string finish(unsigned char fill, std::uint64_t &bytes)
	{
		if (std::string why = flush(); !why.empty())
			return why;
		std::vector<unsigned char> blank(64 << 10, fill);
		std::uint64_t end = 0;
		for (const auto &[from, to] : written_) {
			for (std::uint64_t at = end; at < from;) {
				std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blank.size(), from - at));
				if (std::error_code ec = platform::write_at(out_, blank.data(), n, at))
					return "cannot keep the image: " + ec.message();
				at += n;
			}
			end = to;
		}
		bytes = end;
		return {};
	}

private:
	static constexpr std::size_t most_run = 1 << 20;

	static std::string hex_address(std::uint64_t a)
	{
		char hex[24];
		std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(a));
		return hex;
	}

	std::string flush()
	{
		if (run_.empty())
			return {};
		if (std::error_code ec = platform::write_at(out_, run_.data(), run_.size(), run_at_))
			return "cannot keep the image: " + ec.message();
		add(run_at_, run_at_ + run_.size());
		run_.clear();
		return {};
	}

	// Where n bytes at at fall on bytes written before, they must be those.
	std::string check_overlap(std::uint64_t at, const unsigned char *data, std::size_t n)
	{
		auto first = std::upper_bound(written_.begin(), written_.end(), std::pair(at, UINT64_MAX));
		if (first != written_.begin())
			--first;
		std::vector<unsigned char> had;
		for (auto r = first; r != written_.end() && r->first < at + n; ++r) {
			std::uint64_t from = std::max(r->first, at), to = std::min(r->second, at + n);
			if (from >= to)
				continue;
			had.resize(static_cast<std::size_t>(to - from));
			if (std::error_code ec = platform::read_exactly(out_, had.data(), had.size(), from))
				return "cannot read the image back: " + ec.message();
			if (std::memcmp(had.data(), data + (from - at), had.size()) != 0)
				return "two records give different bytes for address " + hex_address(base_ + from);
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
	std::vector<std::pair<std::uint64_t, std::uint64_t>> written_;  // sorted, apart
};

// What one line of records says.
struct line_reader {
	format f;
	image_builder &image;
	std::uint64_t upper = 0;  // Intel HEX: the segment or linear base in force
	std::uint64_t data_records = 0;
	bool ended = false;

	std::string ihex(const record_bytes &b)
	{
		if (b.size() < 5 || b.size() != b[0] + 5u)
			return "a record of the wrong length";
		unsigned sum = 0;
		for (unsigned char x : b)
			sum += x;
		if (sum & 0xff)
			return "a bad checksum";
		std::uint64_t address = upper + (std::uint64_t{b[1]} << 8 | b[2]);
		switch (b[3]) {
		case 0:
			return image.put(address, b.data() + 4, b[0]);
		case 1:
			ended = true;
			return {};
		case 2:
		case 4:
			if (b[0] != 2)
				return "a record of the wrong length";
			upper = (std::uint64_t{b[4]} << 8 | b[5]) << (b[3] == 2 ? 4 : 16);
			return {};
		case 3:
		case 5:
			return {};  // start addresses: nothing of the image
		}
		return "an unknown record type";
	}

	std::string srec(unsigned type, const record_bytes &b)
	{
		static constexpr unsigned widths[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
		if (type > 9 || type == 4)
			return "an unknown record type";
		unsigned width = widths[type];
		if (b.size() < width + 2u || b.size() != b[0] + 1u)
			return "a record of the wrong length";
		unsigned sum = 0;
		for (unsigned char x : b)
			sum += x;
		if ((sum & 0xff) != 0xff)
			return "a bad checksum";
		std::uint64_t address = 0;
		for (unsigned i = 0; i < width; ++i)
			address = address << 8 | b[1 + i];
		const unsigned char *data = b.data() + 1 + width;
		std::size_t n = b.size() - 2 - width;
		if (type >= 1 && type <= 3) {
			++data_records;
			return image.put(address, data, n);
		}
		if ((type == 5 || type == 6) && address != data_records)
			return "a count of " + std::to_string(address) + " records, where there are " +
			       std::to_string(data_records);
		if (type >= 7)
			ended = true;
		return {};
	}

	std::string read(std::string_view line)
	{
		std::size_t from = f == format::ihex ? 1 : 2;
		if (line.size() < from || line[0] != (f == format::ihex ? ':' : 'S') ||
		    (f == format::srec && (line[1] < '0' || line[1] > '9')))
			return f == format::ihex ? "not an Intel HEX record" : "not an S-record";
		std::string_view digits = line.substr(from);
		if (digits.size() % 2 || digits.size() / 2 > sizeof record_bytes{}.b)
			return "a record of the wrong length";
		record_bytes b;
		b.n = digits.size() / 2;
		for (std::size_t i = 0; i < b.n; ++i) {
			int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
			if (hi < 0 || lo < 0)
				return "a non-hex digit";
			b.b[i] = static_cast<unsigned char>(hi << 4 | lo);
		}
		return f == format::ihex ? ihex(b) : srec(static_cast<unsigned>(line[1] - '0'), b);
	}
};

}  // namespace

bool read_records(int in, format f, std::uint64_t base, unsigned char fill, int out,
                  std::uint64_t &bytes, record_error &e)
{
	constexpr std::size_t longest = 1024;  // a record of 255 bytes and more
	image_builder image(out, base);
	line_reader lines{f, image};
	std::vector<unsigned char> buf(64 << 10);
	std::string line;
	std::uint64_t number = 0;
	auto take = [&](std::string_view text) {
		++number;
		while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
			text.remove_suffix(1);
		if (text.empty() || lines.ended)
			return std::string();
		return lines.read(text);
	};
	for (;;) {
		long long got = platform::read_some(in, buf.data(), buf.size());
		if (got < 0) {
			e = {0, failure{last_error(), "cannot read"}.message()};
			return false;
		}
		const char *p = reinterpret_cast<const char *>(buf.data()), *end = p + got;
		while (p < end) {
			const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
			std::string_view piece(p, static_cast<std::size_t>((nl ? nl : end) - p));
			p = nl ? nl + 1 : end;
			// A line cut by the end of what was read is kept until it is whole.
			if (!nl || !line.empty()) {
				if (line.size() + piece.size() > longest) {
					e = {number + 1, "a record of the wrong length"};
					return false;
				}
				line += piece;
				if (!nl)
					break;
				piece = line;
			}
			if (std::string why = take(piece); !why.empty()) {
				e = {number, why};
				return false;
			}
			line.clear();
		}
		if (got == 0)
			break;
	}
	if (std::string why = line.empty() ? "" : take(line); !why.empty()) {
		e = {number, why};
		return false;
	}
	if (!lines.ended) {
		e = {number, "no end record"};
		return false;
	}
	if (std::string why = image.finish(fill, bytes); !why.empty()) {
		e = {0, why};
		return false;
	}
	return true;
}

bool read_smd(int in, int out, std::uint64_t &bytes, record_error &e)
{
	constexpr std::size_t header = 512, block = 16 << 10, half = block / 2;
	std::vector<unsigned char> b(block), plain(block);
	bytes = 0;
	long long got = platform::read_fully(in, b.data(), header);
	for (bool first = true;; first = false) {
		if (!first)
			got = platform::read_fully(in, b.data(), block);
		if (got < 0) {
			e = {0, failure{last_error(), "cannot read"}.message()};
			return false;
		}
		if (first && got == static_cast<long long>(header))
			continue;
		if (got == 0 && !first)
			return true;
		if (first || static_cast<std::size_t>(got) != block) {
			e = {0, "not an SMD file: its length is not 512 bytes and a multiple of 16 KiB"};
			return false;
		}
		for (std::size_t i = 0; i < half; ++i) {
			plain[2 * i + 1] = b[i];
			plain[2 * i] = b[half + i];
		}
		if (std::error_code ec = platform::write_all(out, plain.data(), block)) {
			e = {0, "cannot keep the image: " + ec.message()};
			return false;
		}
		bytes += block;
	}
}

}  // namespace mbtrim
