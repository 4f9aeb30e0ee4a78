// Linux: reading and writing, positions, the kernel's copy, the spool and
// the room it leaves, and printing.

#include "platform_files.hpp"
#include "platform_io.hpp"
#include "platform_signals.hpp"
#include "platform_linux.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mbtrim::platform {

namespace {

// Errors that mean the kernel cannot move data between these two files this
// way at all, so that another way may.
bool unsupported(int error)
{
	switch (error) {
	case ENOSYS: case EXDEV: case EINVAL: case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
	case ENOTSUP:
#endif
	case EPERM: case EBADF: case ETXTBSY: case EACCES: case ENOENT:
		return true;
	default:
		return false;
	}
}

using kernel_call = ssize_t (*)(int in, int out, std::size_t len);

ssize_t by_copy_file_range(int in, int out, std::size_t len)
{
	return copy_file_range(in, nullptr, out, nullptr, len, 0);
}

ssize_t by_sendfile(int in, int out, std::size_t len)
{
	return sendfile(out, in, nullptr, len);
}

// Moves bytes with one kernel call until size is reached, an error, or a 0,
// which is not the end of the input: /proc and some network file systems
// report no data for files that have it. Returns false to let another way try,
// which it does only before any byte has moved.
bool kernel_loop(kernel_call call, int in, int out, std::uint64_t size, kernel_moved &m)
{
	constexpr std::uint64_t most = 1 << 30;
	while (m.bytes < size) {
		std::uint64_t left = size - m.bytes;
		ssize_t n = call(in, out, left < most ? left : most);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && m.bytes == 0 && unsupported(errno))
			return false;
		if (n < 0) {
			m.error = last_error();
			return true;
		}
		if (n == 0)
			return m.bytes > 0;
		m.bytes += static_cast<std::uint64_t>(n);
	}
	return true;
}

// Blocks reserved for the whole copy spare the file system finding them a
// few pages at a time as the copy lands: a copy from another file system into
// ext4 measured a sixth faster. Beyond the end, so the size stays what is
// written; where the file system cannot, the copy goes on without.
void reserve(int in, const struct stat &si, int out, const struct stat &so, std::uint64_t size)
{
	constexpr std::uint64_t worth = 8 << 20;
	off_t at = lseek(in, 0, SEEK_CUR);
	if (!S_ISREG(so.st_mode) || at < 0 || si.st_size <= at)
		return;
	std::uint64_t bytes = std::min(size, static_cast<std::uint64_t>(si.st_size - at));
	if (bytes >= worth && bytes <= static_cast<std::uint64_t>(INT64_MAX - so.st_size))
		(void)fallocate(out, FALLOC_FL_KEEP_SIZE, so.st_size, static_cast<off_t>(bytes));
}

}  // namespace

long long read_some(int fd, unsigned char *buf, std::size_t len)
{
	ssize_t n;
	do
		n = read(fd, buf, len);
	while (n < 0 && errno == EINTR);
	return n;
}

long long read_at(int fd, unsigned char *buf, std::size_t len, std::uint64_t at)
{
	ssize_t n;
	do
		n = pread(fd, buf, len, static_cast<off_t>(at));
	while (n < 0 && errno == EINTR);
	return n;
}

std::error_code write_all(int fd, const unsigned char *buf, std::size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return last_error();
		if (n == 0)  // retrying would spin; no disk takes nothing for ever
			return std::make_error_code(std::errc::io_error);
		buf += n;
		len -= static_cast<std::size_t>(n);
	}
	return {};
}

std::error_code write_at(int fd, const unsigned char *buf, std::size_t len, std::uint64_t at)
{
	while (len > 0) {
		ssize_t n = pwrite(fd, buf, len, static_cast<off_t>(at));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return last_error();
		if (n == 0)
			return std::make_error_code(std::errc::io_error);
		buf += n;
		len -= static_cast<std::size_t>(n);
		at += static_cast<std::uint64_t>(n);
	}
	return {};
}

long long position(int fd)
{
	return lseek(fd, 0, SEEK_CUR);
}

long long end_position(int fd)
{
	off_t here = lseek(fd, 0, SEEK_CUR);
	off_t end = here < 0 ? -1 : lseek(fd, 0, SEEK_END);
	if (end >= 0 && lseek(fd, here, SEEK_SET) != here)
		return -1;
	return end;
}

std::error_code seek_ahead(int fd, std::uint64_t bytes)
{
	if (lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) < 0)
		return last_error();
	return {};
}

std::error_code rewind(int fd)
{
	if (lseek(fd, 0, SEEK_SET) != 0)
		return last_error();
	return {};
}

int open_spool(std::string &where)
{
	const char *tmp = std::getenv("TMPDIR");
	where = tmp && *tmp ? tmp : "/tmp";
	int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, private_mode);
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
		return fd;
	std::string name = where + "/.mbtrim-XXXXXX";
	int named = mkostemp(name.data(), O_CLOEXEC);
	if (named >= 0)
		unlink(name.c_str());  // just made, and by this run alone
	return named;
}

std::uint64_t room_left(int fd)
{
	struct statvfs fs;
	// A file system that tells no size has a limit of its own, if any.
	if (fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0)
		return UINT64_MAX;
	std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
	std::uint64_t free = fs.f_bavail * unit;
	std::uint64_t keep = std::min<std::uint64_t>(fs.f_blocks * unit / 10, 1 << 30);
	return free > keep ? free - keep : 0;
}

// Between two regular files the kernel copies without a detour through user
// space, and shares extents where the file system can; between file systems,
// sendfile from a regular input still spares a copy. Both advance the file
// positions, so the caller's loop carries on where they stopped.
kernel_moved kernel_copy(int in, int out, std::uint64_t size)
{
	kernel_moved m;
	struct stat si, so;
	if (fstat(in, &si) != 0 || fstat(out, &so) != 0)
		return m;
	if (S_ISREG(si.st_mode) && S_ISREG(so.st_mode) &&
	    kernel_loop(by_copy_file_range, in, out, size, m))
		return m;
	if (S_ISREG(si.st_mode)) {
		reserve(in, si, out, so, size);
		if (kernel_loop(by_sendfile, in, out, size, m))
			return m;
	}
	// splice from a pipe measured no faster than the loop, but a larger pipe
	// means fewer trips between the writer and the loop.
	if (S_ISFIFO(si.st_mode))
		(void)fcntl(in, F_SETPIPE_SZ, 1 << 20);
	return m;
}

std::error_code print(std::FILE *to, std::string_view text)
{
	return write_text(to, text);
}

unsigned processors()
{
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
		return static_cast<unsigned>(CPU_COUNT(&set));
	return std::max(1u, std::thread::hardware_concurrency());
}

bool is_terminal(std::FILE *stream)
{
	return isatty(fileno(stream)) == 1;
}


}  // namespace mbtrim::platform
