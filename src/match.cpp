#include "match.hpp"

#include <algorithm>

namespace mbtrim {

namespace {

std::uint32_t crc_value(const sums &s)
{
	return std::uint32_t{s.crc32[0]} << 24 | std::uint32_t{s.crc32[1]} << 16 |
	       std::uint32_t{s.crc32[2]} << 8 | s.crc32[3];
}

// The hash that tells rom and s apart, where size and CRC32 agree; s holds
// MD5 and SHA-256 where rom has them.
const char *differing(const dat_rom &rom, const sums &s)
{
	if ((rom.hashes & dat_rom::has_sha1) && rom.sha1 != s.sha1)
		return "SHA-1";
	if ((rom.hashes & dat_rom::has_md5) && rom.md5 != s.md5)
		return "MD5";
	if ((rom.hashes & dat_rom::has_sha256) && rom.sha256 != s.sha256)
		return "SHA-256";
	return nullptr;
}

}  // namespace

failure match_candidates(int fd, std::uint64_t start, const std::vector<summed> &candidates,
                         const std::vector<dat> &dats, std::vector<dat_match> &found)
{
	found.clear();
	for (const summed &c : candidates) {
		sums s = c.s;
		bool more_taken = false;
		for (const dat &d : dats)
			for (const dat_rom &rom : d.find(s.bytes, crc_value(s))) {
				int more = (rom.hashes & dat_rom::has_md5 ? hash::md5 : 0) |
				           (rom.hashes & dat_rom::has_sha256 ? hash::sha256 : 0);
				if (more && !more_taken) {
					sums extra;
					stretch part{.from = start + c.what.from, .bytes = c.what.bytes,
					             .fill_count = c.what.fill_count, .fill = c.what.fill.value_or(0)};
					if (failure f = sum_stretch(fd, part, hash::md5 | hash::sha256, extra))
						return f;
					s.md5 = extra.md5;
					s.sha256 = extra.sha256;
					more_taken = true;
				}
				found.push_back({&d, &rom, c.what, differing(rom, s)});
			}
	}
	return {};
}

bool matched(const std::vector<dat_match> &found)
{
	return std::any_of(found.begin(), found.end(), [](const dat_match &m) { return !m.differs; });
}

}  // namespace mbtrim
