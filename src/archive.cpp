#include "archive.hpp"
#include "platform_io.hpp"

#include <algorithm>

namespace mbtrim {

bool is_zip(const input &in)
{
	unsigned char head[looks_like_zip_wants];
	if (!in.info.regular || !in.info.sized)
		return false;
	std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, in.info.size));
	return !platform::read_exactly(in.fd.get(), head, n, 0) && looks_like_zip(head, n, in.info.size);
}

member_read open_member(const input &archive, const zip_member &m, input &in)
{
	std::string where;
	in.fd = unique_fd(platform::open_spool(where));
	if (!in.fd)
		return {.why = {.what = source_error::kind::cannot_keep, .fault = {last_error()}, .where = where}};
	// The size is the archive's word, and a member inflates to it at most:
	// one that would fill the folder is not begun.
	if (m.size > platform::room_left(in.fd.get()))
		return {.why = {.what = source_error::kind::no_room, .where = where, .bytes = m.size}};
	if (zip_error e = read_zip_member(archive.fd.get(), m, in.fd.get()))
		return {.damaged = e};
	std::error_code ec = platform::rewind(in.fd.get());
	if (!ec)
		ec = platform::describe(in.fd.get(), in.info);
	in.info.sized = true;
	return {.why = source_error::of({ec})};
}

}  // namespace mbtrim
