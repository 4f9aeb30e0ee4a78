#pragma once
// Zip archives: told by their first bytes, their directory read by offset
// into member values, and a member's bytes read out, stored or inflated,
// against its size and CRC32. An archive is input from anywhere: every
// offset, size, count and name is checked before it is used.

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace mbtrim {

// A member as the archive's directory and its local header give it.
struct zip_member {
	std::string name;  // UTF-8 (converted from CP437 unless flagged UTF-8)
	std::uint64_t size = 0, compressed = 0;
	std::uint32_t crc = 0;
	std::uint16_t method = 0;  // 0 stored, 8 deflated; others are not read
	bool encrypted = false, folder = false;
	std::uint64_t data = 0;  // the offset of its data in the archive
};

inline constexpr std::uint16_t zip_stored = 0, zip_deflated = 8;
// The longest name of a member, in UTF-8 bytes.
inline constexpr std::size_t zip_name_most = 64 << 10;

// Why an archive, or one of its members, cannot be read.
enum class zip_fault {
	none,
	cannot_read,           // the archive could not be read (ec)
	no_end_record,         // none in its last 64 KiB and 22 bytes
	spanned,               // one part of an archive split across disks
	bad_zip64_end,         // its locator points at no zip64 end record
	directory_outside,     // the directory (at, bytes) passes where it must end (end)
	too_many_entries,      // more entries (bytes) than the directory's bytes (end) hold
	bad_entry,             // entry (1 on) has no entry's signature
	entry_past_directory,  // entry's name, extra or comment passes the directory's end
	bad_extra,             // entry's extra field runs past its end
	zip64_missing,         // entry says 4 GiB or more, with no zip64 field to hold it
	name_too_long,         // entry's name takes bytes in UTF-8, past zip_name_most
	bad_name,              // entry's name is flagged UTF-8 and is not
	overflow,              // entry's offsets and sizes pass 64 bits
	member_outside,        // entry's header or data (to end) passes the directory (at)
	no_local_header,       // entry points at no local header
	local_mismatch,        // entry's local header tells another member
	overlap,               // entry and other hold the same bytes of the archive
	encrypted,             // the member (name) is encrypted
	unsupported_method,    // the member is compressed by a method (bytes) not read
	stored_sizes_differ,   // the member is stored, yet its two sizes differ
	longer,                // the member inflates past its size (bytes)
	shorter,               // it inflates to at bytes, not its size (bytes)
	truncated,             // its data ends before its deflate stream does
	bad_deflate,           // its deflate stream is damaged
	bad_crc,               // its bytes' CRC32 (at) is not the one it says (bytes)
	cannot_inflate,        // zlib could not start (ec)
	cannot_write,          // its bytes could not be written out (ec)
};

// A fault and the numbers its words need.
struct zip_error {
	zip_fault what = zip_fault::none;
	std::uint64_t entry = 0, other = 0;        // entries of the directory, from 1
	std::uint64_t at = 0, bytes = 0, end = 0;  // as each fault says
	std::string name = {};                     // the member's, where one is read
	std::error_code ec = {};

	explicit operator bool() const { return what != zip_fault::none; }
};

// Whether a file of size bytes that starts with head (n of its bytes) is a
// zip archive by its signature: a local header at its start, or the end
// record alone of an empty archive. One that starts with a local header is
// an archive, whole or damaged, whatever its directory then shows.
bool looks_like_zip(const unsigned char *head, std::size_t n, std::uint64_t size);
// The bytes of a file's start that looks_like_zip wants, at most.
inline constexpr std::size_t looks_like_zip_wants = 22;

// The members of the archive fd of size bytes, in the directory's order,
// each checked against its local header, inside the archive and apart
// from the others and from the directory; or why not, with members
// emptied. The directory is read a bounded piece at a time.
zip_error read_zip_directory(int fd, std::uint64_t size, std::vector<zip_member> &members);

// Whether read_zip_member reads m: stored or deflated, and not encrypted.
bool zip_readable(const zip_member &m);

// Writes the bytes of m, a member of the archive in, to out from where it
// stands: copied where stored, inflated where deflated, a piece at a time,
// never more than its size. Its size and CRC32 must come out as the
// directory says, or it is damaged: what was written of it is then no
// member's, and the caller drops it.
zip_error read_zip_member(int in, const zip_member &m, int out);

}  // namespace mbtrim
