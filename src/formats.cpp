// The table of formats, and what a file's first bytes look like by it.

#include "formats.hpp"
#include "records.hpp"
#include "smd.hpp"

#include <algorithm>

namespace mbtrim {

namespace {

// The format is a template argument, so that each instance has the parameters that every reader in
// the table shares, with no format among them.
template <format f>
bool read_as_records(int in, std::uint64_t base, std::optional<unsigned char> fill, int out,
                     std::uint64_t &bytes, std::vector<record_range> &ranges, record_error &e)
{
	return read_records(in, f, base, fill, out, bytes, ranges, e);
}

template <format f>
bool looks_like_records(const unsigned char *head, std::size_t n, std::uint64_t bytes)
{
	return first_line_is_record(f, head, n, bytes);
}

// The unnamed parameters are there only to match the other readers: base and fill have no effect,
// and the ranges are left as they were.
bool read_as_smd(int in, std::uint64_t, std::optional<unsigned char>, int out, std::uint64_t &bytes,
                 std::vector<record_range> &, record_error &e)
{
	return read_smd(in, out, bytes, e);
}

constexpr std::string_view records_read_as =
    "the bytes at their addresses from --base, the gaps filled with the --pad byte, 0xFF";

// The rows must follow the numbers of the format enum, since traits indexes by them. A row with no
// looks, such as bin, is never recognized by its first bytes.
constexpr format_traits table[] = {
    {.id = format::bin, .value = "bin", .name = "bin", .read_as = "its bytes", .written_as = "the bytes"},
    {.id = format::ihex,
     .value = "ihex",
     .name = "Intel HEX",
     .record = "an Intel HEX record",
     .records = "Intel HEX records",
     .read_as = records_read_as,
     .written_as = "Intel HEX",
     .addressed = true,
     .per_record = 16,
     .most_per_record = 255,
     .last_address = 0xffffffff,
     .reach = "4 GiB",
     .read = read_as_records<format::ihex>,
     .write = ihex_writer,
     .looks = looks_like_records<format::ihex>},
    // Records of 32-bit addresses hold the fewest data bytes.
    {.id = format::srec,
     .value = "srec",
     .name = "S-record",
     .record = "an S-record",
     .records = "S-records",
     .read_as = records_read_as,
     .written_as = "Motorola S-record",
     .addressed = true,
     .per_record = 32,
     .most_per_record = srec_most_per_record(0xffffffff),
     .last_address = 0xffffffff,
     .reach = "4 GiB",
     .read = read_as_records<format::srec>,
     .write = srec_writer,
     .looks = looks_like_records<format::srec>},
    {.id = format::smd,
     .value = "smd",
     .name = "an SMD copier file",
     .read_as = "a Mega Drive copier file",
     .read = read_as_smd,
     .looks = looks_like_smd,
     .marked = true},
};

// Runs at compile time: a row out of place stops the build, where otherwise traits would quietly
// describe another format.
constexpr bool in_order()
{
	for (std::size_t i = 0; i < std::size(table); ++i)
		if (static_cast<std::size_t>(table[i].id) != i)
			return false;
	return true;
}
static_assert(in_order(), "the table holds each format at its number");

}  // namespace

std::span<const format_traits> formats()
{
	return table;
}

const format_traits &traits(format f)
{
	// No bounds check: f must be a format that has a row.
	return table[static_cast<std::size_t>(f)];
}

// Null means either an unknown value or a format that does not go in the direction asked for, so
// the caller cannot tell the two apart from the result.
const format_traits *format_named(std::string_view value, bool input)
{
	for (const format_traits &t : table)
		if (t.value == value && (input ? t.reads() : t.writes()))
			return &t;
	return nullptr;
}

std::string values_of(bool (*which)(const format_traits &), std::string_view prefix)
{
	// Collected first, because the joining below must know which value is the last.
	std::vector<std::string_view> values;
	for (const format_traits &t : table)
		if (which(t))
			values.push_back(t.value);
	std::string words;
	// The last value is joined by "or" and those between by commas: bin, ihex and srec with an
	// empty prefix give "bin, ihex or srec". A single value stands alone, and none gives an empty
	// string.
	for (std::size_t i = 0; i < values.size(); ++i)
		words += std::string(i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") +
		         std::string(prefix) + std::string(values[i]);
	return words;
}

unsigned most_per_record()
{
	unsigned most = 0;
	for (const format_traits &t : table)
		most = std::max(most, t.most_per_record);
	return most;
}

format looks_like(const unsigned char *head, std::size_t n, std::uint64_t bytes)
{
	// Marked formats are asked in a first pass, so smd comes before the record formats although
	// its row is last. Within a pass the first row that accepts wins, and bin is the answer when
	// none does.
	for (bool marked : {true, false})
		for (const format_traits &t : table)
			if (t.looks && t.marked == marked && t.looks(head, n, bytes))
				return t.id;
	return format::bin;
}

}  // namespace mbtrim
