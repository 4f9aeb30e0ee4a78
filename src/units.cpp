/*
 * Reads sizes, byte values and addresses from text and writes them back as text. Parsing goes
 * through one strict helper for digits in a given base; the callers strip the prefix or suffix,
 * pick base and unit, and check the range. The writers build on each other, the longer wordings
 * falling back to the plain byte count. Apart from a constant table of hex digits nothing is
 * shared, so calls may come in any order.
 */
#include "units.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace mbtrim {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view digits, int base)
{
	const char *end = digits.data() + digits.size();
	std::uint64_t n = 0;
	auto [stop, ec] = std::from_chars(digits.data(), end, n, base);
	// The whole text must be digits: "12x" stops early and is refused, as are a sign, a blank and
	// a value past 64 bits.
	if (digits.empty() || ec != std::errc{} || stop != end)
		return std::nullopt;
	return n;
}

}  // namespace

std::optional<std::uint64_t> parse_size(std::string_view arg)
{
	// 0x and hex digits count bytes: headers and chip sizes come so.
	if (arg.starts_with("0x") || arg.starts_with("0X"))
		return parse_number(arg.substr(2), 16);
	std::uint64_t unit = megabit;
	if (!arg.empty() && (arg.back() == 'K' || arg.back() == 'k'))
		unit = kilobit;
	if (unit == kilobit || (!arg.empty() && (arg.back() == 'M' || arg.back() == 'm')))
		arg.remove_suffix(1);
	std::optional<std::uint64_t> n = parse_number(arg, 10);
	// Checked by division before multiplying, since the product would wrap silently. "2K" gives 2
	// * 128 = 256; a lone "K" has no digits left and already failed.
	if (!n || *n > UINT64_MAX / unit)
		return std::nullopt;
	return *n * unit;
}

std::optional<unsigned char> parse_byte(std::string_view arg)
{
	int base = 10;
	if (arg.starts_with("0x") || arg.starts_with("0X")) {
		arg.remove_prefix(2);
		base = 16;
	}
	std::optional<std::uint64_t> n = parse_number(arg, base);
	if (!n || *n > 255)
		return std::nullopt;
	return static_cast<unsigned char>(*n);
}

std::string size_in_words(std::uint64_t bytes)
{
	if (bytes >= megabit) {
		std::uint64_t whole = bytes / megabit, part = bytes % megabit;
		if (part == 0)
			return std::to_string(whole) + " Mbit";
		// Halves, quarters and eighths, as chips and dumps come.
		if (part % (megabit / 8) == 0) {
			// Thousandths of a megabit: 98304 bytes over gives 750, and with the last zero dropped
			// 3.75.
			std::string decimals = std::to_string(part * 1000 / megabit);
			decimals = std::string(3 - decimals.size(), '0') + decimals;
			decimals.erase(decimals.find_last_not_of('0') + 1);
			return std::to_string(whole) + "." + decimals + " Mbit";
		}
	}
	if (bytes < kilobit)
		return count_of_bytes(bytes);
	// Sizes above a megabit that are not in whole eighths come here too: 139264 bytes are "1088
	// Kbit".
	std::string kbit = std::to_string(bytes / kilobit) + " Kbit";
	return bytes % kilobit == 0 ? kbit : kbit + " + " + count_of_bytes(bytes % kilobit);
}

std::string size_as_typed(std::uint64_t bytes)
{
	// The largest unit that divides evenly wins, so parse_size reads the result back as the same
	// number of bytes.
	if (bytes % megabit == 0)
		return std::to_string(bytes / megabit);
	if (bytes % kilobit == 0)
		return std::to_string(bytes / kilobit) + "K";
	return address_in_hex(bytes);
}

std::string count_of_bytes(std::uint64_t bytes)
{
	return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string bytes_in_words(std::uint64_t bytes)
{
	if (bytes < kilobit)
		return count_of_bytes(bytes);
	return count_of_bytes(bytes) + " (" + size_in_words(bytes) + ")";
}

std::optional<std::uint64_t> parse_number(std::string_view s)
{
	if (s.starts_with("0x") || s.starts_with("0X"))
		return parse_number(s.substr(2), 16);
	return parse_number(s, 10);
}

namespace {

// DATs and record files are mostly hex: a table of the digits' values.
constexpr std::array<signed char, 256> hex_values = [] {
	std::array<signed char, 256> t{};
	t.fill(-1);
	for (std::size_t c = 0; c < 10; ++c)
		t['0' + c] = static_cast<signed char>(c);
	for (std::size_t c = 0; c < 6; ++c)
		t['a' + c] = t['A' + c] = static_cast<signed char>(10 + c);
	return t;
}();

}  // namespace

int hex_value(char c)
{
	// Where char is signed, a byte above 0x7F would index before the table without the cast.
	return hex_values[static_cast<unsigned char>(c)];
}

bool hex_to_bytes(std::string_view digits, unsigned char *out)
{
	// On false, the bytes before the bad pair are already in out.
	for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
		int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		*out++ = static_cast<unsigned char>(hi << 4 | lo);
	}
	return true;
}

std::string address_in_hex(std::uint64_t a)
{
	char hex[24];
	std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(a));
	return hex;
}

}  // namespace mbtrim
