#pragma once
// The plan of a run: the sizes it resolves, the guards against dropping data
// and the checks that the input gives the cut what it needs.

#include "cli.hpp"
#include "source.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

std::optional<unsigned char> pad_byte(const request &r);
// The smallest chip, 2^j kilobits, of which chips hold bytes.
std::uint64_t chip_for(std::uint64_t bytes, std::uint64_t chips);
// "2 chips of 4 Mbit", as the set's messages say it.
std::string chips_in_words(std::uint64_t chips, std::uint64_t size);
// How long the image of a cut of size bytes is, where that is known.
std::optional<std::uint64_t> image_length(const request &r, const input &in, std::uint64_t size);
std::string odd_length(std::uint64_t bytes);
// Whether the run must drop no data: with --lossless, and for a set unless
// --truncate lets it.
bool keeps_all_data(const request &r);
// How far a stream is read to see that a set of bytes drops no data: an
// overdump of 16 copies.
std::uint64_t stream_check_limit(std::uint64_t bytes);
// Why chips chips of r.size (a split's, or a join's one at a time), or a cut
// with --lossless, would drop data that ends at data_end; empty where they
// drop none or may.
std::string drops_data(const request &r, std::uint64_t chips, std::uint64_t data_end);
// Why chips of the given lengths, each the first size bytes of an input,
// cannot be joined unfilled, at is the chip; empty if they can. Only the
// last bank may end early, as a split leaves it: no lane longer than the one
// before, and the last at most a byte shorter than the first.
std::string unjoinable(const request &r, const std::vector<std::uint64_t> &lengths,
                       std::size_t &at);
// An offset at or past the end of the input leaves nothing to cut, which
// only --pad fills; left is what there is to read, where that is known.
std::string past_its_end(const request &r, const input &in, std::optional<std::uint64_t> left);
// Skips, settles the size for chips of it and makes the input ready: an
// empty reason when the cut can go ahead.
std::string check_input(request &r, input &in, std::uint64_t chips);

}  // namespace mbtrim
