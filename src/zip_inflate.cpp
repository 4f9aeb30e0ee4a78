// A zip member's bytes read out: stored ones copied, deflated ones inflated
// by zlib, a piece at a time, never past the size the directory gives, and
// their CRC32 taken as they go.

#include "zip.hpp"

#include "errors.hpp"
#include "platform_io.hpp"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace mbtrim {

namespace {

constexpr std::size_t piece = 64 << 10;

// The bytes of a member as they are written out, summed as they go.
class member_out {
public:
	member_out(int fd, const zip_member &m) : fd_(fd), m_(m) {}

	// Writes n more bytes; a fault where they pass the member's size.
	zip_error put(const unsigned char *bytes, std::size_t n)
	{
		if (n > m_.size - written_)
			return {.what = zip_fault::longer, .bytes = m_.size};
		if (std::error_code ec = platform::write_all(fd_, bytes, n))
			return {.what = zip_fault::cannot_write, .ec = ec};
		crc_ = crc32(crc_, bytes, static_cast<uInt>(n));
		written_ += n;
		return {};
	}

	// Whether all of the member came, and as it was.
	zip_error finish() const
	{
		if (written_ != m_.size)
			return {.what = zip_fault::shorter, .at = written_, .bytes = m_.size};
		if (crc_ != m_.crc)
			return {.what = zip_fault::bad_crc, .at = crc_, .bytes = m_.crc};
		return {};
	}

private:
	int fd_;
	const zip_member &m_;
	std::uint64_t written_ = 0;
	uLong crc_ = crc32(0, nullptr, 0);
};

zip_error read_failed(std::error_code ec)
{
	return {.what = zip_fault::cannot_read, .ec = ec};
}

zip_error copy_stored(int in, const zip_member &m, member_out &out)
{
	if (m.size != m.compressed)
		return {.what = zip_fault::stored_sizes_differ};
	std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(piece, m.size)));
	for (std::uint64_t done = 0; done < m.size;) {
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), m.size - done));
		if (std::error_code ec = platform::read_exactly(in, buf.data(), n, m.data + done))
			return read_failed(ec);
		if (zip_error e = out.put(buf.data(), n))
			return e;
		done += n;
	}
	return out.finish();
}

// zlib's raw inflate, ended however the member's reading ends.
struct inflater {
	z_stream z{};
	int started = inflateInit2(&z, -MAX_WBITS);
	~inflater()
	{
		if (started == Z_OK)
			inflateEnd(&z);
	}
	inflater() = default;
	inflater(const inflater &) = delete;
	inflater &operator=(const inflater &) = delete;
};

zip_error inflate_deflated(int in, const zip_member &m, member_out &out)
{
	inflater f;
	if (f.started != Z_OK)
		return {.what = zip_fault::cannot_inflate,
		        .ec = std::make_error_code(std::errc::not_enough_memory)};
	std::vector<unsigned char> from(piece), to(piece);
	std::uint64_t taken = 0;
	for (;;) {
		if (f.z.avail_in == 0 && taken < m.compressed) {
			std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, m.compressed - taken));
			if (std::error_code ec = platform::read_exactly(in, from.data(), n, m.data + taken))
				return read_failed(ec);
			f.z.next_in = from.data();
			f.z.avail_in = static_cast<uInt>(n);
			taken += n;
		}
		f.z.next_out = to.data();
		f.z.avail_out = static_cast<uInt>(to.size());
		int r = inflate(&f.z, Z_NO_FLUSH);
		if (r == Z_MEM_ERROR)
			return {.what = zip_fault::cannot_inflate,
			        .ec = std::make_error_code(std::errc::not_enough_memory)};
		if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END)  // a dictionary asked too
			return {.what = zip_fault::bad_deflate};
		if (zip_error e = out.put(to.data(), to.size() - f.z.avail_out))
			return e;
		if (r == Z_STREAM_END)
			return out.finish();
		if (r == Z_BUF_ERROR && f.z.avail_in == 0 && taken == m.compressed)
			return {.what = zip_fault::truncated};
	}
}

}  // namespace

bool zip_readable(const zip_member &m)
{
	return !m.encrypted && (m.method == zip_stored || m.method == zip_deflated);
}

zip_error read_zip_member(int in, const zip_member &m, int out)
{
	zip_error e;
	member_out to(out, m);
	if (m.encrypted)
		e = {.what = zip_fault::encrypted};
	else if (m.method == zip_stored)
		e = copy_stored(in, m, to);
	else if (m.method == zip_deflated)
		e = inflate_deflated(in, m, to);
	else
		e = {.what = zip_fault::unsupported_method, .bytes = m.method};
	if (e)
		e.name = m.name;
	return e;
}

}  // namespace mbtrim
