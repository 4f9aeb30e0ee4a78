/*
 * Carries image data from open descriptors to outputs, a piece at a time, padding, mirroring,
 * swapping, summing or encoding it on the way. One input goes through copy, which leaves the bytes
 * to copy_prefix when nothing has to see or change them and otherwise runs a cut_reader into a
 * dealer; a set of chips is joined by weave_out. Record writers are finished only after all data
 * went through without a fault. The remaining functions only read: one hashes a prefix, the other
 * compares a file with what a cut would hold.
 */
#include "pipeline.hpp"

#include <algorithm>
#include <cstring>

namespace mbtrim {

namespace {

// Writes n bytes of the joined image, swapped back if asked, as records
// where records is given.
std::error_code write_image(const cut_plan &p, int out, record_writer *records,
                            unsigned char *bytes, std::size_t n, std::vector<hash> &sums)
{
	// The swap is done in place and before the rest, so both the output and the sums get the
	// swapped bytes. With records, the sums are of the image and not of the text that encodes it.
	if (p.swap)
		swap_words(bytes, n, p.swap);
	std::error_code ec = records ? records->put(bytes, n) : platform::write_all(out, bytes, n);
	if (!ec && p.sums)
		sums[0].add(bytes, n);
	return ec;
}

// The image the chips make, chip after chip, to out. A piece may hold the end
// of one chip and the start of the next, so that words of a chip of odd size
// are swapped whole.
copy_result concatenate(const cut_plan &p, const std::vector<int> &chips, int out,
                        record_writer *records, std::size_t &at_fault, std::vector<hash> &sums)
{
	platform::page_buffer bytes(piece);
	std::size_t held = 0;
	copy_result all;
	// With a piece of 8 and two chips of 5, the first leaves 5 bytes held, the second adds 3 and 8
	// are written, then its last 2 go out alone: 10 in all.
	for (std::size_t j = 0; j < chips.size(); ++j) {
		cut_reader from(chips[j], p.size, p.pad, p.mirror);
		for (bool more = true; more;) {
			copy_result c = from.read(bytes.data() + held, piece - held);
			if (c.where != fault::none) {
				at_fault = j;
				return {c.where, c.error, all.copied};
			}
			// A read that fills the room left may have more behind it; a shorter one is the chip's
			// end. This must be worked out before held grows.
			more = held + c.copied == piece;
			held += static_cast<std::size_t>(c.copied);
			if (held == piece || j + 1 == chips.size()) {
				if (std::error_code ec = write_image(p, out, records, bytes.data(), held, sums))
					return {fault::write, {ec, "cannot write"}, all.copied};
				all.copied += held;
				held = 0;
			}
		}
	}
	return all;
}

}  // namespace

record_writer_set record_writers(const cut_plan &p, const std::vector<int> &fds, std::uint64_t bytes)
{
	// Stays empty for a format without a writer, which callers take to mean plain bytes. Each
	// writer is told its first and last address: base 0x8000 and 0x100 bytes give 0x80ff.
	record_writer_set records;
	if (format_writer write = traits(p.to).write)
		for (int fd : fds)
			records.push_back(write(fd, p.record, p.base, p.base + bytes - 1));
	return records;
}

copy_result deal_out(cut_reader &from, dealer &to)
{
	copy_result c =
	    each_piece(from, [&to](unsigned char *bytes, std::size_t n) { return to.put(bytes, n); });
	// What the dealer does last can fail too, and counts as a write fault; after an earlier fault
	// it is not finished at all.
	if (c.where == fault::none)
		if (std::error_code ec = to.finish())
			return {fault::write, {ec, "cannot write"}, c.copied};
	return c;
}

copy_result copy(const cut_plan &p, int ein, output &tmp, std::vector<hash> &sums)
{
	// Any of these needs the bytes in memory, so the whole cut goes through one dealer with a
	// single chip of the full size, and the reader does the padding or mirroring.
	if (p.swap || p.sums || p.to != format::bin) {
		cut_reader from(ein, p.size, p.pad, p.mirror);
		dealer to({.chips = 1, .chip = p.size, .swap = p.swap}, {tmp.fd()});
		if (p.sums)
			to.sum_into(sums);
		record_writer_set records = record_writers(p, {tmp.fd()}, p.size);
		if (!records.empty())
			to.encode_into(records);
		return deal_out(from, to);
	}
	copy_result c = copy_prefix(ein, tmp.fd(), p.size);
	if (c.where != fault::none || c.copied == p.size)
		return c;
	// The input ended early: with a size of 524288 and 393216 copied, 131072 are left to fill.
	// With neither pad nor mirror the short cut stands as a success.
	std::uint64_t rest = p.size - c.copied;
	if (p.pad)
		return write_fill(tmp.fd(), rest, *p.pad);
	if (p.mirror)
		return mirror(ein, tmp.fd(), tmp.readable(), c.copied, rest);
	return c;
}

copy_result sum_prefix(int in, std::uint64_t size, hash &h)
{
	cut_reader from(in, size, std::nullopt, false);
	return each_piece(from, [&h](const unsigned char *bytes, std::size_t n) {
		h.add(bytes, n);
		return std::error_code();
	});
}


// Tells whether fd holds exactly the stretch of in followed by its fill, swapped if asked. A
// difference is no failure: it returns an empty one with same false, and only a read error gives a
// reason.
failure holds_stretch(int fd, int in, const stretch &s, unsigned swap, bool &same)
{
	platform::page_buffer mine(piece), theirs(piece + 1);
	same = false;
	std::uint64_t total = s.bytes + s.fill_count;
	for (std::uint64_t at = 0;;) {
		std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, total - at));
		bool last = at + want == total;
		// At the end, one byte more tells whether the file goes on.
		long long got = platform::read_fully(fd, theirs.data(), want + (last ? 1 : 0), at);
		if (got < 0)
			return read_failure(last_error());
		// Catches a file that is too short and, by the extra byte, one that is too long. An empty
		// stretch matches only an empty file.
		if (static_cast<std::size_t>(got) != want)
			return {};
		// The part of this piece that comes from the input; the rest is fill. For 100 bytes and a
		// fill of 28 in one piece, 100 are read and 28 set. The fill goes in before the swap, so a
		// word across the border is swapped whole.
		std::size_t data = static_cast<std::size_t>(at < s.bytes ? std::min<std::uint64_t>(want, s.bytes - at) : 0);
		if (data > 0)
			if (std::error_code ec = platform::read_exactly(in, mine.data(), data, s.from + at))
				return read_failure(ec);
		std::fill(mine.data() + data, mine.data() + want, s.fill);
		if (swap)  // pieces start at multiples of a word
			swap_words(mine.data(), want, swap);
		if (std::memcmp(mine.data(), theirs.data(), want) != 0)
			return {};
		if (last) {
			same = true;
			return {};
		}
		at += want;
	}
}

