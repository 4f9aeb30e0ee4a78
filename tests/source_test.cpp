// The input where it must be read again: a pipe, a stream or a record
// file's image is kept in a temporary file, which leaves its file system room
// and is gone after the run, and which names its folder when it cannot be
// made.

#include "harness.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;
const std::size_t M = megabit;

// What a pipe is kept in: never more than leaves a tenth of its file system
// free, and nothing of it once the run is over; where it cannot be made at
// all, the message says where.
TEST(Spool, StopsBeforeItsFileSystemIsFullAndLeavesNothing)
{
	sandbox box;
	std::string tmp = small_tmpfs(box);
	if (tmp.empty())
		GTEST_SKIP() << "needs root, to mount a small tmpfs";
	launch how{.env = {"TMPDIR=" + tmp}};
	outcome info = box.run({"-i", "/dev/zero"}, how);
	outcome cut = box.run({"/dev/zero", "out.rom", "auto"}, how);
	bool empty = fs::is_empty(tmp);
	umount(tmp.c_str());
	for (const outcome &r : {info, cut}) {
		EXPECT_EQ(r.status, 1);
		// The room is 16 MiB less a tenth; the byte after it shows the input
		// goes on.
		EXPECT_TRUE(r.err.starts_with("mbtrim: /dev/zero: cannot keep a copy in " + tmp +
		                              ": took 15099496 bytes "))
			<< r.err;
		EXPECT_TRUE(r.err.ends_with("and stopped, as more would leave less than a tenth of its "
		                            "file system, or 1 GiB, free; name a file instead, or set "
		                            "TMPDIR to a folder with room\n"))
			<< r.err;
	}
	EXPECT_TRUE(empty);

	// An input that ends just where the room does is kept whole: a tenth of
	// this tmpfs is 1677721 bytes.
	ASSERT_EQ(mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=16m"), 0);
	const std::string fits = data(16 * 1024 * 1024 - 1677721);
	outcome whole = run_fed(box, {"-i", "--json", "-"}, fits, how);
	umount(tmp.c_str());
	EXPECT_EQ(whole.status, 0) << whole.err;
	EXPECT_TRUE(whole.out.starts_with("{\"file\":\"-\",\"bytes\":" + std::to_string(fits.size()) + ","))
		<< whole.out;
	EXPECT_EQ(box.names(), strings{"tmp"});
}

// On a big disk a tenth is a lot: 1 GiB free is room enough to keep, so a
// pipe of a few megabytes goes through on a disk that is 92% full.
TEST(Spool, KeepsAtMostOneGibibyteFree)
{
	if (geteuid() != 0 || windows_build())
		GTEST_SKIP() << "needs root, for a loop device";
	sandbox box;
	std::string image = box.path("disk.img").string(), tmp = box.path("tmp").string();
	fs::create_directory(tmp);
	if (!command_output("truncate -s 13G " + image + " && mkfs.ext4 -q -F -m 0 " + image +
	                    " && mount -o loop " + image + " " + tmp + " && echo mounted")
	         .starts_with("mounted"))
		GTEST_SKIP() << "cannot mount an ext4 image";
	struct statvfs fs;
	ASSERT_EQ(statvfs(tmp.c_str(), &fs), 0);
	const std::uint64_t room = 1024ull << 20 | 64 << 20;
	std::uint64_t fill = fs.f_bavail * fs.f_frsize - room;
	int hog = open((tmp + "/hog").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	bool filled = hog >= 0 && posix_fallocate(hog, 0, static_cast<off_t>(fill)) == 0;
	if (hog >= 0)
		close(hog);
	int in = filled_pipe(data(2 * M));
	outcome r = box.run({"-i", "--json", "-"}, {.in = in, .env = {"TMPDIR=" + tmp}});
	close(in);
	umount(tmp.c_str());
	ASSERT_TRUE(filled);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out.starts_with("{\"file\":\"-\",\"bytes\":" + std::to_string(2 * M) + ","));
}

// Where the folder makes no unnamed files, the copy is a named one, gone by
// the end of the run; an empty TMPDIR means the default folder.
TEST(Spool, NamedWhereItMustBeAndGoneAfter)
{
	sandbox box;
	fs::create_directory(box.path("tmp"));
	int in = filled_pipe(data(M));
	outcome r = box.run({"-i", "--json", "-"},
	                    with_faults("tmpfile@*=" + std::to_string(EOPNOTSUPP), false,
	                                {.in = in, .env = {"TMPDIR=" + box.path("tmp").string()}}));
	close(in);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out.starts_with("{\"file\":\"-\",\"bytes\":131072,")) << r.out;
	EXPECT_TRUE(fs::is_empty(box.path("tmp")));

	in = filled_pipe(data(M));
	r = box.run({"-i", "--json", "-"}, {.in = in, .env = {"TMPDIR="}});
	close(in);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out.starts_with("{\"file\":\"-\",\"bytes\":131072,")) << r.out;
}

