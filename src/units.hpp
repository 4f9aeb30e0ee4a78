#pragma once

// The units that sizes come in, a chip's size being a power of two of them,
// and sizes as people write and read them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mbtrim {

inline constexpr std::uint64_t megabit = 256 * 512;  // bytes
inline constexpr std::uint64_t kilobit = 128;        // bytes

// Bytes in a size argument: decimal digits, meaning megabits, digits with M
// or K for megabits or kilobits, or 0x and hex digits for bytes. The bound
// must fit in 64 bits.
std::optional<std::uint64_t> parse_size(std::string_view arg);

// A byte value, 0 to 255, in decimal or 0x hex.
std::optional<unsigned char> parse_byte(std::string_view arg);
// An address as people read it in messages: 0x and upper-case hex digits.
std::string address_in_hex(std::uint64_t a);
// The value of a hex digit, either case, or -1 for what is none.
int hex_value(char c);
// The bytes that pairs of hex digits spell, either case, into out, which
// holds digits.size() / 2; false at a digit that is none.
bool hex_to_bytes(std::string_view digits, unsigned char *out);
// A plain count or address: decimal digits, or 0x and hex digits, in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s);

// A size as it is typed: "8" for megabits, "2K" for kilobits, else "0x1F4"
// for bytes.
std::string size_as_typed(std::uint64_t bytes);

// A size for people: "4 Mbit", "3.5 Mbit", "768 Kbit", "7812 Kbit + 64
// bytes" or "100 bytes".
std::string size_in_words(std::uint64_t bytes);

// "1 byte", "100 bytes".
std::string count_of_bytes(std::uint64_t bytes);

// "1000000 bytes (7812 Kbit + 64 bytes)", or "100 bytes" where the words
// would say no more.
std::string bytes_in_words(std::uint64_t bytes);

}  // namespace mbtrim
