#pragma once

// What differs between Linux and Windows. Calls that return an error_code
// return an empty one on success; those returning a descriptor give -1 and
// leave the reason in errno.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <signal.h>
#endif

#include "strip.hpp"

namespace mbtrim {

inline std::error_code last_error()
{
	return {errno, std::generic_category()};
}

// Owns a file descriptor.
class unique_fd {
public:
	explicit unique_fd(int fd = -1) : fd_(fd) {}
	~unique_fd() { close(); }
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
	unique_fd(unique_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
	unique_fd &operator=(unique_fd &&other) noexcept
	{
		std::swap(fd_, other.fd_);
		return *this;
	}

	int get() const { return fd_; }
	explicit operator bool() const { return fd_ >= 0; }

	// A failed close may be the first news of a failed write.
	std::error_code close();

private:
	int fd_;
};

}  // namespace mbtrim

namespace mbtrim::platform {

// What the output needs to know of an open file.
struct file_info {
	bool regular = false;
	std::uint64_t device = 0, inode = 0, links = 0, size = 0;

	bool same_file(const file_info &o) const { return device == o.device && inode == o.inode; }
};

std::error_code describe(int fd, file_info &info);

#ifdef _WIN32
using folder = std::string;  // its path, with a trailing separator unless empty
#else
using folder = unique_fd;  // the folder itself, opened for use with the *at calls
#endif

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes one of them and receives the diagnostics.
void open_standard_descriptors();

// The descriptor that a path such as "-", /dev/stdout or /dev/fd/3 names, or -1.
// dflt is what "-" stands for.
int descriptor_named(std::string_view path, int dflt);

// A duplicate of an open descriptor, usable for reading or for writing.
int reuse_descriptor(int fd, bool for_writing);

int open_input(const char *path);

// Opens the output as a shell's > would, with the same checks, but without
// truncating it. created tells whether the file was made here; if so, signals
// are held off by hold until the caller has remembered it.
struct signal_block;
std::error_code open_output(const char *path, unique_fd &fd, bool &created,
                            std::optional<signal_block> &hold);

// Finds the folder and the name there of the file that path reaches, which
// must be the one described by want.
std::error_code locate(const char *path, const file_info &want, folder &dir, std::string &name);

// Fails unless name in dir is still the file described by want.
std::error_code still_there(const folder &dir, const std::string &name, const file_info &want);

// Creates a new file named .mbtrim-XXXXXX in dir, readable and writable.
int make_temp(const folder &dir, std::string &name);
std::error_code replace(const folder &dir, const std::string &from, const std::string &to);
std::error_code remove(const folder &dir, const std::string &name);

// Gives a replacement the owner, group, extended attributes and mode of the
// file it replaces, as far as the system allows. Best effort: FAT memory
// cards, say, refuse any mode but the mount's.
void copy_attributes(int from, int to);

std::error_code truncate(int fd, std::uint64_t size);

// Reads from a given offset, leaving the file position where it was.
long long read_at(int fd, unsigned char *buf, std::size_t len, std::uint64_t at);
long long position(int fd);  // -1 where there is none, as in a pipe

// Copies what the kernel can of the first size bytes from in to out, taking
// what it copied off size; the caller copies the rest.
copy_result kernel_copy(int in, int out, std::uint64_t &size);

// Writes text, as the user will read it, to a standard stream.
void print(std::FILE *to, std::string_view text);

// A signal that would end the process (on Windows, Ctrl-C or a closed console)
// first removes the remembered file. Both are called with signals held off.
void catch_fatal_signals();
void remember(const folder &dir, const std::string &name, int fd);
void forget();

// Holds the handler off while a file comes or goes, so that it never sees one
// half made.
struct signal_block {
	signal_block();
	~signal_block();
	signal_block(const signal_block &) = delete;
	signal_block &operator=(const signal_block &) = delete;
#ifndef _WIN32
	sigset_t before;  // put back as it was, so that what the caller blocked stays so
#endif
};

}  // namespace mbtrim::platform
