#include "platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace mbtrim::platform {

namespace {

// The console runs its control handler on a thread of its own, so the lock
// stands in for blocked signals.
std::mutex temp_lock;
const char *temp_path = nullptr;
int temp_fd = -1;

BOOL WINAPI remove_temp_and_exit(DWORD)
{
	temp_lock.lock();  // held to the end: the process exits here
	// Windows deletes no file that is still open.
	if (temp_path) {
		_close(temp_fd);
		_unlink(temp_path);
	}
	ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

int open_input(const char *path)
{
	return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_in_place(const char *path)
{
	return _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

int make_temp(std::string &tmpl)
{
	return mkstemp(tmpl.data());  // binary mode, like every file here
}

std::error_code check_writable(const char *path)
{
	if (_access(path, 2) != 0)
		return last_error();
	return {};
}

// The new file takes the folder's permissions, as any new file does.
void copy_attributes(int, const struct stat *) {}

std::error_code sync(int fd)
{
	if (_commit(fd) != 0)
		return last_error();
	return {};
}

copy_result kernel_copy(int, int, std::uint64_t &)
{
	return {fault::none, {}};
}

void catch_fatal_signals()
{
	SetConsoleCtrlHandler(remove_temp_and_exit, TRUE);
}

void remember_temp(const char *path, int fd)
{
	temp_path = path;
	temp_fd = fd;
}

signal_block::signal_block()
{
	temp_lock.lock();
}

signal_block::~signal_block()
{
	temp_lock.unlock();
}

}  // namespace mbtrim::platform
