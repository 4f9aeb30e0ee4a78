#include "strip.hpp"
#include "platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace mbtrim {

namespace {

using platform::last_error;
using platform::signal_block;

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

	// A failed close may be the first news of a failed write.
	std::error_code close()
	{
		int fd = std::exchange(fd_, -1);
		if (fd >= 0 && ::close(fd) != 0)
			return last_error();
		return {};
	}

private:
	int fd_;
};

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

	std::error_code open(const std::string &path)
	{
		fs::path resolved = path;
		if (std::error_code ec = resolve_links(resolved))
			return ec;
		target_ = resolved.string();

		struct stat st;
		if (stat(target_.c_str(), &st) != 0)
			return errno == ENOENT ? create_temp(nullptr) : last_error();
		if (S_ISDIR(st.st_mode))
			return std::make_error_code(std::errc::is_a_directory);
		if (!S_ISREG(st.st_mode))
			return open_in_place();
		// Replacing by rename needs only the folder's permission; a file the
		// user may not write to stays protected all the same.
		if (std::error_code ec = platform::check_writable(target_.c_str()))
			return ec;
		return create_temp(&st);
	}

	int fd() const { return fd_.get(); }

	// Makes the copy final. A replaced file's new content is on disk before
	// the rename, so that a crash leaves the old file or the new, never an
	// empty one.
	std::error_code commit()
	{
		if (temp_.empty())
			return fd_.close();
		if (replacing_)
			if (std::error_code ec = platform::sync(fd_.get()))
				return ec;
		if (std::error_code ec = fd_.close())
			return ec;
		signal_block held;
		std::error_code ec;
		fs::rename(temp_, target_, ec);
		if (ec)
			return ec;
		platform::remember_temp(nullptr, -1);
		temp_.clear();
		return {};
	}

private:
	std::error_code open_in_place()
	{
		fd_ = unique_fd(platform::open_in_place(target_.c_str()));
		return fd_ ? std::error_code() : last_error();
	}

	std::error_code create_temp(const struct stat *old)
	{
		fs::path dir = fs::path(target_).parent_path();
		std::string name = ((dir.empty() ? fs::path(".") : dir) / ".mbtrim-XXXXXX").string();
		{
			signal_block held;
			fd_ = unique_fd(platform::make_temp(name));
			if (!fd_)
				return last_error();
			temp_ = std::move(name);
			platform::remember_temp(temp_.c_str(), fd_.get());
		}
		replacing_ = old != nullptr;
		platform::copy_attributes(fd_.get(), old);
		return {};
	}

	void discard()
	{
		if (temp_.empty())
			return;
		signal_block held;
		platform::remember_temp(nullptr, -1);
		fd_.close();
		std::remove(temp_.c_str());
		temp_.clear();
	}

	unique_fd fd_;
	std::string target_;
	std::string temp_;  // empty when writing in place or once committed
	bool replacing_ = false;
};

// A pipe or device may take fewer bytes than asked.
std::error_code write_all(int fd, const unsigned char *buf, std::size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return last_error();
		if (n == 0)
			return std::make_error_code(std::errc::io_error);
		buf += n;
		len -= static_cast<std::size_t>(n);
	}
	return {};
}

void usage()
{
	std::fputs("mbtrim.exe <inputrom> <outputrom> <size>\n", stdout);
}

int failure(const char *path, const std::error_code &ec)
{
	std::fprintf(stderr, "mbtrim: %s: %s\n", path, ec.message().c_str());
	return 1;
}

int open_failure(const char *path, const std::error_code &ec)
{
	failure(path, ec);
	std::fputs("error while opening filestreams", stdout);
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
	if (copy_result r = platform::kernel_copy(in, out, size); r.where != fault::none)
		return r;
	std::array<unsigned char, block> bank;
	// Count what arrives rather than trusting positions or sizes: pipes and
	// devices have neither, and a short read is not the end of a pipe.
	while (size > 0) {
		ssize_t got = read(in, bank.data(), size < block ? size : block);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return {fault::read, last_error()};
		if (got == 0)
			break;
		if (std::error_code ec = write_all(out, bank.data(), static_cast<std::size_t>(got)))
			return {fault::write, ec};
		size -= static_cast<std::uint64_t>(got);
	}
	return {fault::none, {}};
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

	platform::catch_fatal_signals();
	unique_fd ein(platform::open_input(argv[1]));
	if (!ein)
		return open_failure(argv[1], last_error());
	output tmp;
	if (std::error_code ec = tmp.open(argv[2]))
		return open_failure(argv[2], ec);

	copy_result r = copy_prefix(ein.get(), tmp.fd(), size);
	if (r.where == fault::read)
		return failure(argv[1], r.error);
	if (r.where == fault::write)
		return failure(argv[2], r.error);
	ein.close();  // Windows renames nothing over a file that is still open
	if (std::error_code ec = tmp.commit())
		return failure(argv[2], ec);
	return 0;
}

}  // namespace mbtrim