TEST(Spool, ThatCannotBeMadeOrFilledNamesItsFolder)
{
	sandbox box;
	int in = filled_pipe(data(M));
	outcome r = box.run({"-i", "-"}, {.in = in, .env = {"TMPDIR=/nonexistent"}});
	close(in);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: -: cannot keep a copy in /nonexistent: No such file or directory\n");

	fs::create_directory(box.path("tmp"));
	in = filled_pipe(data(M));
	launch how = with_faults("write@1=" + std::to_string(ENOSPC), false,
	                         {.in = in, .env = {"TMPDIR=" + box.path("tmp").string()}});
	r = box.run({"-i", "-"}, how);
	close(in);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: -: cannot keep a copy in " + box.path("tmp").string() +
	                     ": No space left on device\n");
}

// Two records 16 MiB apart make a gap that a small TMPDIR cannot spare: it
// is refused before it is filled, and --info tells their ranges without
// filling it at all.
TEST(Spool, RecordGapsLeaveTheirFileSystemItsRoom)
{
	sandbox box;
	std::string tmp = small_tmpfs(box);
	if (tmp.empty())
		GTEST_SKIP() << "needs root, to mount a small tmpfs";
	box.write("far.hex", ":020000000102FB\n:020000040100F9\n:020000000304F7\n:00000001FF\n");
	launch how{.env = {"TMPDIR=" + tmp}};
	outcome cut = box.run({"--from=ihex", "far.hex", "out.bin", "data"}, how);
	outcome info = box.run({"--info", "far.hex"}, how);
	bool empty = fs::is_empty(tmp);
	umount(tmp.c_str());
	EXPECT_EQ(cut.status, 1);
	EXPECT_EQ(cut.err, "mbtrim: far.hex: cannot keep the image: its gaps would take 16777214 bytes "
	                   "more, and leave less than a tenth of its file system, or 1 GiB, free; set "
	                   "TMPDIR to a folder with room\n");
	EXPECT_EQ(info.out, "far.hex: 60 bytes, Intel HEX, 2 ranges, 0x0000000-0x0000001, "
	                    "0x1000000-0x1000001; read it with --from=ihex\n");
	EXPECT_TRUE(empty);
	EXPECT_EQ(box.names(), (strings{"far.hex", "tmp"}));
}

// The image's data is held to the same room: 15 MiB of records into a 16
// MiB TMPDIR stop short of its last tenth.
TEST(Spool, RecordDataLeavesItsFileSystemItsRoom)
{
	sandbox box;
	std::string tmp = small_tmpfs(box);
	if (tmp.empty())
		GTEST_SKIP() << "needs root, to mount a small tmpfs";
	box.write("game.rom", random_bytes(15 << 20, 2));
	expect_success(box.run({"--to=ihex", "--record=255", "game.rom", "game.hex", "120"}));
	outcome r = box.run({"--from=ihex", "game.hex", "out.bin", "data"}, {.env = {"TMPDIR=" + tmp}});
	bool empty = fs::is_empty(tmp);
	umount(tmp.c_str());
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(r.err.starts_with("mbtrim: game.hex: cannot keep the image: its data took ")) << r.err;
	EXPECT_TRUE(r.err.ends_with(", and more would leave less than a tenth of its file system, or 1 "
	                            "GiB, free; set TMPDIR to a folder with room\n")) << r.err;
	EXPECT_TRUE(empty);
	EXPECT_EQ(box.names(), (strings{"game.hex", "game.rom", "tmp"}));
}

}  // namespace
