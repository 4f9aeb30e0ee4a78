#pragma once
// What the readers of the DAT formats share: an entry as its DAT spells it,
// and how it joins the index.

#include "dat.hpp"

#include <cstdint>
#include <string_view>

namespace mbtrim {

struct rom_fields {
	std::string_view name, size, crc, sha1, md5, sha256, status;
};

dat_status status_of(std::string_view s);
// Keeps a game's or rom's name in the DAT's names, at the offset returned.
std::uint32_t keep_name(dat &d, std::string_view name);
// Adds a rom of the game whose name is at game; one whose size, crc or hash
// does not parse, or with a size but neither CRC32 nor SHA-1, is counted and
// left out, and one not dumped, or with neither size nor CRC32, has nothing
// to match.
void add_rom(dat &d, std::uint32_t game, const rom_fields &f);

bool read_clrmamepro(const dat_feed &in, dat &d, dat_error &e);

}  // namespace mbtrim
