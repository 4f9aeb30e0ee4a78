#pragma once
// DAT files of known-good dumps: Logiqx XML and ClrMamePro text, read into
// an index by size and CRC32. A DAT comes from the internet: it is read as
// it comes, up to a bound, never fetched from, and its names are only ever
// shown, quoted.

#include "platform_xml.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mbtrim {

enum class dat_status : unsigned char { none, good, baddump, nodump, verified };
// What an entry is looked up by: its size and CRC32, as most are; its CRC32
// alone, where it has no size; its size, confirmed by SHA-1, where it has no
// CRC32.
enum class dat_key : unsigned char { size_crc, crc_alone, size_sha1 };

// One rom of a DAT's game. Its names are kept in the DAT's names.
struct dat_rom {
	std::uint64_t size = 0;
	std::uint32_t crc = 0;
	std::uint32_t game = 0, name = 0;  // offsets of NUL-ended names
	std::array<unsigned char, 20> sha1{};
	std::array<unsigned char, 16> md5{};
	std::array<unsigned char, 32> sha256{};
	unsigned char hashes = 0;  // which of the three the entry has
	dat_status status = dat_status::none;
	dat_key key = dat_key::size_crc;

	enum : unsigned char { has_sha1 = 1, has_md5 = 2, has_sha256 = 4 };
};

struct dat {
	std::string file;       // as the user named it
	std::string skipper;    // the header's clrmamepro header="...", if any
	std::string names;      // each game's and rom's name, ended by a NUL
	std::vector<dat_rom> roms;  // by size, then CRC32
	std::vector<dat_rom> crc_alone;  // with no size, by CRC32
	std::vector<dat_rom> size_sha1;  // with no CRC32, by size
	std::size_t unreadable = 0;  // entries left out, as their size or crc does not parse
	std::pair<std::string, std::string> first_unreadable;  // its game and rom

	std::string_view name_at(std::uint32_t at) const;
	// The roms of size bytes with this CRC32.
	std::span<const dat_rom> find(std::uint64_t size, std::uint32_t crc) const;
	// The roms of no size with this CRC32, and of size bytes with no CRC32.
	std::span<const dat_rom> find_crc_alone(std::uint32_t crc) const;
	std::span<const dat_rom> find_size_sha1(std::uint64_t size) const;
};

// What went wrong reading a DAT: where, if it is a place in the file, and why.
struct dat_error {
	std::uint64_t line = 0, column = 0;
	std::string reason;
};

// Where a DAT's bytes come from, a piece at a time, as XML's do.
using dat_feed = platform::xml_feed;

// Reads a DAT as it comes from in, telling the format by its first word; a
// failure of in is e, placed nowhere.
bool read_dat(const dat_feed &in, dat &d, dat_error &e);
// The same of a DAT's text in memory, handed on at most piece bytes at a
// time, as a stream may come.
bool read_dat(std::string_view text, dat &d, dat_error &e, std::size_t piece = SIZE_MAX);

const char *status_name(dat_status s);

}  // namespace mbtrim
