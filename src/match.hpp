#pragma once
// Matching a dump against DATs: every candidate of the analysis looked up by
// size and CRC32 (or by what of them an entry has, and then its SHA-1), and
// confirmed by every other hash the entry has.

#include "analysis.hpp"
#include "dat.hpp"
#include "lookup.hpp"
#include "errors.hpp"

#include <vector>

namespace mbtrim {

// Looks each summed candidate, whose bytes are the file fd's from start on,
// up in each DAT, and settles on the one cut they make, if they make one.
// The hashes only an entry has (MD5, SHA-256) are taken then, reading the
// candidate again.
failure match_candidates(int fd, std::uint64_t start, const std::vector<summed> &candidates,
                         dat_lookup &l);

// Looks a file up by the size and CRC32 an archive stores for it, the file
// itself not read: the whole file, which no other hash confirms, so that an
// entry with no CRC32 is not looked up.
void match_stored(std::uint64_t size, std::uint32_t crc, dat_lookup &l);

// Whether any of found is a match, not a near miss.
bool matched(const std::vector<dat_match> &found);

// The bytes of the file a candidate is, the image starting at start.
stretch stretch_of(std::uint64_t start, const candidate &c);

// The sums of kinds of bytes bytes of fd from start with their words put in
// order by swap.
failure sum_in_order(int fd, std::uint64_t start, std::uint64_t bytes, unsigned swap, int kinds,
                     sums &got);

}  // namespace mbtrim
