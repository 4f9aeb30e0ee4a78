#include "dat.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// A DAT is a file from the internet: whatever its bytes, reading it gives
// an index in order or a reason, and every rom's names are in its names;
// and the same, however its bytes come in pieces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view text(reinterpret_cast<const char *>(data), size);
	std::size_t piece = size ? data[size - 1] % 16 + 1 : 1;
	mbtrim::dat d, in_pieces;
	mbtrim::dat_error e, pieces_e;
	bool read = mbtrim::read_dat(text, d, e);
	if (read != mbtrim::read_dat(text, in_pieces, pieces_e, piece) || d.names != in_pieces.names ||
	    d.roms.size() != in_pieces.roms.size())
		std::abort();
	// Expat may find another fault first where a piece ends inside a token
	// ("junk after document element" for "invalid token"); the text's own
	// reader finds the same, at the same place.
	std::size_t first = std::min(text.size(), text.find_first_not_of(" \t\r\n\xef\xbb\xbf"));
	if (!read && text.substr(first, 1) != "<" &&
	    (e.reason != pieces_e.reason || e.line != pieces_e.line || e.column != pieces_e.column))
		std::abort();
	if (!read) {
		if (e.reason.empty())
			std::abort();
		return 0;
	}
	for (std::size_t i = 0; i < d.roms.size(); ++i) {
		const mbtrim::dat_rom &r = d.roms[i];
		if (r.game >= d.names.size() || r.name >= d.names.size())
			std::abort();
		if (i > 0 && std::pair(d.roms[i - 1].size, d.roms[i - 1].crc) > std::pair(r.size, r.crc))
			std::abort();
		if (d.find(r.size, r.crc).empty())
			std::abort();
	}
	return 0;
}
