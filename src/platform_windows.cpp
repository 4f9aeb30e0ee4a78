/*
 * Gives the rest of the program its file calls on Windows: names go from UTF-8 to UTF-16 in widen
 * just before each system call, and failures come back as error codes or as -1 with errno. A
 * folder is a path prefix ending in its separator, or empty for the current one, so a file's path
 * is the two strings joined. Files that must not outlive a broken run sit in one linked list under
 * a recursive lock; the caller holds a signal_block around remember and forget, and the console
 * and abort handlers take the same lock before they delete what is listed.
 */
#include "platform_files.hpp"
#include "platform_io.hpp"
#include "platform_signals.hpp"
#include "platform_windows.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace mbtrim::platform {

namespace {

// The console runs its control handler on a thread of its own, so the lock
// stands in for blocked signals; the run may take it again while it holds it.
std::recursive_mutex leftovers_lock;
leftover *leftovers = nullptr;

// Takes the lock for good: the process exits once they are gone.
void remove_leftovers()
{
	// Never unlocked, so a run thread that next wants a signal_block waits here until the process
	// ends. Where abort() comes on a thread that already holds the lock, the recursive mutex lets
	// it through.
	leftovers_lock.lock();
	for (leftover *d = leftovers; d; d = d->next) {
		if (d->fd >= 0)
			_close(d->fd);  // Windows deletes no file that is still open
		// The path was built by remember, so nothing is converted or allocated here; a file
		// already gone makes the call fail, and the loop goes on.
		_wunlink(d->path.c_str());
	}
}

BOOL WINAPI remove_leftovers_and_exit(DWORD)
{
	remove_leftovers();
	// Does not return, so no later console handler and no default one runs; the kind of event
	// makes no difference to the status.
	ExitProcess(STATUS_CONTROL_C_EXIT);
}

// abort() raises SIGABRT through the C runtime, which has no console
// event: the status is the one abort() ends with.
extern "C" void remove_leftovers_and_abort(int)
{
	remove_leftovers();
	_exit(3);
}

}  // namespace

std::wstring widen(std::string_view s)
{
	if (s.empty())
		return {};
	// The first call only counts: given a length rather than -1, it adds no terminating zero, so n
	// is exactly the size of the string that the second call fills. An empty input is answered
	// earlier because the system call treats a length of 0 as an error.
	int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
	std::wstring w(static_cast<std::size_t>(n), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
	return w;
}

std::string narrow(const std::wstring &w)
{
	if (w.empty())
		return {};
	int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
	                            nullptr, nullptr);
	std::string s(static_cast<std::size_t>(n), '\0');
	WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
	                    nullptr);
	return s;
}

namespace {

bool is_directory(const std::wstring &path)
{
	DWORD a = GetFileAttributesW(path.c_str());
	// A path that cannot be looked up has all attribute bits set, the folder bit among them, so
	// the failure value must be ruled out first.
	return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace


std::string random_suffix()
{
	static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
	// Seeded once in a process from the uptime and the process id, so that two processes started
	// in the same tick begin from different states.
	static unsigned long long state = GetTickCount64() ^ (GetCurrentProcessId() * 2654435761u);
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	state = state * 6364136223846793005u + static_cast<unsigned long long>(now.QuadPart);
	std::string s;
	// Takes six base-36 digits, lowest first, and goes by length rather than by x, so a small
	// state still fills the name: 37 gives b, b, then four times a.
	for (unsigned long long x = state; s.size() < 6; x /= 36)
		s += letters[x % 36];
	return s;
}

std::error_code describe(int fd, file_info &info)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	if (h == INVALID_HANDLE_VALUE)
		return std::make_error_code(std::errc::bad_file_descriptor);
	// Cleared before the disk test, so a device or a pipe succeeds with none of the fields below
	// filled in, and nothing from an earlier use of info stays.
	info = {};
	BY_HANDLE_FILE_INFORMATION fi;
	if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &fi))
		return {};  // NUL, CON, a pipe: written as they stand
	info.directory = fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
	info.regular = !info.directory;
	info.sized = info.regular;
	info.device = fi.dwVolumeSerialNumber;
	// The volume serial and this 64-bit index together tell whether two names are one file; high 1
	// and low 2 make 0x100000002.
	info.inode = (std::uint64_t{fi.nFileIndexHigh} << 32) | fi.nFileIndexLow;
	info.links = fi.nNumberOfLinks;
	info.size = (std::uint64_t{fi.nFileSizeHigh} << 32) | fi.nFileSizeLow;
	return {};
}

