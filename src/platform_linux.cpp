#include "platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/kcmp.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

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

std::string random_suffix()
{
	static constexpr char letters[] =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	unsigned char bytes[6];
	if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
		timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		for (unsigned char &b : bytes)
			b = static_cast<unsigned char>((now.tv_nsec >>= 5) ^ getpid());
	}
	std::string s;
	for (unsigned char b : bytes)
		s += letters[b % (sizeof letters - 1)];
	return s;
}

namespace {

// A file system that keeps no modes (FAT, say) refuses to change one; the
// mode it shows is then what the file has, and enough if it allows as much.
std::error_code set_mode(int fd, mode_t mode)
{
	if (fchmod(fd, mode) == 0)
		return {};
	std::error_code ec = last_error();
	struct stat st;
	if (fstat(fd, &st) == 0 && (st.st_mode & mode & 0777) == (mode & 0777))
		return {};
	return ec;
}

// Errors of a file system that does not take an attribute, or not from us.
bool refused(int error)
{
	return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES ||
	       error == EINVAL || error == ERANGE || error == E2BIG;
}

// Extended attributes, ACLs among them, but never file capabilities: a
// shell's > drops those, as writing a file does.
std::error_code copy_xattrs(int from, int to)
{
	ssize_t len = flistxattr(from, nullptr, 0);
	std::vector<char> names(len > 0 ? static_cast<std::size_t>(len) : 0);
	if (len > 0)
		len = flistxattr(from, names.data(), names.size());
	if (len < 0)
		return refused(errno) ? std::error_code() : last_error();
	std::vector<char> value;
	for (const char *name = names.data(); name < names.data() + len;
	     name += std::strlen(name) + 1) {
		if (std::strcmp(name, "security.capability") == 0)
			continue;
		ssize_t n = fgetxattr(from, name, nullptr, 0);
		if (n >= 0) {
			value.resize(static_cast<std::size_t>(n));
			n = fgetxattr(from, name, value.data(), value.size());
		}
		if (n < 0 && errno != ENODATA && !refused(errno))
			return last_error();
		if (n >= 0 && fsetxattr(to, name, value.data(), static_cast<std::size_t>(n), 0) != 0 &&
		    !refused(errno))
			return last_error();
	}
	return {};
}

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

}  // namespace

std::error_code describe_folder(const folder &dir, file_info &info)
{
	return describe(dir.get(), info);
}

bool names_a_drive(std::string_view)
{
	return false;
}

bool size_says_nothing(int fd)
{
	struct statfs fs;
	if (fstatfs(fd, &fs) != 0)
		return false;
	switch (fs.f_type) {
	case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC:
	case SECURITYFS_MAGIC: case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC:
		return true;
	default:
		return false;
	}
}

std::error_code describe(int fd, file_info &info)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return last_error();
	info = {.regular = S_ISREG(st.st_mode),
	        .directory = S_ISDIR(st.st_mode),
	        .block = S_ISBLK(st.st_mode),
	        .device = static_cast<std::uint64_t>(st.st_dev),
	        .inode = static_cast<std::uint64_t>(st.st_ino),
	        .links = static_cast<std::uint64_t>(st.st_nlink),
	        .size = static_cast<std::uint64_t>(st.st_size)};
	info.sized = info.regular;
	// A disk's size is the kernel's to tell; stat says 0.
	if (info.block && ioctl(fd, BLKGETSIZE64, &info.size) == 0)
		info.sized = true;
	return {};
}

void open_standard_descriptors()
{
	for (int fd = 0; fd < 3; ++fd)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
			(void)open("/dev/null", O_PATH);  // takes the lowest free number: fd
}

namespace {

std::string proc_path(int fd)
{
	return "/proc/self/fd/" + std::to_string(fd);
}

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

std::error_code still_there(const folder &dir, const std::string &name, const file_info &want)
{
	struct stat st;
	if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
		return last_error();
	if (static_cast<std::uint64_t>(st.st_dev) != want.device ||
	    static_cast<std::uint64_t>(st.st_ino) != want.inode)
		return make_error_code(reason::moved);
	return {};
}

int open_unnamed(const folder &dir)
{
	int fd = openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, private_mode);
	// Its name is given through /proc, which a chroot may lack.
	if (fd >= 0 && access(proc_path(fd).c_str(), F_OK) != 0) {
		close(fd);
		fd = -1;
	}
	return fd;
}