namespace {

// The chips of each bank woven lane by lane, bank after bank.
copy_result weave_lanes(const cut_plan &p, const std::vector<int> &chips, int out,
                        record_writer *records, std::size_t &at_fault, std::vector<hash> &sums)
{
	// Each lane gets an equal share of a piece, so one round over the lanes never overfills bytes.
	// The number of chips must be a multiple of w, and w at most 4, the room in lane.
	std::size_t w = p.lanes, each = piece / w;
	platform::page_buffer bytes(piece), lanes(piece);
	copy_result all;
	for (std::size_t bank = 0; bank < chips.size(); bank += w) {
		std::vector<cut_reader> from;
		unsigned char *lane[4];
		for (std::size_t l = 0; l < w; ++l) {
			from.emplace_back(chips[bank + l], p.size, p.pad, p.mirror);
			lane[l] = lanes.data() + l * each;
		}
		// Goes on only while every lane gave its full share; one short read makes n less than a
		// piece and this round the bank's last.
		for (std::size_t n = piece; n == piece;) {
			n = 0;
			for (std::size_t l = 0; l < w; ++l) {
				copy_result c = from[l].read(lane[l], each);
				if (c.where != fault::none) {
					at_fault = bank + l;
					return {c.where, c.error, all.copied};
				}
				n += static_cast<std::size_t>(c.copied);
			}
			// For two lanes holding A0 A1 and B0 B1, the image gets A0 B0 A1 B1.
			weave(lane, n, w, bytes.data());
			if (std::error_code ec = write_image(p, out, records, bytes.data(), n, sums))
				return {fault::write, {ec, "cannot write"}, all.copied};
			all.copied += n;
		}
	}
	return all;
}

}  // namespace

copy_result weave_out(const cut_plan &p, const std::vector<int> &chips, int out, std::size_t &at_fault,
                      std::vector<hash> &sums)
{
	// The writers need the size of the whole image for its last address, so two chips of 524288
	// count as 1048576. The plain pointer below borrows from this set, which must outlive the
	// join.
	record_writer_set records = record_writers(p, {out}, p.size * chips.size());
	record_writer *to = records.empty() ? nullptr : records[0].get();
	copy_result c = p.lanes == 1 ? concatenate(p, chips, out, to, at_fault, sums)
	                             : weave_lanes(p, chips, out, to, at_fault, sums);
	if (c.where == fault::none && to)
		if (std::error_code ec = to->finish())
			return {fault::write, {ec, "cannot write"}, c.copied};
	return c;
}

}  // namespace mbtrim
