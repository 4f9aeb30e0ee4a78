#include "strip.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace mbtrim {

namespace {

// The temporary file that a fatal signal must not leave behind.
std::atomic<const char *> temp_to_remove{nullptr};

extern "C" void remove_temp_and_die(int sig)
{
	if (const char *path = temp_to_remove.load())
		unlink(path);
	signal(sig, SIG_DFL);
	raise(sig);
}

constexpr std::array fatal_signals{SIGINT, SIGTERM, SIGHUP};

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

// Holds the fatal signals off for its lifetime, so that a temporary file is never
// created or renamed without the handler knowing.
class signal_block {
public:
	signal_block()
	{
		sigset_t set;
		sigemptyset(&set);
		for (int sig : fatal_signals)
			sigaddset(&set, sig);
		sigprocmask(SIG_BLOCK, &set, &old_);
	}
	~signal_block() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
	signal_block(const signal_block &) = delete;
	signal_block &operator=(const signal_block &) = delete;

private:
	sigset_t old_;
};

class unique_fd {
public:
	explicit unique_fd(int fd = -1) : fd_(fd) {}
	~unique_fd() { close(); }
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
	unique_fd &operator=(unique_fd &&other) noexcept
	{
		std::swap(fd_, other.fd_);
		return *this;
	}

	int get() const { return fd_; }
	explicit operator bool() const { return fd_ >= 0; }

	// Returns 0 or the errno of a failed close, which may be a late write error.
	int close()
	{
		int fd = std::exchange(fd_, -1);
		if (fd >= 0 && ::close(fd) != 0)
			return errno;
		return 0;
	}

private:
	int fd_;
};

int current_umask()
{
	mode_t mask = umask(0);
	umask(mask);
	return static_cast<int>(mask);
}

// Follows symbolic links so that replacing the output replaces what the link
// points to and the link stays a link. The target need not exist yet.
std::error_code resolve_links(fs::path &path)
{
	for (int hops = 0;; ++hops) {
		std::error_code ec;
		fs::file_status st = fs::symlink_status(path, ec);
		if (st.type() == fs::file_type::not_found)
			return {};
		if (ec)
			return ec;
		if (!fs::is_symlink(st))
			return {};
		if (hops == 40)
			return std::make_error_code(std::errc::too_many_symbolic_link_levels);
		fs::path target = fs::read_symlink(path, ec);
		if (ec)
			return ec;
		path = target.is_absolute() ? target : path.parent_path() / target;
	}
}

// Where the copy goes. A regular or new output is written to a temporary file
// beside it, which replaces it only once complete, so a failed run leaves the
// old output as it was. A device or FIFO is written in place.
class output {
public:
	output() = default;
	output(const output &) = delete;
	output &operator=(const output &) = delete;
	~output() { discard(); }

	// Returns 0 or an errno value.
	int open(const std::string &path)
	{
		fs::path resolved = path;
		if (std::error_code ec = resolve_links(resolved))
			return ec.value();
		target_ = resolved.string();

		struct stat st;
		if (stat(target_.c_str(), &st) != 0)
			return errno == ENOENT ? create_temp(nullptr) : errno;
		if (S_ISDIR(st.st_mode))
			return EISDIR;
		if (!S_ISREG(st.st_mode))
			return open_in_place();
		// Replacing by rename needs only the folder's permission; a file the
		// user cannot write to stays protected all the same.
		if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
			return errno;
		return create_temp(&st);
	}

	int fd() const { return fd_.get(); }

	// Makes the copy final. Returns 0 or an errno value.
	int commit()
	{
		if (temp_.empty())
			return fd_.close();
		if (replacing_ && fsync(fd_.get()) != 0)
			return errno;
		if (int e = fd_.close())
			return e;
		signal_block held;
		if (rename(temp_.c_str(), target_.c_str()) != 0)
			return errno;
		temp_to_remove = nullptr;
		temp_.clear();
		return 0;
	}

private:
	int open_in_place()
	{
		fd_ = unique_fd(::open(target_.c_str(), O_WRONLY | O_CLOEXEC));
		return fd_ ? 0 : errno;
	}

	// Creates the temporary file with the old output's permissions and owner,
	// or those of a new file when old is null.
	int create_temp(const struct stat *old)
	{
		fs::path dir = fs::path(target_).parent_path();
		std::string name = ((dir.empty() ? fs::path(".") : dir) / ".mbtrim-XXXXXX").string();
		{
			signal_block held;
			fd_ = unique_fd(mkostemp(name.data(), O_CLOEXEC));
			if (!fd_)
				return errno;
			temp_ = std::move(name);
			temp_to_remove = temp_.c_str();
		}
		replacing_ = old != nullptr;
		int mode = 0666 & ~current_umask();
		if (old) {
			// Only root may give a file away; anyone else keeps their own.
			(void)!fchown(fd_.get(), old->st_uid, old->st_gid);
			mode = old->st_mode & 07777;
		}
		// Best effort: FAT memory cards, say, refuse any mode but the mount's.
		(void)fchmod(fd_.get(), static_cast<mode_t>(mode));
		return 0;
	}