std::error_code describe_folder(const folder &dir, file_info &info)
{
	// Access 0 is enough to ask for the identity and full sharing keeps out of others' way;
	// CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. An empty dir means the
	// current folder, which needs "." as its name.
	HANDLE h = CreateFileW(widen(dir.empty() ? "." : dir).c_str(), 0,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return {static_cast<int>(GetLastError()), std::system_category()};
	BY_HANDLE_FILE_INFORMATION fi;
	BOOL ok = GetFileInformationByHandle(h, &fi);
	// Read before CloseHandle, which may overwrite it.
	DWORD e = GetLastError();
	CloseHandle(h);
	if (!ok)
		return {static_cast<int>(e), std::system_category()};
	info = {};
	info.directory = true;
	info.device = fi.dwVolumeSerialNumber;
	info.inode = (std::uint64_t{fi.nFileIndexHigh} << 32) | fi.nFileIndexLow;
	return {};
}

bool size_says_nothing(int)
{
	return false;
}

void open_standard_descriptors() {}

int descriptor_named(const char *path, bool output)
{
	if (std::string_view(path) != "-")
		return -1;
	return output ? 1 : 0;
}

int reuse_descriptor(int fd, bool)
{
	int copy = _dup(fd);
	// In binary mode the C runtime neither turns CR LF into LF nor stops at a Ctrl-Z. The copy can
	// be closed while the descriptor passed in stays open.
	if (copy >= 0)
		_setmode(copy, _O_BINARY);
	return copy;
}

int open_input(const char *path)
{
	std::wstring name = widen(path);
	int fd = _wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
	// The C runtime reports a folder as EACCES, the same as a refused file; the attributes tell
	// them apart.
	if (fd < 0 && errno == EACCES && is_directory(name))
		errno = EISDIR;
	return fd;
}

// Windows orders names in a folder by their letters, case aside.
bool before(const std::wstring &a, const std::wstring &b)
{
	int order = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
	                                 static_cast<int>(b.size()), TRUE);
	// Names that differ only in case compare equal, so their code units decide: "A.zip" comes
	// before "a.zip", and the sorted order does not depend on the order in which Windows lists
	// them.
	return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && a < b);
}

std::vector<std::string> files_named(const char *operand)
{
	std::string_view pattern = operand;
	std::size_t last = pattern.find_last_of("\\/:");
	// Keeps the separator: "roms\*.zip" gives "roms\", which goes back in front of each match
	// because the search returns bare names. Only the part after it is looked at for wildcards.
	std::string_view dir = last == std::string_view::npos ? "" : pattern.substr(0, last + 1);
	// An operand without a wildcard is passed on unchecked, so a missing file shows up when it is
	// opened; a pattern that matches nothing gives an empty list.
	if (pattern.find_first_of("*?", dir.size()) == std::string_view::npos)
		return {operand};
	WIN32_FIND_DATAW found;
	HANDLE h = FindFirstFileExW(widen(pattern).c_str(), FindExInfoBasic, &found,
	                            FindExSearchNameMatch, nullptr, 0);
	if (h == INVALID_HANDLE_VALUE)
		return {};
	std::unique_ptr<void, decltype(&FindClose)> search(h, FindClose);
	std::vector<std::wstring> names;
	do {
		if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
			names.emplace_back(found.cFileName);
	} while (FindNextFileW(h, &found));
	std::sort(names.begin(), names.end(), before);
	std::vector<std::string> files;
	for (const std::wstring &name : names)
		files.push_back(std::string(dir) + narrow(name));
	return files;
}

std::error_code open_folder(const char *path, folder &dir)
{
	if (!is_directory(widen(path)))
		return std::make_error_code(std::errc::not_a_directory);
	// From here on dir ends in a separator, which open_in_folder, create_exclusive and the others
	// rely on when they simply append a name.
	dir = path;
	if (!dir.empty() && separators.find(dir.back()) == std::string_view::npos)
		dir += '\\';
	return {};
}

