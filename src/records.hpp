#pragma once
// The record formats of EPROM programmers: an image written as Intel HEX or
// Motorola S-record text as its bytes come.

#include "formats.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mbtrim {

// The address bytes of each S-record type, S0 to S9; 0 where there is no
// such type.
inline constexpr unsigned srec_widths[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// Writes an image as records as its bytes come, then the end records at
// finish. Each format has its own, which the table of formats makes.
class record_writer {
public:
	virtual ~record_writer() = default;

	virtual std::error_code put(const unsigned char *bytes, std::size_t n) = 0;
	virtual std::error_code finish() = 0;
};

// A writer for each output of a set.
using record_writer_set = std::vector<std::unique_ptr<record_writer>>;

// The writers of Intel HEX and of S-records to fd: records of per_record
// data bytes, the first byte at address base; last is the highest address
// the image may reach, which picks the S-record address size.
std::unique_ptr<record_writer> ihex_writer(int fd, unsigned per_record, std::uint64_t base,
                                           std::uint64_t last);
std::unique_ptr<record_writer> srec_writer(int fd, unsigned per_record, std::uint64_t base,
                                           std::uint64_t last);

// Lines that give the image no new byte (blank, repeated, or of addresses)
// are bounded, as a stream a set reads is: idle_lines_per_giving for each
// line that gives one, and idle_lines_besides.
inline constexpr std::uint64_t idle_lines_per_giving = 16, idle_lines_besides = 1 << 16;

// Why records, or an SMD file, cannot be read.
enum class record_fault {
	none,
	not_a_record,
	wrong_length,
	non_hex_digit,
	bad_checksum,
	unknown_type,
	below_base,
	past_4_gib,
	conflicting_bytes,
	count_mismatch,
	idle_lines,  // past their bound
	no_end_record,
	not_smd,               // no SMD file's length
	image_gaps_full,       // their file system has no room for the fill of the gaps
	image_data_full,       // nor for more of the data
	cannot_keep_image,     // the image's file could not be written
	cannot_keep_image_in,  // nor made in its folder
	cannot_read_back,      // what was written there could not be read back
	cannot_read,           // the input could not be read
};

// Where records cannot be read, why, and what the writers need to say it.
struct record_error {
	record_fault what = record_fault::none;
	std::uint64_t line = 0;               // 0 where no line is at fault
	format f = format::bin;               // not_a_record: of which format
	std::uint64_t address = 0;            // below_base, past_4_gib, conflicting_bytes
	std::uint64_t said = 0, counted = 0;  // count_mismatch: the count given, and the data records
	std::uint64_t bytes = 0;              // image_gaps_full: of the gaps; image_data_full: kept
	std::error_code ec = {};              // the system's, for those that meet it
	std::string where = {};               // cannot_keep_image_in: the folder

	explicit operator bool() const { return what != record_fault::none; }
};

// A stretch of addresses that records give bytes for, first to last.
struct record_range {
	std::uint64_t first = 0, last = 0;
};

// Reads the records of in, a stream read once to its end, into out, a file
// of the run's own: each byte at its address less base, the gaps filled with
// fill (or left as holes without one); bytes is the image's length and
// ranges where the records put bytes. False, with e, where they cannot be
// read.
bool read_records(int in, format f, std::uint64_t base, std::optional<unsigned char> fill, int out,
                  std::uint64_t &bytes, std::vector<record_range> &ranges, record_error &e);

// Whether the first line in the n bytes at head, the start of a file of
// bytes bytes, is a record of f whose checksum holds.
bool first_line_is_record(format f, const unsigned char *head, std::size_t n, std::uint64_t bytes);

// The address bytes of S-records with addresses up to last: 2, 3 or 4.
constexpr unsigned srec_address_bytes(std::uint64_t last)
{
	return last <= 0xffff ? 2 : last <= 0xffffff ? 3 : 4;
}

// The most data bytes an S-record takes with addresses up to last: a count
// byte's worth less the address and the checksum.
constexpr unsigned srec_most_per_record(std::uint64_t last)
{
	return 255 - srec_address_bytes(last) - 1;
}

}  // namespace mbtrim