std::error_code link_unnamed(int fd, const folder &dir, const std::string &name)
{
	if (linkat(AT_FDCWD, proc_path(fd).c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
		return last_error();
	return {};
}

std::error_code link_named(const folder &dir, const std::string &from, const std::string &to)
{
	if (linkat(dir.get(), from.c_str(), dir.get(), to.c_str(), 0) != 0)
		return last_error();
	return {};
}

int create_exclusive(const folder &dir, const std::string &name)
{
	return openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
	              private_mode);
}

std::error_code replace(const folder &dir, const std::string &from, const std::string &to)
{
	if (renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) != 0)
		return last_error();
	return {};
}

namespace {

std::error_code rename_with(const folder &dir, const std::string &from, const std::string &to,
                            unsigned flags)
{
	if (renameat2(dir.get(), from.c_str(), dir.get(), to.c_str(), flags) == 0)
		return {};
	if (errno == ENOSYS)  // a kernel older than the flags
		errno = EINVAL;
	return last_error();
}

}  // namespace

std::error_code rename_new(const folder &dir, const std::string &from, const std::string &to)
{
	return rename_with(dir, from, to, RENAME_NOREPLACE);
}

std::error_code exchange(const folder &dir, const std::string &a, const std::string &b)
{
	return rename_with(dir, a, b, RENAME_EXCHANGE);
}

std::error_code folder_lock::take(std::vector<const folder *> dirs)
{
	std::vector<std::pair<file_info, const folder *>> order;
	for (const folder *dir : dirs) {
		file_info id;
		if (!describe(dir->get(), id))
			order.emplace_back(id, dir);
	}
	std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
		return std::tie(a.first.device, a.first.inode) < std::tie(b.first.device, b.first.inode);
	});
	constexpr int tries = 3000;  // 30 seconds
	for (std::size_t i = 0; i < order.size(); ++i) {
		if (i > 0 && order[i].first.same_file(order[i - 1].first))
			continue;
		// flock takes no O_PATH descriptor, and a folder we may not read is let be.
		unique_fd f(openat(order[i].second->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		if (!f)
			continue;
		int n = 0;
		while (flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
			if ((errno != EWOULDBLOCK && errno != EINTR) || ++n == tries)
				return errno == EWOULDBLOCK ? make_error_code(reason::busy) : last_error();
			timespec pause{0, 10'000'000};
			nanosleep(&pause, nullptr);
		}
		held_.push_back(std::move(f));
	}
	return {};
}

void start_writeback(int fd)
{
	(void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code remove(const folder &dir, const std::string &name, const file_info &want)
{
	if (std::error_code ec = still_there(dir, name, want))
		return ec;
	if (unlinkat(dir.get(), name.c_str(), 0) != 0)
		return last_error();
	return {};
}

std::error_code set_new_mode(int fd, unsigned made)
{
	mode_t mask = umask(0);
	umask(mask);
	if (std::error_code ec = set_mode(fd, 0666 & ~mask)) {
		// A file system that keeps no modes refuses to set one, and shows a
		// mode of its own rather than the one the file was made with.
		struct stat st;
		bool no_modes = ec == std::errc::function_not_supported ||
		               ec == std::errc::operation_not_permitted ||
		               ec == std::errc::operation_not_supported;
		if (no_modes && fstat(fd, &st) == 0 && (st.st_mode & 07777) != made)
			return {};
		return ec;
	}
	return {};
}

failure copy_attributes(int from, int to)
{
	struct stat old, now;
	if (fstat(from, &old) != 0)
		return {last_error(), "cannot read the old file's attributes"};
	// Only root may give a file away; anyone else may still keep its group.
	if (fchown(to, old.st_uid, old.st_gid) != 0)
		(void)!fchown(to, static_cast<uid_t>(-1), old.st_gid);
	if (std::error_code ec = copy_xattrs(from, to))
		return {ec, "cannot copy its extended attributes"};
	if (fstat(to, &now) != 0)
		return {last_error(), "cannot read the attributes it was given"};
	// A set-id bit is kept only for the owner or group it was set for.
	mode_t mode = old.st_mode & 07777;
	if (now.st_uid != old.st_uid)
		mode &= ~mode_t{S_ISUID};
	if (now.st_gid != old.st_gid)
		mode &= ~mode_t{S_ISGID};
	return {set_mode(to, mode), "cannot give it the old file's mode"};
}

std::error_code truncate(int fd, std::uint64_t size)
{
	if (ftruncate(fd, static_cast<off_t>(size)) != 0)
		return last_error();
	return {};
}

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
	if (S_ISREG(si.st_mode) && kernel_loop(by_sendfile, in, out, size, m))
		return m;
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

}  // namespace mbtrim::platform
