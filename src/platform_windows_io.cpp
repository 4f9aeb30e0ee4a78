// Windows: reading and writing, positions, the spool and the room it
// leaves, and printing.

#include "platform_files.hpp"
#include "platform_io.hpp"
#include "platform_signals.hpp"
#include "platform_windows.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <thread>
#include <cerrno>
#include <mutex>

namespace mbtrim::platform {

std::error_code truncate(int fd, std::uint64_t size)
{
	// Returns its error instead of leaving it to errno alone; a size past the end lengthens the
	// file with zeros.
	if (errno_t e = _chsize_s(fd, static_cast<long long>(size)))
		return {e, std::generic_category()};
	return {};
}

long long read_some(int fd, unsigned char *buf, std::size_t len)
{
	return _read(fd, buf, static_cast<unsigned>(len));
}

std::error_code write_all(int fd, const unsigned char *buf, std::size_t len)
{
	while (len > 0) {
		// _write returns an int, so a piece is at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5 if
		// each is written whole. A short write just goes round again.
		int n = _write(fd, buf, static_cast<unsigned>(std::min<std::size_t>(len, 1 << 30)));
		if (n < 0)
			return last_error();
		// Without this a write that takes nothing would loop for ever.
		if (n == 0)
			return std::make_error_code(std::errc::io_error);
		buf += n;
		len -= static_cast<std::size_t>(n);
	}
	return {};
}

std::error_code write_at(int fd, const unsigned char *buf, std::size_t len, std::uint64_t at)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	if (h == INVALID_HANDLE_VALUE)
		return std::make_error_code(std::errc::bad_file_descriptor);
	while (len > 0) {
		// The offset is split into two halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and Offset
		// 0x40000000. The file pointer moves with the write and, unlike in read_at, is not put
		// back.
		OVERLAPPED where{};
		where.Offset = static_cast<DWORD>(at);
		where.OffsetHigh = static_cast<DWORD>(at >> 32);
		DWORD put = 0;
		if (!WriteFile(h, buf, static_cast<DWORD>(std::min<std::size_t>(len, 1 << 30)), &put, &where))
			return std::make_error_code(std::errc::io_error);
		if (put == 0)
			return std::make_error_code(std::errc::io_error);
		buf += put;
		len -= put;
		at += put;
	}
	return {};
}

long long read_at(int fd, unsigned char *buf, std::size_t len, std::uint64_t at)
{
	// A read at an offset reads there whatever another thread does with the
	// file pointer, but moves it; the pointer is put back, under a lock, for
	// the reads that go on from where the file stands.
	static std::mutex pointer;
	// One lock for all descriptors, held from saving the pointer to restoring it, so that two
	// calls cannot save each other's moved position.
	std::lock_guard hold(pointer);
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	LARGE_INTEGER zero{}, was{};
	if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, zero, &was, FILE_CURRENT)) {
		errno = EBADF;
		return -1;
	}
	OVERLAPPED where{};
	where.Offset = static_cast<DWORD>(at);
	where.OffsetHigh = static_cast<DWORD>(at >> 32);
	DWORD got = 0;
	BOOL ok = ReadFile(h, buf, static_cast<DWORD>(std::min<std::size_t>(len, 1 << 30)), &got, &where);
	// Saved before the pointer is put back, as that call may change the last error.
	DWORD e = ok ? 0 : GetLastError();
	SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
	// An offset at or past the end is reported as an error by ReadFile; here it is a read of 0
	// bytes.
	if (!ok && e != ERROR_HANDLE_EOF) {
		errno = EIO;
		return -1;
	}
	return got;
}

long long position(int fd)
{
	return _lseeki64(fd, 0, SEEK_CUR);
}

long long end_position(int fd)
{
	long long here = _lseeki64(fd, 0, SEEK_CUR);
	long long end = here < 0 ? -1 : _lseeki64(fd, 0, SEEK_END);
	// The caller's position is restored before the end is returned; if that fails the answer is
	// -1, as it is where the file cannot be sought.
	if (end >= 0 && _lseeki64(fd, here, SEEK_SET) != here)
		return -1;
	return end;
}

std::error_code seek_ahead(int fd, std::uint64_t bytes)
{
	if (_lseeki64(fd, static_cast<long long>(bytes), SEEK_CUR) < 0)
		return last_error();
	return {};
}

std::error_code rewind(int fd)
{
	if (_lseeki64(fd, 0, SEEK_SET) != 0)
		return last_error();
	return {};
}

int open_spool(std::string &where)
{
	wchar_t dir[MAX_PATH + 1];
	DWORD n = GetTempPathW(MAX_PATH + 1, dir);
	// When the buffer is too small the call returns the size it needs, so a large n means that dir
	// was not filled.
	if (n == 0 || n > MAX_PATH) {
		errno = ENOENT;
		return -1;
	}
	where = narrow(std::wstring(dir, n));
	for (int tries = 0; tries < 100; ++tries) {
		std::wstring name = std::wstring(dir, n) + widen(".mbtrim-" + random_suffix());
		// Deleted by Windows when its last handle closes, even if the process is ended, so it
		// needs no entry among the leftovers.
		HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
		                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
		// Only a name already taken is worth another suffix; any other failure would come again
		// and ends the tries.
		if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
			continue;
		if (h == INVALID_HANDLE_VALUE)
			break;
		int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
		if (fd < 0)
			CloseHandle(h);
		return fd;
	}
	errno = EACCES;
	return -1;
}

std::uint64_t room_left(int fd)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	wchar_t path[MAX_PATH + 1];
	ULARGE_INTEGER free, total;
	DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH + 1, VOLUME_NAME_DOS);
	if (n == 0 || n > MAX_PATH)
		return UINT64_MAX;  // no way to tell: the disk's own limit stands
	std::wstring dir(path, n);
	dir.erase(dir.find_last_of(L'\\') + 1);  // the call wants a folder
	if (!GetDiskFreeSpaceExW(dir.c_str(), &free, &total, nullptr))
		return UINT64_MAX;
	// Keeps back a tenth of the volume, at most 1 GiB: of 5 GiB in all with 2 free, half a GiB is
	// kept and 1.5 returned. With less free than that the answer is 0, as the subtraction would
	// wrap.
	std::uint64_t keep = std::min<std::uint64_t>(total.QuadPart / 10, 1 << 30);
	return free.QuadPart > keep ? free.QuadPart - keep : 0;
}

kernel_moved kernel_copy(int, int, std::uint64_t)
{
	return {};
}

// A console shows UTF-16; anything else gets the UTF-8 bytes, with CR LF.
std::error_code print(std::FILE *to, std::string_view text)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(to)));
	DWORD mode;
	// GetConsoleMode succeeds only on a console, which is the test is_terminal makes too.
	if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
		// WriteConsoleW goes past the stream's buffer, so text already in it must go out first to
		// keep the order.
		std::fflush(to);
		std::wstring w = widen(text);
		DWORD written;
		if (!WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr))
			return {static_cast<int>(GetLastError()), std::system_category()};
		return {};
	}
	return write_text(to, text);
}

unsigned processors()
{
	// hardware_concurrency may return 0 where the number is not known.
	return std::max(1u, std::thread::hardware_concurrency());
}

// A console: a pipe or a file is no terminal.
bool is_terminal(std::FILE *stream)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
	DWORD mode;
	return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}


}  // namespace mbtrim::platform
