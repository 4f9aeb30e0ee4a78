#pragma once
// The byte pipeline: the cut read a piece at a time, with its fill, into the
// descriptor, the dealer of a set, or the hashes of --sums.

#include "chips.hpp"
#include "copy.hpp"
#include "output.hpp"
#include "plan.hpp"
#include "platform_io.hpp"
#include "sums.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mbtrim {

// The bytes that go through memory at a time in a cut that changes them: even,
// and a multiple of any bus.
constexpr std::size_t piece = 1 << 20;

// The cut, a piece at a time, to take, which may fail as a write does;
// copied is what it took.
template <class Take>
copy_result each_piece(cut_reader &from, Take take)
{
	platform::page_buffer bytes(piece);
	copy_result all;
	for (;;) {
		copy_result c = from.read(bytes.data(), piece);
		if (c.where != fault::none)
			return {c.where, c.error, all.copied + c.copied};
		if (std::error_code ec = take(bytes.data(), static_cast<std::size_t>(c.copied)))
			return {fault::write, {ec, "cannot write"}, all.copied};
		all.copied += c.copied;
		if (c.copied < piece)
			return all;
	}
}

// The record writers of outputs of bytes bytes each, one for each of fds,
// in the plan's format, from its base; none where it writes the bytes.
record_writer_set record_writers(const cut_plan &p, const std::vector<int> &fds, std::uint64_t bytes);
// The image to the chips of the dealer, their records ended; a write
// failure's chip is the dealer's at_fault.
copy_result deal_out(cut_reader &from, dealer &to);
// The cut, through the kernel where it can be; through memory when it is
// swapped or summed.
copy_result copy(const cut_plan &p, int ein, output &tmp, std::vector<hash> &sums);
// The sums of the first size bytes of in, from its start: what a trim keeps.
copy_result sum_prefix(int in, std::uint64_t size, hash &h);
// Whether the file fd holds exactly the stretch of in (by offset), its
// words reversed by swap where it is 2 or 4, and no more.
failure holds_stretch(int fd, int in, const stretch &s, unsigned swap, bool &same);
// The join reader: the image that the chips make, each read as its first
// p.size bytes and filled as p says, lane by lane and bank by bank, swapped
// back if asked, to out; at_fault is the chip of a failed read.
copy_result weave_out(const cut_plan &p, const std::vector<int> &chips, int out,
                      std::size_t &at_fault, std::vector<hash> &sums);

}  // namespace mbtrim
