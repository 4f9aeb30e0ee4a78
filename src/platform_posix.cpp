#include "platform.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#include <sys/xattr.h>
#endif

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mbtrim::platform {

namespace {

// The file that a fatal signal must not leave behind, and which file it is:
// another may have taken its name since.
std::atomic<int> doomed_dir{-1};
std::atomic<const char *> doomed_name{nullptr};
std::atomic<std::uint64_t> doomed_device{0}, doomed_inode{0};

extern "C" void remove_and_die(int sig)
{
	const char *name = doomed_name.load();
	struct stat st;
	if (name && fstatat(doomed_dir.load(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    st.st_dev == doomed_device.load() && st.st_ino == doomed_inode.load())
		unlinkat(doomed_dir.load(), name, 0);
	signal(sig, SIG_DFL);
	raise(sig);  // delivered once the handler returns, and fatal now
}

// The signals whose default is to end the process. A fault of the program
// itself (SIGSEGV and the like) comes back once the handler returns, and
// then ends it as it would have.
constexpr int fatal_signals[] = {
	SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
	SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef __linux__
	SIGSTKFLT, SIGIO, SIGPWR,
#endif
};

// Called with signals blocked, so that an ignored one is put back before it
// can arrive.
void catch_signal(int sig)
{
	struct sigaction sa {}, old {};
	sa.sa_handler = remove_and_die;
	sigfillset(&sa.sa_mask);
	if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
		sigaction(sig, &old, nullptr);  // nohup and friends keep their way
}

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

#ifdef __linux__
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
bool kernel_loop(kernel_call call, int in, int out, std::uint64_t size, moved &m)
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
#endif

}  // namespace

std::error_code describe(int fd, file_info &info)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return last_error();
	info = {S_ISREG(st.st_mode), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
	        static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_nlink),
	        static_cast<std::uint64_t>(st.st_size)};
	return {};
}

void open_standard_descriptors()
{
	for (int fd = 0; fd < 3; ++fd)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
			(void)open("/dev/null", O_PATH);  // takes the lowest free number: fd
}

int descriptor_named(std::string_view path, bool output)
{
	if (path == "-")
		return output ? 1 : 0;
	constexpr std::string_view streams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
	for (int fd = 0; fd < 3; ++fd)
		if (path == streams[fd])
			return fd;
	for (std::string_view dir : {"/dev/fd/", "/proc/self/fd/"}) {
		if (!path.starts_with(dir))
			continue;
		std::string_view digits = path.substr(dir.size());
		int fd = -1;
		auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
		if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size())
			return fd;
	}
	return -1;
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

std::error_code open_output(const char *path, unique_fd &fd, bool &missing)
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
	// Without O_TRUNC, but with O_CREAT all the same: the kernel then applies
	// the checks it applies to a shell's >, protected_regular among them. It
	// may wait here for a FIFO's reader, as > does.
	fd = unique_fd(open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
	return fd ? std::error_code() : last_error();
}

std::error_code locate(const char *path, folder &dir, std::string &name)
{
	std::string link = path;
	for (int hops = 0;; ++hops) {
		std::size_t slash = link.rfind('/');
		std::string in = slash == std::string::npos ? "." : link.substr(0, slash + 1);
		name = link.substr(slash + 1);
		// A relative part is taken from the folder of the link that holds it.
		dir = unique_fd(openat(dir ? dir.get() : AT_FDCWD, in.c_str(),
		                       O_PATH | O_DIRECTORY | O_CLOEXEC));
		if (!dir)
			return last_error();
		if (name.empty())
			return std::make_error_code(std::errc::is_a_directory);
		struct stat st;
		if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			return errno == ENOENT ? std::error_code() : last_error();
		if (!S_ISLNK(st.st_mode))
			return {};
		if (hops == 40)
			return std::make_error_code(std::errc::too_many_symbolic_link_levels);
		if (std::error_code ec = read_link(dir.get(), name, link))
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

namespace {

std::string proc_path(int fd)
{
	return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

int open_unnamed([[maybe_unused]] const folder &dir)
{
#ifdef O_TMPFILE
	int fd = openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	// Its name is given through /proc, which a chroot may lack.
	if (fd >= 0 && access(proc_path(fd).c_str(), F_OK) != 0) {
		close(fd);
		fd = -1;
	}
	return fd;
#else
	errno = EOPNOTSUPP;
	return -1;
#endif
}

std::error_code link_unnamed(int fd, const folder &dir, const std::string &name)
{
	if (linkat(AT_FDCWD, proc_path(fd).c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
		return last_error();
	return {};
}

int create_exclusive(const folder &dir, const std::string &name)
{
	return openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
}

std::error_code replace(const folder &dir, const std::string &from, const std::string &to)
{
	if (renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) != 0)
		return last_error();
	return {};
}

std::error_code rename_new(const folder &dir, const std::string &from, const std::string &to)
{
	if (renameat2(dir.get(), from.c_str(), dir.get(), to.c_str(), RENAME_NOREPLACE) == 0)
		return {};
	if (errno != EINVAL && errno != ENOSYS)
		return last_error();
	// A file system that cannot refuse to replace: look first, then rename.
	struct stat st;
	if (fstatat(dir.get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
		return std::make_error_code(std::errc::file_exists);
	if (errno != ENOENT)
		return last_error();
	return replace(dir, from, to);
}

std::error_code remove(const folder &dir, const std::string &name, const file_info &want)
{
	if (std::error_code ec = still_there(dir, name, want))
		return ec;
	if (unlinkat(dir.get(), name.c_str(), 0) != 0)
		return last_error();
	return {};
}

std::error_code set_new_mode(int fd)
{
	mode_t mask = umask(0);
	umask(mask);
	return set_mode(fd, 0666 & ~mask);
}

std::error_code copy_attributes(int from, int to)
{
	struct stat old, now;
	if (fstat(from, &old) != 0)
		return last_error();
	// Only root may give a file away; anyone else may still keep its group.
	if (fchown(to, old.st_uid, old.st_gid) != 0)
		(void)!fchown(to, static_cast<uid_t>(-1), old.st_gid);
#ifdef __linux__
	if (std::error_code ec = copy_xattrs(from, to))
		return ec;
#endif
	if (fstat(to, &now) != 0)
		return last_error();
	// A set-id bit is kept only for the owner or group it was set for.
	mode_t mode = old.st_mode & 07777;
	if (now.st_uid != old.st_uid)
		mode &= ~S_ISUID;
	if (now.st_gid != old.st_gid)
		mode &= ~S_ISGID;
	return set_mode(to, mode);
}

std::error_code truncate(int fd, std::uint64_t size)
{
	if (ftruncate(fd, static_cast<off_t>(size)) != 0)
		return last_error();
	return {};
}

long long read_at(int fd, unsigned char *buf, std::size_t len, std::uint64_t at)
{
	return pread(fd, buf, len, static_cast<off_t>(at));
}

long long position(int fd)
{
	return lseek(fd, 0, SEEK_CUR);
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
#ifdef O_TMPFILE
	int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
		return fd;
#endif
	std::string name = where + "/.mbtrim-XXXXXX";
	int named = mkostemp(name.data(), O_CLOEXEC);
	if (named >= 0)
		unlink(name.c_str());  // just made, and by this run alone
	return named;
}

// Between two regular files the kernel copies without a detour through user
// space, and shares extents where the file system can; between file systems,
// sendfile from a regular input still spares a copy. Both advance the file
// positions, so the caller's loop carries on where they stopped.
moved kernel_copy([[maybe_unused]] int in, [[maybe_unused]] int out,
                  [[maybe_unused]] std::uint64_t size)
{
	moved m;
#ifdef __linux__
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
#endif
	return m;
}

std::error_code print(std::FILE *to, std::string_view text)
{
	return write_text(to, text);
}

void catch_fatal_signals()
{
	for (int sig : fatal_signals)
		catch_signal(sig);
#ifdef SIGRTMIN
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
		catch_signal(sig);
#endif
}

void remember(const folder &dir, const std::string &name, const file_info &info, int)
{
	doomed_dir = dir.get();
	doomed_device = info.device;
	doomed_inode = info.inode;
	doomed_name = name.c_str();
}

void forget()
{
	doomed_name = nullptr;
}

signal_block::signal_block()
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &before_);
}

signal_block::~signal_block()
{
	sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace mbtrim::platform
