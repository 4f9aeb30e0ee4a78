#pragma once
// The formats an image is read from and written as, in one table: what each
// is called, what --from and --to take, its records' sizes and addresses,
// and the code that reads, looks at and writes it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mbtrim {

enum class format { bin, ihex, srec, smd };

class record_writer;
struct record_error;
struct record_range;

// Reads a file of the format from in, a stream read once to its end, into
// out, a file of the run's own, as the plain image: records at their
// addresses less base, the gaps filled with fill (or left as holes without
// one); bytes is the image's length and ranges where records put bytes.
using format_reader = bool (*)(int in, std::uint64_t base, std::optional<unsigned char> fill,
                               int out, std::uint64_t &bytes, std::vector<record_range> &ranges,
                               record_error &e);
// Whether a file of bytes bytes that starts with the n bytes at head is one.
using format_look = bool (*)(const unsigned char *head, std::size_t n, std::uint64_t bytes);
// A writer of records of per_record data bytes to fd, the first at base;
// last is the highest address the output may reach.
using format_writer = std::unique_ptr<record_writer> (*)(int fd, unsigned per_record,
                                                         std::uint64_t base, std::uint64_t last);

struct format_traits {
	format id = format::bin;
	std::string_view value = {};       // what --from and --to take: "ihex"
	std::string_view name = {};        // how a report names it: "Intel HEX"
	std::string_view record = {};      // one of its records: "an Intel HEX record"
	std::string_view records = {};     // what a file of them holds: "Intel HEX records"
	std::string_view read_as = {};     // in the help, what --from reads: "its bytes"
	std::string_view written_as = {};  // and what --to writes: "the bytes"
	bool addressed = false;            // records at addresses, from --base, with gaps between
	unsigned per_record = 0;           // data bytes a record, unless --record says
	unsigned most_per_record = 0;      // and at most, at any address
	std::uint64_t last_address = 0;    // the highest address a record reaches
	std::string_view reach = {};       // and in words, as a size: "4 GiB"
	format_reader read = nullptr;      // none for bin: its bytes are the image
	format_writer write = nullptr;     // none where --to cannot write it
	format_look looks = nullptr;       // none where nothing tells it
	// Told by its length and the marks of its image, which are looked at
	// before any first line is read as a record.
	bool marked = false;

	bool reads() const { return id == format::bin || read; }
	bool writes() const { return id == format::bin || write; }
};

// Every format, bin first.
std::span<const format_traits> formats();
const format_traits &traits(format f);
// The format --from (input) or --to takes by that name, if any.
const format_traits *format_named(std::string_view value, bool input);
// Which formats a list of them names.
inline bool from_takes(const format_traits &t) { return t.reads(); }
inline bool to_takes(const format_traits &t) { return t.writes(); }
inline bool addressed(const format_traits &t) { return t.addressed; }
inline bool records_to(const format_traits &t) { return t.addressed && t.writes(); }

// The formats that pass which, by their values after prefix: "bin, ihex or
// srec", "--to=ihex or --to=srec".
std::string values_of(bool (*which)(const format_traits &), std::string_view prefix = "");
// The most data bytes that a record of any format holds.
unsigned most_per_record();

// What a file of bytes bytes that starts with the n bytes at head looks
// like: a format whose marks its length and image have, or whose first line
// is a record whose checksum holds; bin where it is none of them.
format looks_like(const unsigned char *head, std::size_t n, std::uint64_t bytes);
// The bytes of a file's start that looks_like wants, at most.
constexpr std::size_t looks_like_wants = 512 + (16 << 10);

}  // namespace mbtrim
