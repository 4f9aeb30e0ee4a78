#include "match.hpp"
#include "chips.hpp"

#include <algorithm>
#include <functional>
#include <span>

namespace mbtrim {

namespace {

std::uint32_t crc_value(const sums &s)
{
	// The digest's first byte is the most significant: 12 34 56 78 gives 0x12345678, the number a
	// DAT entry is looked up by.
	return std::uint32_t{s.crc32[0]} << 24 | std::uint32_t{s.crc32[1]} << 16 |
	       std::uint32_t{s.crc32[2]} << 8 | s.crc32[3];
}

// The hash that tells rom and s apart, where size and CRC32 agree; s holds
// MD5 and SHA-256 where rom has them.
const char *differing(const dat_rom &rom, const sums &s)
{
	// A hash the entry lacks is passed over, so an entry with none of the three matches on size
	// and CRC32 alone.
	if ((rom.hashes & dat_rom::has_sha1) && rom.sha1 != s.sha1)
		return "SHA-1";
	if ((rom.hashes & dat_rom::has_md5) && rom.md5 != s.md5)
		return "MD5";
	if ((rom.hashes & dat_rom::has_sha256) && rom.sha256 != s.sha256)
		return "SHA-256";
	return nullptr;
}

using listed = std::vector<std::reference_wrapper<const dat_rom>>;

// The entries of d that bytes of this size and CRC32 may be, as d lists
// them, which is the order of their names in it: by size and CRC32, by CRC32
// alone, and where their SHA-1 is known, by size and SHA-1.
listed entries_of(const dat &d, std::uint64_t size, std::uint32_t crc, const sums *s)
{
	listed out;
	for (std::span<const dat_rom> found : {d.find(size, crc), d.find_crc_alone(crc)})
		out.insert(out.end(), found.begin(), found.end());
	if (s)
		for (const dat_rom &rom : d.find_size_sha1(size))
			if (rom.sha1 == s->sha1)
				out.push_back(rom);
	std::sort(out.begin(), out.end(), [](const dat_rom &a, const dat_rom &b) { return a.name < b.name; });
	return out;
}

// The MD5 and SHA-256 of a candidate, into s.
failure sum_more(int fd, std::uint64_t start, const candidate &c, sums &s)
{
	sums extra;
	stretch part = stretch_of(start, c);
	const int kinds = hash::md5 | hash::sha256;
	if (failure f = c.order ? sum_in_order(fd, part.from, part.bytes, c.order, kinds, extra)
	                        : sum_stretch(fd, part, kinds, extra))
		return f;
	s.md5 = extra.md5;
	s.sha256 = extra.sha256;
	return {};
}

bool same_cut(const candidate &a, const candidate &b)
{
	return a.bytes + a.fill_count == b.bytes + b.fill_count && a.from == b.from &&
	       a.fill == b.fill && a.order == b.order;
}

bool same_name(const dat_match &a, const dat_match &b)
{
	return a.in->name_at(a.rom->name) == b.in->name_at(b.rom->name);
}

// Settles on the one cut the matches make: the first, in the DATs' order,
// and the others that name the same cut otherwise; none where two cuts
// match.
void settle_one_cut(dat_lookup &l)
{
	for (std::size_t i = 0; i < l.found.size(); ++i) {
		const dat_match &m = l.found[i];
		if (m.differs)
			continue;
		if (!l.taken) {
			l.taken = i;
			continue;
		}
		const dat_match &one = l.found[*l.taken];
		if (!same_cut(one.what, m.what)) {
			l.none = {.cuts_differ = true, .first = *l.taken, .second = i};
			l.taken.reset();
			l.also.clear();
			return;
		}
		if (!same_name(one, m) && std::none_of(l.also.begin(), l.also.end(), [&](std::size_t j) {
			    return same_name(l.found[j], m) && l.found[j].in == m.in;
		    }))
			l.also.push_back(i);  // the same cut, named otherwise
	}
}

}  // namespace

// The bytes of the file a candidate is, the image starting at start.
stretch stretch_of(std::uint64_t start, const candidate &c)
{
	return {.from = start + c.from, .bytes = c.bytes, .fill_count = c.fill_count,
	        .fill = c.fill.value_or(0)};
}

failure sum_in_order(int fd, std::uint64_t start, std::uint64_t bytes, unsigned swap, int kinds,
                     sums &got)
{
	hash h(kinds);
	auto in_order = [swap](unsigned char *piece, std::size_t n) { swap_words(piece, n, swap); };
	if (failure f = hash_file(h, fd, start, bytes, in_order))
		return f;
	got = h.result();
	return {};
}

failure match_candidates(int fd, std::uint64_t start, const std::vector<summed> &candidates,
                         dat_lookup &l)
{
	l.tried = candidates.size();
	for (const summed &c : candidates) {
		sums s = c.s;
		bool more_taken = false;
		for (const dat &d : *l.dats)
			for (const dat_rom &rom : entries_of(d, s.bytes, crc_value(s), &c.s)) {
				bool more = rom.hashes & (dat_rom::has_md5 | dat_rom::has_sha256);
				if (more && !more_taken) {
					if (failure f = sum_more(fd, start, c.what, s))
						return f;
					more_taken = true;
				}
				l.found.push_back({&d, &rom, c.what, differing(rom, s)});
			}
	}
	settle_one_cut(l);
	return {};
}

void match_stored(std::uint64_t size, std::uint32_t crc, dat_lookup &l)
{
	l.tried = 1;
	candidate whole{.what = "file", .bytes = size};
	for (const dat &d : *l.dats)
		for (const dat_rom &rom : entries_of(d, size, crc, nullptr))
			l.found.push_back({&d, &rom, whole, nullptr});
	settle_one_cut(l);
}

bool matched(const std::vector<dat_match> &found)
{
	return std::any_of(found.begin(), found.end(), [](const dat_match &m) { return !m.differs; });
}

}  // namespace mbtrim
