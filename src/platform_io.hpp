#pragma once

// What differs between Linux and Windows in moving bytes: reading, writing,
// positions, the spool, the kernel's copy and printing.
// Calls that return an error_code return an empty one on success; those
// returning a descriptor give -1 and leave the reason in errno.

#include "errors.hpp"

#include <cstdint>
#include <optional>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

namespace mbtrim::platform {

// A buffer that starts on a page boundary: reads into one that starts just
// past a boundary ran at a third of the speed.
class page_buffer {
public:
	explicit page_buffer(std::size_t size)
		: bytes_(static_cast<unsigned char *>(
		      ::operator new(size ? size : 1, std::align_val_t{page})))
	{
	}
	~page_buffer() { ::operator delete(bytes_, std::align_val_t{page}); }
	page_buffer(const page_buffer &) = delete;
	page_buffer &operator=(const page_buffer &) = delete;

	unsigned char *data() const { return bytes_; }

private:
	static constexpr std::size_t page = 4096;
	unsigned char *bytes_;
};

// Read up to len bytes, from the file position or from offset at (leaving
// the position where it was), trying again where a signal interrupts: they
// return 0 at the end and -1 on a failure.
long long read_some(int fd, unsigned char *buf, std::size_t len);
long long read_at(int fd, unsigned char *buf, std::size_t len, std::uint64_t at);

// Up to len bytes, fewer only at the end: of a stream from where it stands,
// or by offset from at; -1 on a failure.
inline long long read_fully(int fd, unsigned char *buf, std::size_t len,
                            std::optional<std::uint64_t> at = std::nullopt)
{
	std::size_t got = 0;
	while (got < len) {
		long long r = at ? read_at(fd, buf + got, len - got, *at + got)
		                 : read_some(fd, buf + got, len - got);
		if (r < 0)
			return -1;
		if (r == 0)
			break;
		got += static_cast<std::size_t>(r);
	}
	return static_cast<long long>(got);
}

// Reads exactly len bytes at offset at: a file that ends early has changed.
inline std::error_code read_exactly(int fd, unsigned char *buf, std::size_t len, std::uint64_t at)
{
	while (len > 0) {
		long long got = read_at(fd, buf, len, at);
		if (got < 0)
			return last_error();
		if (got == 0)
			return make_error_code(reason::changed);
		buf += got;
		len -= static_cast<std::size_t>(got);
		at += static_cast<std::uint64_t>(got);
	}
	return {};
}

// Writes all len bytes, however few each write takes: a pipe or device may
// take fewer than asked.
std::error_code write_all(int fd, const unsigned char *buf, std::size_t len);
// Writes all len bytes at offset at, wherever the file stands.
std::error_code write_at(int fd, const unsigned char *buf, std::size_t len, std::uint64_t at);
long long position(int fd);  // -1 where there is none, as in a pipe
// Where a seek to the end lands, the position left as it was; -1 where none.
long long end_position(int fd);
std::error_code seek_ahead(int fd, std::uint64_t bytes);
std::error_code rewind(int fd);

// A file in $TMPDIR or /tmp (on Windows, the user's temporary folder) that
// goes when it is closed, to keep a pipe in while it is read: unnamed where
// the file system allows, else named and unlinked at once (on Windows,
// deleted on close). Sets where to the folder, for messages.
int open_spool(std::string &where);

// How many more bytes the file system of fd can take while the smaller of
// a tenth of it and 1 GiB stays free.
std::uint64_t room_left(int fd);
// What room_left keeps, as the messages of a file that stopped at it say it.
inline constexpr const char *room_kept = "less than a tenth of its file system, or 1 GiB, free";

// What the kernel moved of the first size bytes from in to out, without the
// program's help; the caller copies the rest. An error may be either file's.
struct kernel_moved {
	std::error_code error;
	std::uint64_t bytes = 0;
};
kernel_moved kernel_copy(int in, int out, std::uint64_t size);

// Writes text, as the user will read it, to a standard stream.
std::error_code print(std::FILE *to, std::string_view text);
// The processors this process may run on (as taskset or a container limits
// it), at least 1.
unsigned processors();

// Whether a standard stream is a terminal, where a line may be rewritten.
bool is_terminal(std::FILE *stream);

}  // namespace mbtrim::platform
