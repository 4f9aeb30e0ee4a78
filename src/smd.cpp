// SMD copier files: a 512-byte header, then the image in blocks of 16 KiB,
// each split into its odd and its even bytes.

#include "smd.hpp"
#include "errors.hpp"
#include "platform_io.hpp"

#include <vector>

namespace mbtrim {

// An SMD file is told by what its first block holds once decoded: the name
// every Mega Drive image has at 0x100, "SEGA" (a few put a blank before it).
// A copier's header that says AA BB at bytes 8 and 9 says the system at byte
// 10, 6 for a Mega Drive program: one that says another (a SNES dump's 4) is
// no SMD file, whatever its image holds.
bool looks_like_smd(const unsigned char *head, std::size_t n, std::uint64_t bytes)
{
	if (bytes < smd_header + smd_block || (bytes - smd_header) % smd_block != 0 ||
	    n < smd_header + smd_block)
		return false;
	if (head[8] == 0xaa && head[9] == 0xbb && head[10] != 6)
		return false;
	const unsigned char *block = head + smd_header;
	auto plain = [block](std::size_t at) {  // the odd bytes first, then the even
		return at % 2 ? block[at / 2] : block[smd_block / 2 + at / 2];
	};
	for (std::size_t at : {std::size_t{0x100}, std::size_t{0x101}})
		if (plain(at) == 'S' && plain(at + 1) == 'E' && plain(at + 2) == 'G' && plain(at + 3) == 'A')
			return true;
	return false;
}

bool read_smd(int in, int out, std::uint64_t &bytes, record_error &e)
{
	constexpr std::size_t header = smd_header, block = smd_block, half = block / 2;
	std::vector<unsigned char> b(block), plain(block);
	bytes = 0;
	long long got = platform::read_fully(in, b.data(), header);
	for (bool first = true;; first = false) {
		if (!first)
			got = platform::read_fully(in, b.data(), block);
		if (got < 0) {
			e = {.what = record_fault::cannot_read, .ec = last_error()};
			return false;
		}
		if (first && got == static_cast<long long>(header))
			continue;
		if (got == 0 && !first)
			return true;
		if (first || static_cast<std::size_t>(got) != block) {
			e = {.what = record_fault::not_smd};
			return false;
		}
		for (std::size_t i = 0; i < half; ++i) {
			plain[2 * i + 1] = b[i];
			plain[2 * i] = b[half + i];
		}
		if (std::error_code ec = platform::write_all(out, plain.data(), block)) {
			e = {.what = record_fault::cannot_keep_image, .ec = ec};
			return false;
		}
		bytes += block;
	}
}

}  // namespace mbtrim
