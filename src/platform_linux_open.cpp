// Linux: opening inputs and outputs as a shell would, and the paths that
// reach a descriptor of the run.

#include "platform_files.hpp"
#include "platform_io.hpp"
#include "platform_signals.hpp"
#include "platform_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/kcmp.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string>

namespace mbtrim::platform {

namespace {

std::error_code read_link(int dir, const std::string &name, std::string &text)
{
	char target[PATH_MAX];  // no link holds more
	ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
	if (n < 0)
		return last_error();
	if (static_cast<std::size_t>(n) == sizeof target)
		return std::make_error_code(std::errc::filename_too_long);
	text.assign(target, static_cast<std::size_t>(n));
	return {};
}

}  // namespace

void open_standard_descriptors()
{
	for (int fd = 0; fd < 3; ++fd)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
			(void)open("/dev/null", O_PATH);  // takes the lowest free number: fd
}

std::string proc_path(int fd)
{
	return "/proc/self/fd/" + std::to_string(fd);
}

namespace {

std::optional<int> number(std::string_view digits)
{
	int n = -1;
	auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
	if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || n < 0)
		return std::nullopt;
	return n;
}

// The task whose descriptors a folder of /proc lists, /proc/PID/fd or
// /proc/PID/task/TID/fd, as the kernel names the folder; 0 for any other.
pid_t descriptor_folder_owner(int dir)
{
	struct statfs fs;
	std::string path;
	if (fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC ||
	    read_link(AT_FDCWD, proc_path(dir), path) || !path.ends_with("/fd"))
		return 0;
	path.resize(path.size() - 3);
	return number(std::string_view(path).substr(path.rfind('/') + 1)).value_or(0);
}

// The descriptor of this process that is the same open file as descriptor
// fd of task, which must then be another process sharing it with us.
std::optional<int> same_open_file(pid_t task, int fd)
{
	std::unique_ptr<DIR, int (*)(DIR *)> mine(opendir("/proc/self/fd"), closedir);
	if (!mine)
		return std::nullopt;
	while (const dirent *e = readdir(mine.get())) {
		std::optional<int> n = number(e->d_name);
		if (n && syscall(SYS_kcmp, getpid(), task, KCMP_FILE, *n, fd) == 0)
			return n;
	}
	return std::nullopt;
}

// Whether name in dir is the link to a descriptor that /proc shows, and
// then which descriptor of this process it is. Another process's
// descriptor that is none of ours cannot be written as it stands.
std::error_code descriptor_link(int dir, const std::string &name, int &fd)
{
	fd = -1;
	std::optional<int> theirs = number(name);
	pid_t task = theirs ? descriptor_folder_owner(dir) : 0;
	if (task == 0)
		return {};
	if (task == getpid() || task == gettid()) {
		fd = *theirs;
		return {};
	}
	std::optional<int> mine = same_open_file(task, *theirs);
	if (!mine)
		return make_error_code(reason::foreign_descriptor);
	fd = *mine;
	return {};
}

}  // namespace

int descriptor_named(const char *path, bool output)
{
	if (std::string_view(path) == "-")
		return output ? 1 : 0;
	location at;
	if (locate(path, at))
		return -1;
	return at.descriptor;
}

int reuse_descriptor(int fd, bool for_writing)
{
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0)
		return -1;
	if ((flags & O_PATH) || (flags & O_ACCMODE) == (for_writing ? O_RDONLY : O_WRONLY)) {
		errno = EBADF;
		return -1;
	}
	return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

int open_input(const char *path)
{
	return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

std::error_code open_folder(const char *path, folder &dir)
{
	dir = unique_fd(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
	return dir ? std::error_code() : last_error();
}

int open_in_folder(const folder &dir, const std::string &name)
{
	return openat(dir.get(), name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

namespace {

// A number that the kernel shows in a file, or 0.
int read_sysctl(const char *path)
{
	unique_fd f(open(path, O_RDONLY | O_CLOEXEC));
	char text[16];
	ssize_t n = f ? read(f.get(), text, sizeof text) : -1;
	std::string_view line(text, n > 0 ? static_cast<std::size_t>(n) : 0);
	return number(line.substr(0, line.find('\n'))).value_or(0);
}

// A shell's > of a file or FIFO that another user owns in a sticky folder
// such as /tmp is refused by the kernel (fs.protected_regular and
// fs.protected_fifos), but only for an open that may create the file; the
// output is opened without, so the same rule is applied here.
std::error_code refused_in_sticky_folder(int dir, int fd)
{
	struct stat d, f;
	if (fstat(dir, &d) != 0 || fstat(fd, &f) != 0)
		return last_error();
	if (!(d.st_mode & S_ISVTX) || f.st_uid == d.st_uid || f.st_uid == geteuid())
		return {};
	int level = S_ISREG(f.st_mode)    ? read_sysctl("/proc/sys/fs/protected_regular")
	            : S_ISFIFO(f.st_mode) ? read_sysctl("/proc/sys/fs/protected_fifos")
	                                  : 0;
	if (level > 0 && ((d.st_mode & S_IWOTH) || (level >= 2 && (d.st_mode & S_IWGRP))))
		return std::make_error_code(std::errc::permission_denied);
	return {};
}

}  // namespace

std::error_code open_output(const char *path, const location &at, unique_fd &fd, bool &missing,
                            bool wait)
{
	struct stat st;
	missing = false;
	if (lstat(path, &st) != 0) {
		missing = errno == ENOENT;
		return missing ? std::error_code() : last_error();
	}
	// Following a link is where the kernel applies fs.protected_symlinks, to
	// stat as to open, and a planted link fails here as it would for >.
	if (S_ISLNK(st.st_mode) && stat(path, &st) != 0) {
		missing = errno == ENOENT;
		return missing ? std::error_code() : last_error();
	}
	// Never O_CREAT: a file that goes before this open is a new output, made
	// only once its cut is whole. It may wait here for a FIFO's reader, as >
	// does, where the caller waits.
	fd = unique_fd(open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK)));
	if (!fd) {
		missing = errno == ENOENT;
		return missing ? std::error_code() : last_error();
	}
	if (!wait && fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
		return last_error();
	return refused_in_sticky_folder(at.dir.get(), fd.get());
}

std::error_code locate(const char *path, location &at)
{
	std::string link = path;
	for (int hops = 0;; ++hops) {
		std::size_t slash = link.rfind('/');
		std::string in = slash == std::string::npos ? "." : link.substr(0, slash + 1);
		at.name = link.substr(slash + 1);
		// A relative part is taken from the folder of the link that holds it.
		at.dir = unique_fd(openat(at.dir ? at.dir.get() : AT_FDCWD, in.c_str(),
		                          O_PATH | O_DIRECTORY | O_CLOEXEC));
		if (!at.dir)
			return last_error();
		if (at.name.empty())
			return std::make_error_code(std::errc::is_a_directory);
		struct stat st;
		if (fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			return errno == ENOENT ? std::error_code() : last_error();
		if (!S_ISLNK(st.st_mode))
			return {};
		if (std::error_code ec = descriptor_link(at.dir.get(), at.name, at.descriptor))
			return ec;
		if (at.descriptor >= 0)
			return {};
		if (hops == 40)
			return std::make_error_code(std::errc::too_many_symbolic_link_levels);
		if (std::error_code ec = read_link(at.dir.get(), at.name, link))
			return ec;
	}
}


}  // namespace mbtrim::platform