int open_in_folder(const folder &dir, const std::string &name)
{
	return _wopen(widen(dir + name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Windows has no FIFO that waits for its reader.
std::error_code open_output(const char *path, const location &, unique_fd &fd, bool &missing,
                            bool)
{
	std::wstring name = widen(path);
	missing = false;
	// Windows refuses to write a read-only file, but Wine lets root do it.
	DWORD a = GetFileAttributesW(name.c_str());
	if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
	    !(a & FILE_ATTRIBUTE_DIRECTORY))
		return std::make_error_code(std::errc::permission_denied);
	// Neither creates nor empties the file: the old bytes stay until they are written over or cut
	// off.
	fd = unique_fd(_wopen(name.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT));
	if (fd)
		return {};
	// A missing file is no error here: the call succeeds with fd empty and missing set, so a
	// caller must look at both.
	missing = errno == ENOENT;
	if (missing)
		return {};
	if (errno == EACCES && is_directory(name))
		return std::make_error_code(std::errc::is_a_directory);
	return last_error();
}

bool names_a_drive(std::string_view dir)
{
	// True for "C:", "C:\" and "C:/", false for "C:x", whose third character is no separator.
	return (dir.size() == 2 || (dir.size() == 3 && (dir[2] == '\\' || dir[2] == '/'))) &&
	       std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':';
}

// Two runs into one set may interleave their renames here, as the README
// says: Windows offers no lock that a rename of another process heeds.
std::error_code folder_lock::take(std::vector<const folder *>)
{
	return {};
}

// Windows has no folder descriptors, so the folder is kept by name.
std::error_code locate(const char *path, location &at)
{
	std::string_view p = path;
	std::size_t cut = p.find_last_of("/\\:");
	// One past the last separator, or 0 without one: "roms\a.zip" splits into "roms\" and "a.zip",
	// "C:a.zip" into "C:" and "a.zip". A path ending in a separator leaves no name and is refused
	// as a folder.
	cut = cut == std::string_view::npos ? 0 : cut + 1;
	at.dir = std::string(p.substr(0, cut));
	at.name = std::string(p.substr(cut));
	if (at.name.empty())
		return std::make_error_code(std::errc::is_a_directory);
	return {};
}

std::error_code still_there(const folder &, const std::string &, const file_info &)
{
	return {};
}

int open_unnamed(const folder &)
{
	errno = EOPNOTSUPP;
	return -1;
}

std::error_code link_unnamed(int, const folder &, const std::string &)
{
	return std::make_error_code(std::errc::operation_not_supported);
}

std::error_code link_named(const folder &, const std::string &, const std::string &)
{
	return std::make_error_code(std::errc::operation_not_supported);
}

// Shared with no one while it is open, and kept in memory where it fits.
int create_exclusive(const folder &dir, const std::string &name)
{
	// CREATE_NEW fails on a name already taken instead of opening it, and errno then says EEXIST,
	// apart from a missing folder. With share mode 0 the file can be neither renamed nor deleted
	// by name until the descriptor is closed.
	HANDLE h = CreateFileW(widen(dir + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
	                       CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		DWORD e = GetLastError();
		errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EEXIST
		        : e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
		                                                                  : EACCES;
		return -1;
	}
	// On success the descriptor owns the handle, and closing it closes both; on failure the handle
	// is still ours to close.
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
	if (fd < 0)
		CloseHandle(h);
	return fd;
}

namespace {

std::error_code move(const folder &dir, const std::string &from, const std::string &to,
                     DWORD flags)
{
	std::wstring source = widen(dir + from);
	SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);  // a cut, no longer a temporary
	// With flags 0 an existing target makes this fail, which becomes file_exists for rename_new;
	// replace passes the flag that overwrites it. Copying is not allowed by either, so a move to
	// another volume fails.
	if (MoveFileExW(source.c_str(), widen(dir + to).c_str(), flags))
		return {};
	DWORD e = GetLastError();
	if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
		return std::make_error_code(std::errc::file_exists);
	return {static_cast<int>(e), std::system_category()};
}

}  // namespace

std::error_code replace(const folder &dir, const std::string &from, const std::string &to)
{
	return move(dir, from, to, MOVEFILE_REPLACE_EXISTING);
}

std::error_code rename_new(const folder &dir, const std::string &from, const std::string &to)
{
	return move(dir, from, to, 0);
}

std::error_code exchange(const folder &, const std::string &, const std::string &)
{
	return std::make_error_code(std::errc::invalid_argument);
}

void start_writeback(int) {}

std::error_code remove(const folder &dir, const std::string &name, const file_info &)
{
	if (_wunlink(widen(dir + name).c_str()) != 0)
		return last_error();
	return {};
}

// A new file, and a replacement, take the folder's permissions, as any new
// file does.
std::error_code set_new_mode(int, unsigned)
{
	return {};
}

attribute_failure copy_attributes(int, int)
{
	return {};
}

void catch_fatal_signals()
{
	SetConsoleCtrlHandler(remove_leftovers_and_exit, TRUE);
	std::signal(SIGABRT, remove_leftovers_and_abort);
}

void remember(leftover &file)
{
	// Made now so that the handler needs no conversion. The list keeps the address of file itself,
	// which must stay where it is until forget.
	file.path = widen(*file.dir + file.name);
	file.next = leftovers;
	leftovers = &file;
}

void forget(leftover &file)
{
	// Walks the links rather than the nodes, so the head and a later entry are unlinked alike; a
	// file not in the list changes nothing.
	for (leftover **d = &leftovers; *d; d = &(*d)->next)
		if (*d == &file) {
			*d = file.next;
			return;
		}
}

signal_block::signal_block()
{
	// Blocks may nest on one thread; the handler gets the lock once the outermost is gone.
	leftovers_lock.lock();
}

signal_block::~signal_block()
{
	leftovers_lock.unlock();
}

}  // namespace mbtrim::platform

