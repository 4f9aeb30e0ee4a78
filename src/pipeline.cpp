#include "pipeline.hpp"

namespace mbtrim {

namespace {

// Writes n bytes of the joined image, swapped back if asked.
std::error_code write_image(const cut_plan &p, int out, unsigned char *bytes, std::size_t n,
                            std::vector<hash> &sums)
{
	if (p.swap)
		swap_words(bytes, n);
	std::error_code ec = platform::write_all(out, bytes, n);
	if (!ec && p.sums)
		sums[0].add(bytes, n);
	return ec;
}

// The image the chips make, chip after chip, to out. A piece may hold the end
// of one chip and the start of the next, so that words of a chip of odd size
// are swapped whole.
copy_result concatenate(const cut_plan &p, const std::vector<int> &chips, int out, std::size_t &at_fault,
                        std::vector<hash> &sums)
{
	platform::page_buffer bytes(piece);
	std::size_t held = 0;
	copy_result all;
	for (std::size_t j = 0; j < chips.size(); ++j) {
		cut_reader from(chips[j], p.size, p.pad, p.mirror);
		for (bool more = true; more;) {
			copy_result c = from.read(bytes.data() + held, piece - held);
			if (c.where != fault::none) {
				at_fault = j;
				return {c.where, c.error, all.copied};
			}
			more = held + c.copied == piece;
			held += static_cast<std::size_t>(c.copied);
			if (held == piece || j + 1 == chips.size()) {
				if (std::error_code ec = write_image(p, out, bytes.data(), held, sums))
					return {fault::write, {ec, "cannot write"}, all.copied};
				all.copied += held;
				held = 0;
			}
		}
	}
	return all;
}

}  // namespace

copy_result deal_out(cut_reader &from, dealer &to)
{
	return each_piece(from, [&to](unsigned char *bytes, std::size_t n) { return to.put(bytes, n); });
}

copy_result copy(const cut_plan &p, int ein, output &tmp, std::vector<hash> &sums)
{
	if (p.swap || p.sums) {
		cut_reader from(ein, p.size, p.pad, p.mirror);
		dealer to({.chips = 1, .chip = p.size, .swap = p.swap}, {tmp.fd()});
		if (p.sums)
			to.sum_into(sums);
		return deal_out(from, to);
	}
	copy_result c = copy_prefix(ein, tmp.fd(), p.size);
	if (c.where != fault::none || c.copied == p.size)
		return c;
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


copy_result weave_out(const cut_plan &p, const std::vector<int> &chips, int out, std::size_t &at_fault,
                      std::vector<hash> &sums)
{
	if (p.lanes == 1)
		return concatenate(p, chips, out, at_fault, sums);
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
			weave(lane, n, w, bytes.data());
			if (std::error_code ec = write_image(p, out, bytes.data(), n, sums))
				return {fault::write, {ec, "cannot write"}, all.copied};
			all.copied += n;
		}
	}
	return all;
}

}  // namespace mbtrim
