#pragma once

// What differs between Linux and Windows in finding, opening, naming and
// removing files, for the source and the outputs.
// Calls that return an error_code return an empty one on success; those
// returning a descriptor give -1 and leave the reason in errno.

#include "errors.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mbtrim::platform {

// What the run needs to know of an open file.
struct file_info {
	bool regular = false;
	bool directory = false;
	bool block = false;  // a disk or partition, read by offset like a file
	// Whether size tells where the file ends, as it does for a file or a
	// disk, unless size_says_nothing.
	bool sized = false;
	std::uint64_t device = 0, inode = 0, links = 0, size = 0;

	bool same_file(const file_info &o) const { return device == o.device && inode == o.inode; }
};

std::error_code describe(int fd, file_info &info);

// Whether the file system of fd shows sizes that have nothing to do with
// what a read gives: /proc shows 0 for files with content, /sys a page.
bool size_says_nothing(int fd);

#ifdef _WIN32
using folder = std::string;  // its path, with a trailing separator unless empty
inline constexpr std::string_view separators = "\\/";
inline constexpr bool windows = true;
#else
using folder = unique_fd;  // the folder itself, opened for use with the *at calls
inline constexpr std::string_view separators = "/";
inline constexpr bool windows = false;
#endif

std::error_code describe_folder(const folder &dir, file_info &info);

// Whether a folder, as the user wrote it, is a drive alone (D: or D:\\),
// which Windows has and Linux does not.
bool names_a_drive(std::string_view dir);

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes one of them and receives the diagnostics. One that was closed is
// taken by a placeholder that cannot be read or written.
void open_standard_descriptors();

// The descriptor of this process that an operand names, or -1 for a file:
// "-" is standard input or output, as output says. On Linux, any path that
// the kernel resolves to a descriptor link of this process (/dev/stdout,
// /proc/self/fd/N, a link to either), or of another that shares that open
// file with this one, names that descriptor too.
int descriptor_named(const char *path, bool output);

// A duplicate of an open descriptor, for reading or for writing. A
// placeholder for a closed one, or one opened the other way, fails with EBADF.
int reuse_descriptor(int fd, bool for_writing);

// Opens a file for reading.
int open_input(const char *path);

// The files an operand of --info names. Windows leaves wildcards to the
// command: there an operand holding * or ? in its last part names the files
// (not folders) that it matches, in name order, each with the operand's
// folder before it, and none where nothing matches. Elsewhere the shell has
// expanded them, and an operand names itself.
#ifdef _WIN32
std::vector<std::string> files_named(const char *operand);
#else
inline std::vector<std::string> files_named(const char *operand)
{
	return {operand};
}
#endif

// Where a path leads: a descriptor of this process, or a name in a folder,
// which need not exist yet.
struct location {
	int descriptor = -1;
	folder dir;
	std::string name;
};

// Follows path to where it leads, links by hand, each relative one from its
// own folder, and every folder opened by the kernel.
std::error_code locate(const char *path, location &at);

// Opens the folder that path names, as the kernel resolves it, to make files
// in; fails with ENOTDIR where path is no folder.
std::error_code open_folder(const char *path, folder &dir);
// Opens name in dir for reading, following no link, and no FIFO waits: -1
// with errno where it cannot, ENOENT where there is none.
int open_in_folder(const folder &dir, const std::string &name);

// What a folder lists under a name, as the walk of a collection takes it: a
// link is looked through to what it leads to, but a folder reached so is
// told apart, not to be walked (no loops).
enum class entry_kind { file, subfolder, link_to_folder, fifo, device, socket };
struct folder_entry {
	std::string name;
	entry_kind kind = entry_kind::file;
};
// The entries of the folder dir, but . and .., in the byte order of their
// names; what cannot be looked at is a file, whose open will say why.
std::error_code list_folder(const folder &dir, std::vector<folder_entry> &entries);
// Opens the folder under name in dir, not through a link.
std::error_code open_subfolder(const folder &dir, const std::string &name, folder &sub);
// Opens the file under name in dir for reading, through a link too; no
// FIFO or device waits to be opened.
int open_file_in(const folder &dir, const std::string &name);

// Opens an existing output, which path reaches as name in dir, as a shell's
// > would, with the same checks, but without truncating or creating it. A
// missing one, or a link to a missing one, is left for the caller to make
// (missing), once the kernel has allowed following the link as > would.
// Unless wait, a FIFO without a reader fails at once, with ENXIO, rather
// than waiting for one.
std::error_code open_output(const char *path, const location &at, unique_fd &fd, bool &missing,
                            bool wait);

// Fails unless name in dir is still the file described by want.
std::error_code still_there(const folder &dir, const std::string &name, const file_info &want);

// The mode of the files the run makes for itself, until they are whole.
inline constexpr unsigned private_mode = 0600;

// A file in dir that has no name yet, readable and writable, or -1 where the
// file system cannot make one.
int open_unnamed(const folder &dir);

// Gives an unnamed file its name in dir; fails if the name is taken.
std::error_code link_unnamed(int fd, const folder &dir, const std::string &name);

// Gives the file named from a second name, to; fails if to is taken, or
// with EPERM or EOPNOTSUPP where the file system has no hard links.
std::error_code link_named(const folder &dir, const std::string &from, const std::string &to);

// Six letters or digits, for a name no one else is likely to use.
std::string random_suffix();

// Creates name in dir, failing if it exists, readable and writable by its
// owner only.
int create_exclusive(const folder &dir, const std::string &name);

// Renames from over to, or, when it is new, to a name that must still be
// free: that fails with EINVAL where the file system cannot refuse to replace.
std::error_code replace(const folder &dir, const std::string &from, const std::string &to);
std::error_code rename_new(const folder &dir, const std::string &from, const std::string &to);

// Swaps two names at once; EINVAL where the file system cannot.
std::error_code exchange(const folder &dir, const std::string &a, const std::string &b);

// Holds other runs of mbtrim off the names of some folders while a set
// changes them, for a bounded time: where names cannot be exchanged, two
// runs that interleave their renames could leave a mix of both sets. Folders
// are taken in one order, so that two runs never wait for each other; one
// that cannot be opened to be locked is let be. Fails with EWOULDBLOCK when
// another run holds a folder for too long. On Windows it takes nothing.
class folder_lock {
public:
	std::error_code take(std::vector<const folder *> dirs);

private:
	std::vector<unique_fd> held_;
};

// Starts writing a file out to disk without waiting for it. A file renamed
// over another is written out at the rename where the file system guards
// against an empty file after a crash (ext4); an exchange is not.
void start_writeback(int fd);

// Removes name from dir if it is still the file described by want.
std::error_code remove(const folder &dir, const std::string &name, const file_info &want);

// Gives a new file the mode a shell's > would: 0666 less the umask. Where
// the file system keeps no modes (FAT), refusing the change and showing a
// mode other than made, the one the file was made with, the file keeps the
// mode it shows.
std::error_code set_new_mode(int fd, unsigned made);

// Which part of carrying attributes over failed, and why.
struct attribute_failure {
	enum class part { old_file, extended, new_file, mode } where = part::old_file;
	std::error_code error;

	explicit operator bool() const { return static_cast<bool>(error); }
};

// Gives a replacement the owner (where allowed, else the group), the
// extended attributes and the mode of the file it replaces. The mode must
// take; what a file system refuses of the rest is let go.
attribute_failure copy_attributes(int from, int to);

std::error_code truncate(int fd, std::uint64_t size);

}  // namespace mbtrim::platform
