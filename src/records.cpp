// The record formats: an image written as Intel HEX or S-record as its bytes
// come.

#include "records.hpp"
#include "platform_io.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace mbtrim {

namespace {

#ifdef _WIN32
constexpr const char *line_end = "\r\n";
#else
constexpr const char *line_end = "\n";
#endif

constexpr std::size_t flush_at = 64 << 10;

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

// The lines of a record file as they are made, written out as they fill a
// piece.
class record_text {
public:
	explicit record_text(int fd) : fd_(fd) { out_.reserve(flush_at + 1024); }

	// A checksum: the ones' complement of the sum of a record's bytes, or
	// the two's, which makes them all sum to 0.
	enum class checksum { ones, twos };

	// One record: lead, the bytes of head and data in hex digits, then the
	// two of the checksum.
	void line(std::string_view lead, const unsigned char *head, std::size_t head_n,
	          const unsigned char *data, std::size_t n, checksum kind)
	{
		char text[1 + 1 + 2 * (1 + 4 + 1 + 255 + 1) + 2];
		char *at = std::copy(lead.begin(), lead.end(), text);
		unsigned sum = 0;
		auto put = [&](unsigned char b) {
			std::memcpy(at, &hex_pairs[2 * b], 2);
			at += 2;
			sum += b;
		};
		for (std::size_t i = 0; i < head_n; ++i)
			put(head[i]);
		for (std::size_t i = 0; i < n; ++i)
			put(data[i]);
		put(static_cast<unsigned char>(kind == checksum::twos ? 0x100 - (sum & 0xff) : ~sum));
		for (const char *e = line_end; *e; ++e)
			*at++ = *e;
		out_.append(text, static_cast<std::size_t>(at - text));
	}

	bool full() const { return out_.size() >= flush_at; }

	std::error_code flush()
	{
		std::error_code ec = platform::write_all(fd_, reinterpret_cast<const unsigned char *>(out_.data()),
		                                         out_.size());
		out_.clear();
		return ec;
	}

private:
	int fd_;
	std::string out_;
};

// Intel HEX ":LLAAAATT...CC". The upper 16 bits of the address come in a
// record of their own where they change, and no data record crosses them.
struct ihex_spelling {
	static constexpr std::uint64_t boundary = 0x10000;
	std::uint32_t upper = 0;  // the upper 16 bits in force

	static void record(record_text &text, unsigned type, std::uint64_t address,
	                   const unsigned char *data, std::size_t n)
	{
		const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(address >> 8),
		                               static_cast<unsigned char>(address), static_cast<unsigned char>(type)};
		text.line(":", head, 4, data, n, record_text::checksum::twos);
	}

	void begin(record_text &) {}

	void data_record(record_text &text, std::uint64_t address, const unsigned char *data, std::size_t n)
	{
		auto high = static_cast<std::uint32_t>(address >> 16);
		if (high != upper) {
			const unsigned char u[2] = {static_cast<unsigned char>(high >> 8), static_cast<unsigned char>(high)};
			record(text, 4, 0, u, 2);
			upper = high;
		}
		record(text, 0, address & 0xffff, data, n);
	}

	void end(record_text &text, std::uint64_t) { record(text, 1, 0, nullptr, 0); }
};

// S-record "STLL(A...)...CC": S0 first, S1, S2 or S3 by the highest address.
struct srec_spelling {
	static constexpr std::uint64_t boundary = 0;  // none
	unsigned address_bytes;                       // 2, 3 or 4

	static void record(record_text &text, unsigned type, std::uint64_t address,
	                   const unsigned char *data, std::size_t n)
	{
		unsigned width = srec_widths[type];
		unsigned char head[5] = {static_cast<unsigned char>(width + n + 1)};
		for (unsigned i = 0; i < width; ++i)
			head[1 + i] = static_cast<unsigned char>(address >> (8 * (width - 1 - i)));
		const char lead[2] = {'S', static_cast<char>('0' + type)};
		text.line(std::string_view(lead, 2), head, 1 + width, data, n, record_text::checksum::ones);
	}

	void begin(record_text &text) { record(text, 0, 0, nullptr, 0); }  // the header, with no name

	void data_record(record_text &text, std::uint64_t address, const unsigned char *data, std::size_t n)
	{
		record(text, address_bytes - 1, address, data, n);
	}

	// The count of data records, where 24 bits hold it, then S9, S8 or S7
	// with S1, S2 or S3.
	void end(record_text &text, std::uint64_t data_records)
	{
		if (data_records <= 0xffff)
			record(text, 5, data_records, nullptr, 0);
		else if (data_records <= 0xffffff)
			record(text, 6, data_records, nullptr, 0);
		record(text, 11 - address_bytes, 0, nullptr, 0);
	}
};

// Records of a format's spelling: the image cut into records of per data
// bytes, none across the spelling's boundary.
template <class Spelling>
class records_as final : public record_writer {
public:
	records_as(int fd, unsigned per_record, std::uint64_t base, Spelling spelling)
	    : text_(fd), per_(per_record), at_(base), spelling_(spelling)
	{
		spelling_.begin(text_);
	}

	std::error_code put(const unsigned char *bytes, std::size_t n) override
	{
		while (n > 0) {
			std::uint64_t room = per_ - held_.size();
			if constexpr (Spelling::boundary != 0)
				room = std::min(room, Spelling::boundary - (at_ + held_.size()) % Spelling::boundary);
			std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
			if (held_.empty() && take == room) {
				data(bytes, take);
			} else {
				held_.insert(held_.end(), bytes, bytes + take);
				if (take == room) {
					data(held_.data(), held_.size());
					held_.clear();
				}
			}
			bytes += take;
			n -= take;
			if (text_.full())
				if (std::error_code ec = text_.flush())
					return ec;
		}
		return {};
	}

	std::error_code finish() override
	{
		if (!held_.empty()) {
			data(held_.data(), held_.size());
			held_.clear();
		}
		spelling_.end(text_, records_);
		return text_.flush();
	}

private:
	void data(const unsigned char *bytes, std::size_t n)
	{
		spelling_.data_record(text_, at_, bytes, n);
		at_ += n;
		++records_;
	}

	record_text text_;
	unsigned per_;
	std::uint64_t at_;  // the address of the next byte
	Spelling spelling_;
	std::uint64_t records_ = 0;
	std::vector<unsigned char> held_;  // a record's worth not yet whole
};

}  // namespace

std::unique_ptr<record_writer> ihex_writer(int fd, unsigned per_record, std::uint64_t base,
                                           std::uint64_t)
{
	return std::make_unique<records_as<ihex_spelling>>(fd, per_record, base, ihex_spelling{});
}

std::unique_ptr<record_writer> srec_writer(int fd, unsigned per_record, std::uint64_t base,
                                           std::uint64_t last)
{
	return std::make_unique<records_as<srec_spelling>>(fd, per_record, base,
	                                                   srec_spelling{srec_address_bytes(last)});
}

}  // namespace mbtrim
