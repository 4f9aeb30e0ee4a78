// Linux: the entries of a folder, for the walk of a collection, each opened
// through the folder that holds it.

#include "platform_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace mbtrim::platform {

namespace {

struct dir_closer {
	void operator()(DIR *d) const { closedir(d); }
};

entry_kind kind_of(mode_t mode)
{
	if (S_ISDIR(mode))
		return entry_kind::subfolder;
	if (S_ISFIFO(mode))
		return entry_kind::fifo;
	if (S_ISSOCK(mode))
		return entry_kind::socket;
	if (S_ISCHR(mode) || S_ISBLK(mode))
		return entry_kind::device;
	return entry_kind::file;
}

// What an entry is, looked through a link; one that cannot be looked at is
// a file, whose open tells why.
entry_kind look_at(int dir, const char *name, unsigned char type)
{
	struct stat st;
	if (type == DT_REG)
		return entry_kind::file;
	if (type == DT_DIR)
		return entry_kind::subfolder;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return entry_kind::file;
	if (!S_ISLNK(st.st_mode))
		return kind_of(st.st_mode);
	if (fstatat(dir, name, &st, 0) != 0)
		return entry_kind::file;
	entry_kind through = kind_of(st.st_mode);
	return through == entry_kind::subfolder ? entry_kind::link_to_folder : through;
}

}  // namespace

std::error_code list_folder(const folder &dir, std::vector<folder_entry> &entries)
{
	int fd = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return last_error();
	std::unique_ptr<DIR, dir_closer> d(fdopendir(fd));
	if (!d) {
		std::error_code ec = last_error();
		close(fd);
		return ec;
	}
	entries.clear();
	errno = 0;
	while (const dirent *e = readdir(d.get())) {
		std::string_view name = e->d_name;
		if (name != "." && name != "..")
			entries.push_back({std::string(name), look_at(dirfd(d.get()), e->d_name, e->d_type)});
		errno = 0;
	}
	if (errno)
		return last_error();
	std::sort(entries.begin(), entries.end(),
	          [](const folder_entry &a, const folder_entry &b) { return a.name < b.name; });
	return {};
}

std::error_code open_subfolder(const folder &dir, const std::string &name, folder &sub)
{
	sub = unique_fd(openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	return sub ? std::error_code() : last_error();
}

// Opened without waiting, and then read as any input is: it must be a file
// still, as it was when listed.
int open_file_in(const folder &dir, const std::string &name)
{
	int fd = openat(dir.get(), name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return -1;
	struct stat st;
	int error = 0;
	if (fstat(fd, &st) != 0)
		error = errno;
	else if (!S_ISREG(st.st_mode))
		error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;  // swapped since it was listed
	else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
		error = errno;
	if (error == 0)
		return fd;
	close(fd);
	errno = error;
	return -1;
}

}  // namespace mbtrim::platform
