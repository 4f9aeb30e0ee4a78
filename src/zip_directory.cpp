// A zip archive's directory: its entries read a bounded piece at a time,
// their zip64 fields, their names in UTF-8, each checked against its local
// header, and all of them inside the archive and apart.

#include "zip_directory.hpp"
#include "zip_format.hpp"

#include "errors.hpp"
#include "platform_io.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mbtrim {

using namespace zip_format;

namespace {

// CP437's characters from 0x80 on, as Unicode code points.
constexpr char16_t cp437_high[128] = {
	0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
	0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
	0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
	0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
	0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
	0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
	0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
	0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
	0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
	0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
	0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
	0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
	0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
	0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
	0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
	0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

void append_utf8(std::string &to, char16_t c)
{
	if (c < 0x80) {
		to += static_cast<char>(c);
	} else if (c < 0x800) {
		to += static_cast<char>(0xc0 | c >> 6);
		to += static_cast<char>(0x80 | (c & 0x3f));
	} else {
		to += static_cast<char>(0xe0 | c >> 12);
		to += static_cast<char>(0x80 | (c >> 6 & 0x3f));
		to += static_cast<char>(0x80 | (c & 0x3f));
	}
}

// The directory a bounded piece at a time: an entry's fixed part, then its
// name, extra and comment together, at most three times 64 KiB.
class piece_reader {
public:
	piece_reader(int fd, std::uint64_t at, std::uint64_t bytes)
		: fd_(fd), next_(at), unread_(bytes), buf_(piece)
	{
	}

	std::uint64_t left() const { return unread_ + (end_ - start_); }

	// The next n bytes, n no more than left(), valid until the next take;
	// nullptr where the read fails.
	const unsigned char *take(std::size_t n, std::error_code &ec)
	{
		if (end_ - start_ < n) {
			std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
			end_ -= start_;
			start_ = 0;
			std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size() - end_, unread_));
			if ((ec = platform::read_exactly(fd_, buf_.data() + end_, more, next_)))
				return nullptr;
			end_ += more;
			next_ += more;
			unread_ -= more;
		}
		const unsigned char *p = buf_.data() + start_;
		start_ += n;
		return p;
	}

private:
	static constexpr std::size_t piece = 256 << 10;
	int fd_;
	std::uint64_t next_, unread_;
	std::vector<unsigned char> buf_;
	std::size_t start_ = 0, end_ = 0;
};

// The fields of an entry that zip64's may widen.
struct wide_fields {
	std::uint64_t size, compressed, header;
	std::uint32_t disk;
};

// Takes 8 bytes (or 4, for the disk) of a zip64 field for each field that
// is at its most, in their order; false where it holds too few.
bool widen(const unsigned char *p, std::size_t len, wide_fields &w)
{
	std::uint64_t *eight[] = {&w.size, &w.compressed, &w.header};
	for (std::uint64_t *field : eight) {
		if (*field != max32)
			continue;
		if (len < 8)
			return false;
		*field = le64(p);
		p += 8, len -= 8;
	}
	if (w.disk == max16) {
		if (len < 4)
			return false;
		w.disk = le32(p);
	}
	return true;
}

zip_fault read_extra(const unsigned char *p, std::size_t len, wide_fields &w)
{
	bool wide = false;
	while (len >= 4) {  // fewer is padding
		std::uint16_t id = le16(p), bytes = le16(p + 2);
		if (bytes > len - 4)
			return zip_fault::bad_extra;
		if (id == zip64_extra && !wide) {
			if (!widen(p + 4, bytes, w))
				return zip_fault::zip64_missing;
			wide = true;
		}
		p += 4 + bytes, len -= 4 + bytes;
	}
	if (!wide && (w.size == max32 || w.compressed == max32 || w.header == max32 || w.disk == max16))
		return zip_fault::zip64_missing;
	return zip_fault::none;
}

// What one entry holds of the archive: its local header and its data.
struct span {
	std::uint64_t start, end, entry;
};