	void discard()
	{
		if (temp_.empty())
			return;
		signal_block held;
		temp_to_remove = nullptr;
		unlink(temp_.c_str());
		temp_.clear();
	}

	unique_fd fd_;
	std::string target_;
	std::string temp_;  // empty when writing in place or once committed
	bool replacing_ = false;
};

// Returns 0 or an errno value. A pipe or device may take fewer bytes than asked.
int write_all(int fd, const unsigned char *buf, std::size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return errno;
		if (n == 0)
			return EIO;
		buf += n;
		len -= static_cast<std::size_t>(n);
	}
	return 0;
}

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

// Between two regular files the kernel copies without a detour through user
// space, and shares extents where the file system can. It advances both file
// positions and takes what it copied off size, so the buffered loop carries on
// where it stopped: a 0 here is not the end of the input, since /proc and some
// network file systems report no data for files that have it.
copy_result kernel_copy(int in, int out, std::uint64_t &size)
{
	constexpr std::uint64_t most = 1 << 30;
	if (!regular(in) || !regular(out))
		return {fault::none, 0};
	bool copied = false;
	while (size > 0) {
		ssize_t n = copy_file_range(in, nullptr, out, nullptr, size < most ? size : most, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && !copied && unsupported(errno))
			break;
		if (n < 0)
			return {output_error(errno) ? fault::write : fault::read, errno};
		if (n == 0)
			break;
		copied = true;
		size -= static_cast<std::uint64_t>(n);
	}
	return {fault::none, 0};
}

void complain(std::string_view what, int error)
{
	std::fprintf(stderr, "mbtrim: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
	             std::strerror(error));
}

void usage()
{
	std::fputs("mbtrim.exe <inputrom> <outputrom> <size>\n", stdout);
}

int open_failure(std::string_view path, int error)
{
	complain(path, error);
	std::fputs("error while opening filestreams", stdout);
	return 1;
}

int failure(std::string_view path, int error)
{
	complain(path, error);
	return 1;
}

}  // namespace

std::optional<std::uint64_t> parse_megabits(std::string_view arg)
{
	const char *end = arg.data() + arg.size();
	std::uint64_t n = 0;
	auto [stop, ec] = std::from_chars(arg.data(), end, n);
	if (arg.empty() || ec != std::errc{} || stop != end || n > UINT64_MAX / megabit)
		return std::nullopt;
	return n;
}

copy_result copy_prefix(int in, int out, std::uint64_t size)
{
	if (copy_result r = kernel_copy(in, out, size); r.where != fault::none)
		return r;
	std::array<unsigned char, block> bank;
	// Count what arrives rather than trusting positions or sizes: pipes and
	// devices have neither, and a short read is not the end of a pipe.
	while (size > 0) {
		ssize_t got = read(in, bank.data(), size < block ? size : block);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return {fault::read, errno};
		if (got == 0)
			break;
		if (int e = write_all(out, bank.data(), static_cast<std::size_t>(got)))
			return {fault::write, e};
		size -= static_cast<std::uint64_t>(got);
	}
	return {fault::none, 0};
}

int run(int argc, char **argv)
{
	if (argc < 4) {
		usage();
		return 2;
	}
	std::optional<std::uint64_t> megabits = parse_megabits(argv[3]);
	if (!megabits) {
		std::fprintf(stderr, "mbtrim: %s: invalid size, want megabits in decimal digits\n",
		             argv[3]);
		usage();
		return 2;
	}
	std::uint64_t size = *megabits * megabit;

	catch_fatal_signals();
	unique_fd ein(open(argv[1], O_RDONLY | O_CLOEXEC));
	if (!ein)
		return open_failure(argv[1], errno);
	output tmp;
	if (int e = tmp.open(argv[2]))
		return open_failure(argv[2], e);

	copy_result r = copy_prefix(ein.get(), tmp.fd(), size);
	if (r.where == fault::read)
		return failure(argv[1], r.error);
	if (r.where == fault::write)
		return failure(argv[2], r.error);
	ein.close();  // nothing may be renamed over a file that is still open
	if (int e = tmp.commit())
		return failure(argv[2], e);
	return 0;
}

}  // namespace mbtrim
