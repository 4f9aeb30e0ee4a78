#pragma once
// DAT files of known-good dumps: Logiqx XML and ClrMamePro text, read into
// an index by size and CRC32. A DAT comes from the internet: it is read as
// it comes, up to a bound, never fetched from, and its names are only ever
// shown, quoted.

#include "analysis.hpp"
#include "platform_xml.hpp"

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mbtrim {

enum class dat_status : unsigned char { none, good, baddump, nodump, verified };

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

	enum : unsigned char { has_sha1 = 1, has_md5 = 2, has_sha256 = 4 };
};

struct dat {
	std::string file;       // as the user named it
	std::string skipper;    // the header's clrmamepro header="...", if any
	std::string names;      // each game's and rom's name, ended by a NUL
	std::vector<dat_rom> roms;  // by size, then CRC32
	std::size_t unreadable = 0;  // entries left out, as their size or crc does not parse
	std::pair<std::string, std::string> first_unreadable;  // its game and rom

	std::string_view name_at(std::uint32_t at) const;
	// The roms of size bytes with this CRC32.
	std::span<const dat_rom> find(std::uint64_t size, std::uint32_t crc) const;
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

// A candidate of a dump that a DAT lists, by size and CRC32.
struct dat_match {
	const dat *in = nullptr;
	const dat_rom *rom = nullptr;
	candidate what;
	// Size and CRC32 agree but another hash does not: which one, else none.
	const char *differs = nullptr;
};

// Why the matches of a dump make no one cut: none matched, or two cuts of it
// match different entries, first and second in found.
struct no_one_cut {
	bool cuts_differ = false;
	std::size_t first = 0, second = 0;
};

// A dump's candidates looked up: what was found, among how many cuts tried.
struct dat_lookup {
	const std::vector<dat> *dats = nullptr;
	std::vector<dat_match> found;
	std::size_t tried = 0;
	// Where the matches make one cut: the first of found to name it, in the
	// DATs' order, and those that name it otherwise, by index in found;
	// else why they make none.
	std::optional<std::size_t> taken;
	std::vector<std::size_t> also;
	no_one_cut none;
};

}  // namespace mbtrim