// The local header of m at header must be its own, and m's data must end
// before the directory starts.
zip_error read_local(int fd, std::uint64_t directory, std::uint64_t header, std::string_view name,
                     zip_member &m, span &s)
{
	if (header > directory || directory - header < local_bytes)
		return {.what = zip_fault::member_outside, .at = directory};
	unsigned char h[local_bytes];
	if (std::error_code ec = platform::read_exactly(fd, h, sizeof h, header))
		return {.what = zip_fault::cannot_read, .ec = ec};
	if (le32(h) != local_signature)
		return {.what = zip_fault::no_local_header};
	std::string local(le16(h + 26), '\0');
	if (local.size() != name.size() || le16(h + 8) != m.method ||
	    ((le16(h + 6) & encrypted_flag) != 0) != m.encrypted)
		return {.what = zip_fault::local_mismatch};
	std::uint64_t data = header + local_bytes + local.size() + le16(h + 28);
	if (data > directory)
		return {.what = zip_fault::member_outside, .at = directory};
	if (m.compressed > std::numeric_limits<std::uint64_t>::max() - data)
		return {.what = zip_fault::overflow};
	if (m.compressed > directory - data)
		return {.what = zip_fault::member_outside, .at = directory};
	if (std::error_code ec = platform::read_exactly(fd, reinterpret_cast<unsigned char *>(local.data()),
	                                                local.size(), header + local_bytes))
		return {.what = zip_fault::cannot_read, .ec = ec};
	if (local != name)
		return {.what = zip_fault::local_mismatch};
	m.data = data;
	s = {header, data + m.compressed, 0};
	return {};
}

// The fixed part of an entry, as it stands in the directory.
struct fixed_entry {
	std::uint16_t flags, method;
	std::uint32_t crc;
	wide_fields wide;
	std::size_t name, extra, comment;
};

fixed_entry fixed_fields(const unsigned char *p)
{
	return {.flags = le16(p + 8), .method = le16(p + 10), .crc = le32(p + 16),
	        .wide = {.size = le32(p + 24), .compressed = le32(p + 20), .header = le32(p + 42),
	                 .disk = le16(p + 34)},
	        .name = le16(p + 28), .extra = le16(p + 30), .comment = le16(p + 32)};
}

zip_error read_entry(int fd, piece_reader &r, std::uint64_t directory, zip_member &m, span &s)
{
	std::error_code ec;
	if (r.left() < central_bytes)
		return {.what = zip_fault::entry_past_directory};
	const unsigned char *p = r.take(central_bytes, ec);
	if (!p)
		return {.what = zip_fault::cannot_read, .ec = ec};
	if (le32(p) != central_signature)
		return {.what = zip_fault::bad_entry};
	fixed_entry f = fixed_fields(p);
	if (r.left() < f.name + f.extra + f.comment)
		return {.what = zip_fault::entry_past_directory};
	if (!(p = r.take(f.name + f.extra + f.comment, ec)))
		return {.what = zip_fault::cannot_read, .ec = ec};
	if (zip_fault why = read_extra(p + f.name, f.extra, f.wide); why != zip_fault::none)
		return {.what = why};
	if (f.wide.disk != 0)
		return {.what = zip_fault::spanned};
	std::string_view raw(reinterpret_cast<const char *>(p), f.name);
	if (!zip_name(raw, f.flags & utf8_flag, m.name))
		return {.what = zip_fault::bad_name};
	if (m.name.size() > zip_name_most)
		return {.what = zip_fault::name_too_long, .bytes = m.name.size()};
	m.size = f.wide.size, m.compressed = f.wide.compressed, m.crc = f.crc, m.method = f.method;
	m.encrypted = f.flags & encrypted_flag;
	m.folder = m.name.ends_with('/');
	return read_local(fd, directory, f.wide.header, raw, m, s);
}

// Two entries that hold the same bytes, by the spans' starts.
zip_error overlapping(std::vector<span> &spans)
{
	std::sort(spans.begin(), spans.end(), [](const span &a, const span &b) { return a.start < b.start; });
	for (std::size_t i = 1; i < spans.size(); ++i)
		if (spans[i].start < spans[i - 1].end)
			return {.what = zip_fault::overlap, .entry = std::min(spans[i].entry, spans[i - 1].entry),
			        .other = std::max(spans[i].entry, spans[i - 1].entry)};
	return {};
}

}  // namespace

bool zip_name(std::string_view raw, bool utf8, std::string &name)
{
	name.clear();
	if (utf8) {
		for (std::size_t i = 0, n; i < raw.size(); i += n)
			if ((n = utf8_length(raw.substr(i))) == 0)
				return false;
		name = raw;
		return true;
	}
	for (char byte : raw) {
		unsigned char c = static_cast<unsigned char>(byte);
		append_utf8(name, c < 0x80 ? c : cp437_high[c - 0x80]);
	}
	return true;
}

zip_error read_zip_entries(int fd, const zip_directory_place &place, std::vector<zip_member> &members)
{
	piece_reader r(fd, place.at, place.bytes);
	std::vector<span> spans;
	for (std::uint64_t n = 1; n <= place.entries; ++n) {
		zip_member m;
		span s{};
		if (zip_error e = read_entry(fd, r, place.at, m, s)) {
			e.entry = n;
			return e;
		}
		s.entry = n;
		spans.push_back(s);
		members.push_back(std::move(m));
	}
	return overlapping(spans);
}

}  // namespace mbtrim
