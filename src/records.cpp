// The record formats: an image written as Intel HEX or S-record as its bytes
// come.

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

}  // namespace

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
		unsigned width = srec_widths[type];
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

}  // namespace mbtrim
