#include "pipeline.hpp"
#include "plan.hpp"

namespace mbtrim {

copy_result deal_out(cut_reader &from, dealer &to)
{
	return each_piece(from, [&to](unsigned char *bytes, std::size_t n) { return to.put(bytes, n); });
}

copy_result copy(const request &r, int ein, output &tmp, std::vector<hash> &sums)
{
	if (r.swap || r.sums) {
		cut_reader from(ein, r.size, pad_byte(r), r.shorter == request::fill::mirror);
		dealer to({.chips = 1, .chip = r.size, .swap = r.swap}, {tmp.fd()});
		if (r.sums)
			to.sum_into(sums);
		return deal_out(from, to);
	}
	copy_result c = copy_prefix(ein, tmp.fd(), r.size);
	if (c.where != fault::none || c.copied == r.size)
		return c;
	std::uint64_t rest = r.size - c.copied;
	switch (r.shorter) {
	case request::fill::none:
		return c;
	case request::fill::pad:
		return write_fill(tmp.fd(), rest, r.pad);
	case request::fill::mirror:
		return mirror(ein, tmp.fd(), tmp.readable(), c.copied, rest);
	}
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


}  // namespace mbtrim
