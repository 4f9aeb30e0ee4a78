// Linux: the names a run gives its files, takes back and removes, each
// checked by inode, and the lock on a folder while a set is named.

#include "platform_files.hpp"
#include "platform_io.hpp"
#include "platform_signals.hpp"
#include "platform_linux.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

namespace mbtrim::platform {

std::string random_suffix()
{
	static constexpr char letters[] =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	unsigned char bytes[6];
	// GRND_NONBLOCK makes this fail rather than wait while the kernel's pool is not ready early in
	// boot. Clock and process id then stand in, each byte taking the clock shifted five bits
	// further.
	if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
		timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		for (unsigned char &b : bytes)
			b = static_cast<unsigned char>((now.tv_nsec >>= 5) ^ getpid());
	}
	std::string s;
	// The array holds 62 letters and a closing NUL, so the modulus is 62: byte 255 gives index 7,
	// an H.
	for (unsigned char b : bytes)
		s += letters[b % (sizeof letters - 1)];
	return s;
}

std::error_code still_there(const folder &dir, const std::string &name, const file_info &want)
{
	struct stat st;
	// A symbolic link now at the name is looked at itself, so it counts as moved even when it
	// leads to the wanted file.
	if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
		return last_error();
	if (static_cast<std::uint64_t>(st.st_dev) != want.device ||
	    static_cast<std::uint64_t>(st.st_ino) != want.inode)
		return make_error_code(reason::moved);
	return {};
}

int open_unnamed(const folder &dir)
{
	// O_TMPFILE goes without O_EXCL, which would forbid link_unnamed to name the file later.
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
	// AT_SYMLINK_FOLLOW leads through the /proc link to the open file; without it the link itself
	// would be the source. A taken name fails with EEXIST and is not replaced.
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
	// The new file takes the name in one step. If both names already lead to the same inode,
	// rename succeeds and leaves both in place.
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
	// A file system that lacks the flag reports EINVAL, so callers see one error for both cases.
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

// Locks are taken in order of device and inode, so two runs with overlapping folders cannot each
// hold what the other waits for. Inodes 20 and 5 on one device are locked as 5, then 20, whatever
// order the caller gave.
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
		// A second open of the same folder would conflict with our own lock and wait until the
		// tries ran out.
		if (i > 0 && order[i].first.same_file(order[i - 1].first))
			continue;
		// flock takes no O_PATH descriptor, and a folder we may not read is let be.
		unique_fd f(openat(order[i].second->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		if (!f)
			continue;
		// The count starts anew for each folder, so the wait may reach 30 seconds for each.
		int n = 0;
		while (flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
			if ((errno != EWOULDBLOCK && errno != EINTR) || ++n == tries)
				return errno == EWOULDBLOCK ? make_error_code(reason::busy) : last_error();
			timespec pause{0, 10'000'000};
			nanosleep(&pause, nullptr);
		}
		// Closing the descriptor would release the lock.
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


}  // namespace mbtrim::platform
