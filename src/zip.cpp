// Zip archives: told by their signature, and the end of their directory
// found and checked, zip64's where the end record says it is there.

#include "zip.hpp"
#include "zip_directory.hpp"
#include "zip_format.hpp"

#include "platform_io.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mbtrim {

using namespace zip_format;

bool looks_like_zip(const unsigned char *head, std::size_t n, std::uint64_t size)
{
	if (n >= 4 && le32(head) == local_signature)
		return true;
	return n >= end_bytes && le32(head) == end_signature && size == end_bytes + le16(head + 20);
}

namespace {

// The end record's fields, with zip64's in place of those it says are there.
struct end_fields {
	std::uint32_t disk = 0, directory_disk = 0;
	std::uint64_t disk_entries = 0, entries = 0, bytes = 0, at = 0;
	std::uint64_t record = 0;  // where the end record (or zip64's) starts
};

bool needs_zip64(const end_fields &f)
{
	return f.disk == max16 || f.directory_disk == max16 || f.disk_entries == max16 ||
	       f.entries == max16 || f.bytes == max32 || f.at == max32;
}

// The last end record whose comment reaches the archive's end, within its
// last 64 KiB and 22 bytes.
zip_error find_end_record(int fd, std::uint64_t size, end_fields &f)
{
	std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_bytes + comment_most));
	std::vector<unsigned char> bytes(tail);
	if (std::error_code ec = platform::read_exactly(fd, bytes.data(), tail, size - tail))
		return {.what = zip_fault::cannot_read, .ec = ec};
	for (std::size_t p = tail < end_bytes ? 0 : tail - end_bytes + 1; p-- > 0;) {
		const unsigned char *r = bytes.data() + p;
		if (le32(r) != end_signature || p + end_bytes + le16(r + 20) != tail)
			continue;
		f = {.disk = le16(r + 4), .directory_disk = le16(r + 6), .disk_entries = le16(r + 8),
		     .entries = le16(r + 10), .bytes = le32(r + 12), .at = le32(r + 16),
		     .record = size - tail + p};
		return {};
	}
	return {.what = zip_fault::no_end_record};
}

// zip64's end record, where its locator stands before the end record; the
// fields as they are where there is no locator.
zip_error read_zip64_end(int fd, end_fields &f)
{
	unsigned char locator[locator_bytes], record[zip64_end_bytes];
	if (f.record < locator_bytes)
		return {};
	std::uint64_t locator_at = f.record - locator_bytes;
	if (std::error_code ec = platform::read_exactly(fd, locator, sizeof locator, locator_at))
		return {.what = zip_fault::cannot_read, .ec = ec};
	if (le32(locator) != locator_signature)
		return {};
	std::uint64_t at = le64(locator + 8);
	if (le32(locator + 4) != 0 || le32(locator + 16) != 1)
		return {.what = zip_fault::spanned};
	if (at > locator_at || locator_at - at < zip64_end_bytes)
		return {.what = zip_fault::bad_zip64_end};
	if (std::error_code ec = platform::read_exactly(fd, record, sizeof record, at))
		return {.what = zip_fault::cannot_read, .ec = ec};
	if (le32(record) != zip64_end_signature || le64(record + 4) < zip64_end_bytes - 12)
		return {.what = zip_fault::bad_zip64_end};
	f = {.disk = le32(record + 16), .directory_disk = le32(record + 20),
	     .disk_entries = le64(record + 24), .entries = le64(record + 32),
	     .bytes = le64(record + 40), .at = le64(record + 48), .record = at};
	return {};
}

// Where the directory lies: before the end record, and with room for each
// entry it says it has.
zip_error find_directory(int fd, std::uint64_t size, zip_directory_place &place)
{
	end_fields f;
	if (zip_error e = find_end_record(fd, size, f))
		return e;
	if (needs_zip64(f))
		if (zip_error e = read_zip64_end(fd, f))
			return e;
	if (f.disk != 0 || f.directory_disk != 0 || f.disk_entries != f.entries)
		return {.what = zip_fault::spanned};
	if (f.at > f.record || f.bytes > f.record - f.at)
		return {.what = zip_fault::directory_outside, .at = f.at, .bytes = f.bytes, .end = f.record};
	if (f.entries > f.bytes / central_bytes)
		return {.what = zip_fault::too_many_entries, .bytes = f.entries, .end = f.bytes};
	place = {.at = f.at, .bytes = f.bytes, .entries = f.entries};
	return {};
}

}  // namespace

zip_error read_zip_directory(int fd, std::uint64_t size, std::vector<zip_member> &members)
{
	members.clear();
	zip_directory_place place;
	zip_error e = find_directory(fd, size, place);
	if (!e)
		e = read_zip_entries(fd, place, members);
	if (e)
		members.clear();
	return e;
}

}  // namespace mbtrim
