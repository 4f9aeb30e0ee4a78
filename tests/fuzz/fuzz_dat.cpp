#include "dat.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// A DAT is a file from the internet: whatever its bytes, reading it gives
// an index in order or a reason, and every rom's names are in its names.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view text(reinterpret_cast<const char *>(data), size);
	mbtrim::dat d;
	mbtrim::dat_error e;
	if (!mbtrim::read_dat(text, d, e)) {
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
