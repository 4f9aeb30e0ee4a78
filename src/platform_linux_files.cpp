// Linux: what a file is, and the mode, owner and attributes a replacement
// carries over.

#include "platform_files.hpp"
#include "platform_io.hpp"
#include "platform_signals.hpp"
#include "platform_linux.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace mbtrim::platform {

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

attribute_failure copy_attributes(int from, int to)
{
	using part = attribute_failure::part;
	struct stat old, now;
	if (fstat(from, &old) != 0)
		return {part::old_file, last_error()};
	// Only root may give a file away; anyone else may still keep its group.
	if (fchown(to, old.st_uid, old.st_gid) != 0)
		(void)!fchown(to, static_cast<uid_t>(-1), old.st_gid);
	if (std::error_code ec = copy_xattrs(from, to))
		return {part::extended, ec};
	if (fstat(to, &now) != 0)
		return {part::new_file, last_error()};
	// A set-id bit is kept only for the owner or group it was set for.
	mode_t mode = old.st_mode & 07777;
	if (now.st_uid != old.st_uid)
		mode &= ~mode_t{S_ISUID};
	if (now.st_gid != old.st_gid)
		mode &= ~mode_t{S_ISGID};
	return {part::mode, set_mode(to, mode)};
}

std::error_code truncate(int fd, std::uint64_t size)
{
	if (ftruncate(fd, static_cast<off_t>(size)) != 0)
		return last_error();
	return {};
}


}  // namespace mbtrim::platform
