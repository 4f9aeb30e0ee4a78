#include "platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace mbtrim::platform {

namespace {

// The temporary file that a fatal signal must not leave behind.
std::atomic<const char *> temp_to_remove{nullptr};

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temp_and_die(int sig)
{
	if (const char *path = temp_to_remove.load())
		unlink(path);
	signal(sig, SIG_DFL);
	raise(sig);
}

// What a signal_block puts back, so that signals the caller had blocked stay so.
sigset_t mask_before_block;

mode_t current_umask()
{
	mode_t mask = umask(0);
	umask(mask);
	return mask;
}

#ifdef __linux__
bool regular(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Errors that mean the kernel cannot copy between these two files at all.
bool unsupported(int error)
{
	switch (error) {
	case ENOSYS: case EXDEV: case EINVAL: case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
	case ENOTSUP:
#endif
	case EPERM: case EBADF: case ETXTBSY: case EACCES: case ENOENT: case EFBIG:
		return true;
	default:
		return false;
	}
}

// Errors that belong to the output rather than the input.
bool output_error(int error)
{
	return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}
#endif

}  // namespace

int open_input(const char *path)
{
	return open(path, O_RDONLY | O_CLOEXEC);
}

int open_in_place(const char *path)
{
	return open(path, O_WRONLY | O_CLOEXEC);
}

int make_temp(std::string &tmpl)
{
	return mkostemp(tmpl.data(), O_CLOEXEC);
}

std::error_code check_writable(const char *path)
{
	if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
		return last_error();
	return {};
}

void copy_attributes(int fd, const struct stat *old)
{
	mode_t mode = 0666 & ~current_umask();
	if (old) {
		// Only root may give a file away; anyone else keeps their own.
		(void)!fchown(fd, old->st_uid, old->st_gid);
		mode = old->st_mode & 07777;
	}
	(void)fchmod(fd, mode);
}

std::error_code sync(int fd)
{
	if (fsync(fd) != 0)
		return last_error();
	return {};
}

// Between two regular files the kernel copies without a detour through user
// space, and shares extents where the file system can. It advances both file
// positions, so the caller's loop carries on where it stopped. A 0 here is not
// the end of the input: /proc and some network file systems report no data for
// files that have it.
copy_result kernel_copy([[maybe_unused]] int in, [[maybe_unused]] int out,
                        [[maybe_unused]] std::uint64_t &size)
{
#ifdef __linux__
	constexpr std::uint64_t most = 1 << 30;
	if (!regular(in) || !regular(out))
		return {fault::none, {}};
	bool copied = false;
	while (size > 0) {
		ssize_t n = copy_file_range(in, nullptr, out, nullptr, size < most ? size : most, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && !copied && unsupported(errno))
			break;
		if (n < 0)
			return {output_error(errno) ? fault::write : fault::read, last_error()};
		if (n == 0)
			break;
		copied = true;
		size -= static_cast<std::uint64_t>(n);
	}
#endif
	return {fault::none, {}};
}

void catch_fatal_signals()
{
	for (int sig : fatal_signals) {
		struct sigaction old {};
		sigaction(sig, nullptr, &old);
		if (old.sa_handler == SIG_IGN)  // nohup and friends keep their way
			continue;
		struct sigaction sa {};
		sa.sa_handler = remove_temp_and_die;
		sigemptyset(&sa.sa_mask);
		sigaction(sig, &sa, nullptr);
	}
}

void remember_temp(const char *path, int)
{
	temp_to_remove = path;
}

signal_block::signal_block()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig : fatal_signals)
		sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, &mask_before_block);
}

signal_block::~signal_block()
{
	sigprocmask(SIG_SETMASK, &mask_before_block, nullptr);
}

}  // namespace mbtrim::platform
