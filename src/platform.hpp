#pragma once

// What differs between POSIX systems and Windows. Every call returns an empty
// error_code on success; those returning a descriptor give -1 and set errno.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "strip.hpp"

namespace mbtrim::platform {

inline std::error_code last_error()
{
	return {errno, std::generic_category()};
}

int open_input(const char *path);
int open_in_place(const char *path);

// Creates and opens a new file from a template ending in XXXXXX, as mkstemp does.
int make_temp(std::string &tmpl);

// Fails for an existing file that the user may not write to.
std::error_code check_writable(const char *path);

// Gives a temporary file the mode and owner of the file it will replace, or
// those of a new file when old is null. Best effort: FAT memory cards, say,
// refuse any mode but the mount's.
void copy_attributes(int fd, const struct stat *old);

std::error_code sync(int fd);

// Copies what the kernel can of the first size bytes from in to out, taking
// what it copied off size; the caller copies the rest.
copy_result kernel_copy(int in, int out, std::uint64_t &size);

// A fatal signal (or Ctrl-C, or a closed console) removes the remembered
// temporary file before the process dies of it.
void catch_fatal_signals();
void remember_temp(const char *path, int fd);  // a null path forgets it

// Holds the handler off while a temporary file comes or goes, so that it never
// sees one half made.
class signal_block {
public:
	signal_block();
	~signal_block();
	signal_block(const signal_block &) = delete;
	signal_block &operator=(const signal_block &) = delete;
};

}  // namespace mbtrim::platform
