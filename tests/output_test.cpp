// Where the cut goes: descriptors, links and planted files as the kernel sees
// them, and inputs trimmed in place.

#include "harness.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// A pipe that holds a whole small cut, read once the command is done.
struct capture_pipe {
	int read_end = -1, write_end = -1;

	capture_pipe()
	{
		int p[2];
		if (pipe2(p, O_CLOEXEC) != 0 || fcntl(p[1], F_SETPIPE_SZ, 1 << 20) < 0)
			throw std::runtime_error("pipe");
		read_end = p[0];
		write_end = p[1];
	}
	~capture_pipe()
	{
		close(read_end);
		if (write_end >= 0)
			close(write_end);
	}
	std::string drain()
	{
		close(write_end);
		write_end = -1;
		std::string all;
		char buf[65536];
		for (ssize_t n; (n = read(read_end, buf, sizeof buf)) > 0;)
			all.append(buf, static_cast<std::size_t>(n));
		return all;
	}
};

TEST(Streams, OutputNamingStandardOutputGoesDownThePipe)
{
	for (std::string name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
		SCOPED_TRACE(testing::Message() << "name: " << testing::PrintToString(name));
		sandbox box;
		std::string rom = random_bytes(3 * megabit);
		box.write("game.rom", rom);
		capture_pipe p;
		outcome r = box.run({"game.rom", name, "01"}, {.out = p.write_end});
		expect_success(r);
		EXPECT_TRUE(same_bytes(p.drain(), rom.substr(0, megabit))) << name;
		EXPECT_EQ(box.names(), strings{"game.rom"}) << name;
	}
}

TEST(Streams, FailureSendsNoTextDownTheOutputPipe)
{
	struct failed {
		strings args;
		int status;
	};
	for (const failed &c : {failed{{"missing.rom", "-", "01"}, 1},
	                        failed{{"missing.rom", "/dev/stdout", "4x"}, 2},
	                        failed{{"-q", "missing.rom", "/dev/fd/1", "01"}, 2},
	                        failed{{"--pad=300", "missing.rom", "-", "01"}, 2},
	                        failed{{"missing.rom", "-"}, 2}}) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		sandbox box;
		capture_pipe p;
		outcome r = box.run(c.args, {.out = p.write_end});
		EXPECT_EQ(r.status, c.status) << c.args[0];
		EXPECT_NE(r.err, "");
		EXPECT_EQ(p.drain(), "") << c.args[0];
	}
}

TEST(Streams, OpenDescriptorIsWrittenWhereItStands)
{
	struct opened {
		const char *how;
		int flags;
		std::string name;
	};
	for (const opened &c : {opened{">>", O_WRONLY | O_APPEND, "/dev/stdout"},
	                        opened{">> as /proc/self/fd/1", O_WRONLY | O_APPEND, "/proc/self/fd/1"},
	                        opened{"> after other output", O_WRONLY, "/dev/stdout"},
	                        opened{"on descriptor 5", O_WRONLY, "/dev/fd/5"}}) {
		SCOPED_TRACE(c.how);
		sandbox box;
		std::string rom = random_bytes(2 * megabit);
		box.write("game.rom", rom);
		box.write("app.bin", "HEADER\n");
		int fd = open(box.path("app.bin").c_str(), c.flags);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(lseek(fd, 0, SEEK_END), 7);
		launch how;
		if (c.name != "/dev/fd/5") {
			how.out = fd;
		} else {
			ASSERT_EQ(dup2(fd, 5), 5);  // inherited: not close-on-exec
		}
		outcome r = box.run({"game.rom", c.name, "01"}, how);
		close(fd);
		close(5);
		expect_success(r);
		EXPECT_TRUE(same_bytes(box.read("app.bin"), "HEADER\n" + rom.substr(0, megabit))) << c.how;
	}
}

// However a path is spelled, or linked to, what decides is whether the kernel
// takes it to a descriptor that this process holds: then the cut is written
// through that descriptor, after what the shell's >> or > already wrote, and
// the file behind it keeps its inode.
struct spelling {
	std::string name;
	int fd;  // the descriptor it reaches: 1, 2, or 5 (inherited)
	int links = 0;  // how many links in the sandbox lead to name, the first named instead

	friend void PrintTo(const spelling &c, std::ostream *os)
	{
		*os << c.name << " through " << c.links << " links";
	}
};

class Spelling : public testing::TestWithParam<spelling> {};

ino_t inode(const fs::path &p)
{
	struct stat st;
	return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(Spelling, ReachesTheDescriptorAndWritesThroughIt)
{
	const spelling &c = GetParam();
	for (bool append : {true, false}) {
		SCOPED_TRACE(testing::Message() << "append: " << testing::PrintToString(append));
		sandbox box;
		std::string rom = random_bytes(2 * megabit);
		box.write("game.rom", rom);
		box.write("log", "HEADER\n");
		ino_t before = inode(box.path("log"));
		int fd = open(box.path("log").c_str(), O_WRONLY | (append ? O_APPEND : 0));
		ASSERT_GE(fd, 0);
		ASSERT_EQ(lseek(fd, 0, SEEK_END), 7);
		launch how;
		if (c.fd == 1)
			how.out = fd;
		else if (c.fd == 2)
			how.err = fd;
		else
			ASSERT_EQ(dup2(fd, 5), 5);  // inherited: not close-on-exec
		std::string name = c.name;
		if (name.find("PID") != std::string::npos)  // this process, the command's parent
			name.replace(name.find("PID"), 3, std::to_string(getpid()));
		for (int i = 0; i < c.links; ++i) {
			std::string link = "link" + std::to_string(i) + ".rom";
			fs::create_symlink(name, box.path(link));
			name = link;
		}
		outcome r = box.run({"game.rom", name, "01"}, how);
		close(fd);
		close(5);
		EXPECT_EQ(r.status, 0) << (append ? ">>" : ">");
		EXPECT_TRUE(same_bytes(box.read("log"), "HEADER\n" + rom.substr(0, megabit)))
			<< (append ? ">>" : ">");
		EXPECT_EQ(inode(box.path("log")), before);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, Spelling,
	testing::Values(spelling{"/dev/stdout", 1}, spelling{"/dev/./stdout", 1},
	                spelling{"//dev/stdout", 1}, spelling{"/dev/fd/./1", 1},
	                spelling{"/proc/self/fd/../fd/1", 1}, spelling{"/proc/thread-self/fd/1", 1},
	                spelling{"/dev/stderr", 2}, spelling{"/dev/fd/2", 2},
	                spelling{"/proc/self/fd/5", 5},
	                // The parent's descriptor 5, which the command shares.
	                spelling{"/proc/PID/fd/5", 5}, spelling{"/dev/stdout", 1, 1},
	                spelling{"/proc/self/fd/1", 1, 1}, spelling{"/dev/fd/1", 1, 2}),
	[](const auto &row) {
		return spelled_label(row.param.name) + "_through_" + std::to_string(row.param.links) +
		       "_links";
	});

// Names that only look like a descriptor are files; another process's
// descriptor that the command does not share cannot be written as it stands.
TEST(Descriptors, NamesThatAreNoDescriptorOfTheRunAreNotWrittenThroughOne)
{
	sandbox box;
	box.write("game.rom", random_bytes(2 * megabit));
	capture_pipe p;
	outcome r = box.run({"game.rom", "/dev/fd/1x", "01"}, {.out = p.write_end});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(p.drain(), open_error);  // no cut: the text goes to standard output as it is

	int mine = open(box.path("game.rom").c_str(), O_RDONLY | O_CLOEXEC);  // not inherited
	ASSERT_GE(mine, 0);
	std::string theirs = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(mine);
	r = box.run({"game.rom", theirs, "01"});
	close(mine);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: " + theirs +
	                     ": Another process's descriptor, which this one does not share\n");
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

TEST(Streams, DashAsInputReadsThePipe)
{
	sandbox box;
	std::string rom = random_bytes(300000);
	int in = filled_pipe(rom);
	outcome r = box.run({"-", "cut.rom", "02"}, {.in = in});
	close(in);
	expect_success(r);
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom.substr(0, 2 * megabit)));
}

TEST(Descriptors, ClosedStandardStreamsNeverReachTheOutput)
{
	// The copy fails once the old output is open, so that its descriptor
	// would be the one a diagnostic goes to.
	for (const std::vector<int> &closed : {std::vector<int>{2}, std::vector<int>{1, 2}}) {
		SCOPED_TRACE(testing::Message() << "closed: " << testing::PrintToString(closed));
		sandbox box;
		box.write("game.rom", random_bytes(megabit));
		box.write("old.rom", "the old image, which must stay");
		launch how = with_faults("copy_file_range@1=" + std::to_string(EIO));
		how.closed = closed;
		outcome r = box.run({"game.rom", "old.rom", "01"}, how);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(box.read("old.rom"), "the old image, which must stay");
		EXPECT_EQ(box.names(), (strings{"game.rom", "old.rom"}));
	}
}

// Closed at the start, a standard stream is still taken, so that no file
// lands on its number, but it cannot be named as a file.
TEST(Descriptors, ClosedStreamNamedAsAFileIsAnOpenFailure)
{
	struct closed {
		int fd;
		strings args;
		std::string file;
	};
	for (const closed &c : {closed{1, {"game.rom", "-", "01"}, "-"},
	                        closed{1, {"game.rom", "/dev/stdout", "01"}, "/dev/stdout"},
	                        closed{1, {"game.rom", "/dev/fd/1", "01"}, "/dev/fd/1"},
	                        closed{0, {"-", "cut.rom", "01"}, "-"},
	                        closed{0, {"/dev/stdin", "cut.rom", "01"}, "/dev/stdin"}}) {
		SCOPED_TRACE(c.file);
		sandbox box;
		box.write("game.rom", random_bytes(megabit));
		outcome r = box.run(c.args, {.closed = {c.fd}});
		EXPECT_EQ(r.status, 1) << c.file;
		EXPECT_EQ(r.err, "mbtrim: " + c.file + ": Bad file descriptor\n");
		EXPECT_EQ(box.names(), strings{"game.rom"});
	}
}

TEST(Streams, NamesThatWouldBreakTheLineAreQuoted)
{
	struct named {
		std::string input, output, shown;
	};
	for (const named &c : {named{"game.rom", "", "''"},
	                       named{"a\nb.rom", "cut.rom", "'a'$'\\n''b.rom'"},
	                       named{"it's\t\x1b.rom", "cut.rom", "'it'\\''s'$'\\t\\033''.rom'"},
	                       named{"\n", "cut.rom", "$'\\n'"},
	                       // C1 and DEL act on terminals too; other characters, and
	                       // bytes that are no part of one, are shown as they are.
	                       named{"a\x9b" "1m.rom", "cut.rom", "'a'$'\\233''1m.rom'"},
	                       named{"a\xc2\x9b" "1m.rom", "cut.rom", "'a'$'\\302\\233''1m.rom'"},
	                       named{"del\x7f.rom", "cut.rom", "'del'$'\\177''.rom'"},
	                       named{"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.rom\xff", "cut.rom",
	                             "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.rom\xff"}}) {
		SCOPED_TRACE(testing::PrintToString(c.input));
		sandbox box;
		box.write("game.rom", "rom");
		outcome r = box.run({c.input, c.output, "01"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, open_error);
		EXPECT_EQ(r.err, "mbtrim: " + c.shown + ": No such file or directory\n");
	}
}

// Sets a protection sysctl for the test's lifetime, and puts the old value
// back however the test ends. The setting is the whole machine's: a lock
// keeps another suite run at the same time from setting it meanwhile.
class sysctl_setting {
public:
	sysctl_setting(const std::string &name, const std::string &value)
		: path_("/proc/sys/fs/" + name),
		  lock_(open("/tmp/mbtrim-tests-sysctl.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
	{
		if (lock_ < 0 || flock(lock_, LOCK_EX) != 0)
			return;
		std::ifstream in(path_);
		std::getline(in, old_);
		std::ofstream out(path_);
		set_ = in && (out << value << '\n').flush();
	}
	~sysctl_setting()
	{
		if (set_)
			std::ofstream(path_) << old_ << '\n';
		if (lock_ >= 0)
			close(lock_);
	}
	sysctl_setting(const sysctl_setting &) = delete;
	sysctl_setting &operator=(const sysctl_setting &) = delete;
	bool set() const { return set_; }

private:
	std::string path_, old_;
	int lock_;
	bool set_ = false;
};

uid_t other_user()
{
	const passwd *pw = getpwnam("nobody");
	return pw ? pw->pw_uid : 65534;
}

// A sandbox holding game.rom and a sticky folder pub that anyone may write
// to, as /tmp is, for planting another user's files in, with one of the
// kernel's protections set.
struct sticky_sandbox {
	sysctl_setting protect;
	sandbox box;

	explicit sticky_sandbox(const std::string &protection, const std::string &level = "1",
	                        mode_t mode = 01777)
		: protect(protection, level)
	{
		box.write("game.rom", random_bytes(megabit));
		fs::create_directory(box.path("pub"));
		chmod(box.path("pub").c_str(), mode);
	}
	// Why the test cannot run here, if it cannot.
	std::string unusable() const
	{
		if (geteuid() != 0)
			return "needs root, to plant another user's files";
		return protect.set() ? "" : "cannot set the kernel's protection";
	}
};

// A file that anyone may write to, "planted" and owned by another user.
bool plant_other_users_file(const sandbox &box, const std::string &name)
{
	box.write(name, "planted");
	chmod(box.path(name).c_str(), 0666);
	return chown(box.path(name).c_str(), other_user(), other_user()) == 0;
}

TEST(Planted, LinkInAStickyFolderIsRefusedAsTheKernelRefusesIt)
{
	sticky_sandbox sticky("protected_symlinks");
	if (std::string why = sticky.unusable(); !why.empty())
		GTEST_SKIP() << why;
	const sandbox &box = sticky.box;
	box.write("secret", "root's data");
	fs::create_symlink("../secret", box.path("pub/out.rom"));
	fs::create_symlink("../created", box.path("pub/dangling.rom"));
	for (const char *link : {"pub/out.rom", "pub/dangling.rom"})
		ASSERT_EQ(lchown(box.path(link).c_str(), other_user(), other_user()), 0);

	for (std::string link : {"pub/out.rom", "pub/dangling.rom"}) {
		outcome r = box.run({"game.rom", link, "01"});
		EXPECT_EQ(r.status, 1) << link;
		EXPECT_EQ(r.out, open_error);
		EXPECT_EQ(r.err, "mbtrim: " + link + ": Permission denied\n");
	}
	EXPECT_EQ(box.read("secret"), "root's data");
	EXPECT_FALSE(fs::exists(box.path("created")));
	EXPECT_EQ(std::distance(fs::directory_iterator(box.path("pub")), {}), 2);
}

TEST(Planted, OtherUsersFileInAStickyFolderIsRefused)
{
	sticky_sandbox sticky("protected_regular");
	if (std::string why = sticky.unusable(); !why.empty())
		GTEST_SKIP() << why;
	const sandbox &box = sticky.box;
	ASSERT_TRUE(plant_other_users_file(box, "pub/out.rom"));

	outcome r = box.run({"game.rom", "pub/out.rom", "01"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: pub/out.rom: Permission denied\n");
	EXPECT_EQ(box.read("pub/out.rom"), "planted");
	EXPECT_EQ(std::distance(fs::directory_iterator(box.path("pub")), {}), 1);
}

// A sticky folder that only its group may write to is protected at level 2
// alone: at 1, another user's file there is written as the kernel lets it be.
TEST(Planted, OtherUsersFileInAGroupStickyFolderIsRefusedOnlyAtLevelTwo)
{
	for (std::string level : {"1", "2"}) {
		SCOPED_TRACE(testing::Message() << "level: " << testing::PrintToString(level));
		sticky_sandbox sticky("protected_regular", level, 01775);
		if (std::string why = sticky.unusable(); !why.empty())
			GTEST_SKIP() << why;
		const sandbox &box = sticky.box;
		ASSERT_TRUE(plant_other_users_file(box, "pub/out.rom"));

		outcome r = box.run({"game.rom", "pub/out.rom", "01"});
		if (level == "1") {
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(box.read("pub/out.rom").size(), megabit);
		} else {
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, "mbtrim: pub/out.rom: Permission denied\n");
			EXPECT_EQ(box.read("pub/out.rom"), "planted");
		}
	}
}

TEST(Planted, FolderSwappedDuringTheCopyCannotRedirectTheReplacement)
{
	sandbox box;
	fs::create_directory(box.path("roms"));
	box.write("roms/cut.rom", "old");
	fs::create_symlink("roms/cut.rom", box.path("link.rom"));
	held_cut cut(box, "link.rom");
	ASSERT_TRUE(cut.started());
	// Between the open and the rename, the folder moves and another takes its
	// place, with a file of the same name in it.
	fs::rename(box.path("roms"), box.path("moved"));
	fs::create_directory(box.path("roms"));
	box.write("roms/cut.rom", "bait");
	outcome r = cut.finish();

	expect_success(r);
	EXPECT_EQ(box.read("moved/cut.rom"), "partial");
	EXPECT_EQ(box.read("roms/cut.rom"), "bait");
}

TEST(Planted, FileReplacedDuringTheCopyIsNotOverwritten)
{
	sandbox box;
	box.write("cut.rom", "old");
	held_cut cut(box, "cut.rom");
	ASSERT_TRUE(cut.started());
	fs::rename(box.path("cut.rom"), box.path("aside.rom"));
	box.write("cut.rom", "someone else's");
	outcome r = cut.finish();

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: cut.rom: File was moved or replaced during the run\n");
	EXPECT_EQ(box.read("cut.rom"), "someone else's");
	EXPECT_EQ(box.read("aside.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"aside.rom", "cut.rom", "feed"}));
}

// Two runs into one new name: the one that finishes first names its whole
// cut, and the other, finding the name taken, fails and touches nothing,
// whether the name is given or reached through a dangling link.
TEST(Concurrent, RunsIntoOneNewNameLeaveOneWholeCut)
{
	for (std::string out : {"new.rom", "link.rom"}) {
		SCOPED_TRACE(testing::Message() << "out: " << testing::PrintToString(out));
		sandbox box;
		fs::create_directory(box.path("roms"));
		fs::create_symlink("roms/target.rom", box.path("link.rom"));
		std::string rom = random_bytes(2 * megabit);
		box.write("game.rom", rom);
		held_cut slow(box, out);
		ASSERT_TRUE(slow.started());
		outcome fast = box.run({"game.rom", out, "01"});
		outcome r = slow.finish();

		EXPECT_EQ(fast.status, 0) << fast.err;
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "mbtrim: " + out + ": File was moved or replaced during the run\n");
		EXPECT_TRUE(same_bytes(box.read(out), rom.substr(0, megabit))) << out;
	}
}

// A file that appears under a new output's name during the run is someone
// else's: it is neither overwritten nor, when the run fails, removed.
TEST(Concurrent, FileThatAppearsUnderTheNewNameIsKept)
{
	for (std::string out : {"new.rom", "link.rom"}) {
		SCOPED_TRACE(testing::Message() << "out: " << testing::PrintToString(out));
		sandbox box;
		fs::create_directory(box.path("roms"));
		fs::create_symlink("roms/target.rom", box.path("link.rom"));
		held_cut cut(box, out);
		ASSERT_TRUE(cut.started());
		box.write(out, "someone else's, longer than the cut");
		outcome r = cut.finish();
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: " + out + ": File was moved or replaced during the run\n");
		EXPECT_EQ(box.read(out), "someone else's, longer than the cut");
	}
}

// Windows has no FIFO to hold a copy open, so a large sparse input keeps it
// busy while a file takes the new output's name.
TEST(Concurrent, WindowsNewNameTakenMeanwhileIsKept)
{
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build's move into place";
	sandbox box;
	box.write("big.rom", "");
	fs::resize_file(box.path("big.rom"), std::uintmax_t{4} << 30);
	pid_t pid = box.start({"big.rom", "new.rom", "32768"});
	ASSERT_TRUE(wait_for_temporary(box, 1));
	box.write("new.rom", "someone else's");
	outcome r = box.finish(pid);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: new.rom: File was moved or replaced during the run\r\n");
	EXPECT_EQ(box.read("new.rom"), "someone else's");
	EXPECT_EQ(box.names(), (strings{"big.rom", "new.rom"}));
}

// A rename over the old output that fails, here because a folder took its
// name during the copy, ends the run with the temporary removed.
TEST(Concurrent, WindowsOutputTurnedFolderMeanwhileFailsAndLeavesNoTemporary)
{
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build's move into place";
	sandbox box;
	box.write("cut.rom", "old");
	box.write("big.rom", "");
	fs::resize_file(box.path("big.rom"), std::uintmax_t{2} << 30);
	pid_t pid = box.start({"big.rom", "cut.rom", "16384"});
	ASSERT_TRUE(wait_for_temporary(box, 2));
	fs::remove(box.path("cut.rom"));
	fs::create_directory(box.path("cut.rom"));
	outcome r = box.finish(pid);
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_TRUE(r.err.starts_with("mbtrim: cut.rom: ")) << r.err;
	EXPECT_TRUE(fs::is_directory(box.path("cut.rom")));
	EXPECT_EQ(box.names(), (strings{"big.rom", "cut.rom"}));
}

// A rename that Windows refuses because another process holds the old
// output open, here reading it, ends the run with the temporary removed.
TEST(Concurrent, WindowsReplacementRefusedBySharingFailsAndLeavesNoTemporary)
{
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build's sharing of open files";
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("cut.rom", "");
	fs::resize_file(box.path("cut.rom"), std::uintmax_t{1} << 30);
	capture_pipe p;
	pid_t reader = box.start({"cut.rom", "-", "8192"}, {.out = p.write_end});
	int queued = 0;
	for (int i = 0; i < 1000 && queued == 0; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ioctl(p.read_end, FIONREAD, &queued);
	}
	ASSERT_GT(queued, 0) << "the reader never started";
	outcome r = box.run({"game.rom", "cut.rom", "01"});
	kill(reader, SIGKILL);
	box.finish(reader);
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_TRUE(r.err.starts_with("mbtrim: cut.rom: ")) << r.err;
	EXPECT_EQ(fs::file_size(box.path("cut.rom")), std::uintmax_t{1} << 30);
	EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"}));
}

// Where the cut has a temporary name, one moved away and replaced by another
// file is not taken for the cut, nor removed, nor named as left behind.
TEST(Concurrent, TemporaryMovedAwayIsNotTheCut)
{
	for (bool existing : {false, true}) {
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
		sandbox box;
		if (existing)
			box.write("out.rom", "old");
		held_cut cut(box, "out.rom", with_faults("", true));
		ASSERT_TRUE(cut.started());
		std::string temp;
		for (const std::string &name : box.names())
			if (name.starts_with(".mbtrim-"))
				temp = name;
		ASSERT_NE(temp, "");
		fs::rename(box.path(temp), box.path("moved"));
		box.write(temp, "bystander");
		outcome r = cut.finish();
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: out.rom: File was moved or replaced during the run\n"
		                 "mbtrim: out.rom: left " + temp + " as it is: another file took that "
		                 "name during the run\n");
		EXPECT_EQ(box.read(temp), "bystander");
		strings left{temp, "feed", "moved"};
		if (existing) {
			left.push_back("out.rom");
			EXPECT_EQ(box.read("out.rom"), "old");
		}
		EXPECT_EQ(box.names(), left);
	}
}

// The kernel lets a shell's > follow another user's link to a folder in a
// sticky folder, but not open that link as a folder: the run is refused
// before anything is made.
TEST(Planted, LinkedFolderInAStickyFolderLeavesNothing)
{
	sticky_sandbox sticky("protected_symlinks");
	if (std::string why = sticky.unusable(); !why.empty())
		GTEST_SKIP() << why;
	const sandbox &box = sticky.box;
	fs::create_directory(box.path("roms"));
	fs::create_symlink("../roms", box.path("pub/dirlink"));
	ASSERT_EQ(lchown(box.path("pub/dirlink").c_str(), other_user(), other_user()), 0);

	outcome r = box.run({"game.rom", "pub/dirlink/out.rom", "01"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: pub/dirlink/out.rom: Permission denied\n");
	EXPECT_TRUE(fs::is_empty(box.path("roms")));
}

TEST(InPlace, TrimCutsTheFileItselfAndKeepsWhatItCarries)
{
	sandbox box;
	std::string rom = random_bytes(3 * megabit);
	box.write("game.rom", rom);
	chmod(box.path("game.rom").c_str(), 0604);
	ino_t before = inode(box.path("game.rom"));
	bool tagged = setxattr(box.path("game.rom").c_str(), "user.origin", "cart", 4, 0) == 0;

	expect_success(box.run({"game.rom", "game.rom", "01"}));
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom.substr(0, megabit)));
	EXPECT_EQ(inode(box.path("game.rom")), before);
	struct stat st;
	ASSERT_EQ(stat(box.path("game.rom").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0604u);
	if (tagged) {
		char value[8] = {};
		EXPECT_EQ(getxattr(box.path("game.rom").c_str(), "user.origin", value, sizeof value), 4);
		EXPECT_STREQ(value, "cart");
	}

	// Shorter than the size: the file stays as it is.
	expect_success(box.run({"game.rom", "./game.rom", "08"}));
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom.substr(0, megabit)));
	EXPECT_EQ(inode(box.path("game.rom")), before);
}

TEST(InPlace, StandardInputPartWayIntoTheSameFileIsCopiedFromThere)
{
	sandbox box;
	std::string rom = random_bytes(3 * megabit);
	box.write("game.rom", rom);
	int fd = open(box.path("game.rom").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
	outcome r = box.run({"-", "game.rom", "01"}, {.in = fd});
	close(fd);
	expect_success(r);
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom.substr(1000, megabit)));
}

TEST(InPlace, TrimWorksInAFolderThatTakesNoNewFiles)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "chattr +i needs root";
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	fs::create_directory(box.path("locked"));
	box.write("locked/game.rom", rom);
	std::string dir = box.path("locked").string();
	if (std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) != 0)
		GTEST_SKIP() << "no chattr +i here";
	outcome r = box.run({"locked/game.rom", "locked/game.rom", "01"});
	std::system(("chattr -i '" + dir + "'").c_str());

	expect_success(r);
	EXPECT_TRUE(same_bytes(box.read("locked/game.rom"), rom.substr(0, megabit)));
}

void expect_no_error_and_cut(const sandbox &box, const std::string &out, const std::string &rom)
{
	outcome r = box.run({"game.rom", out, "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(same_bytes(box.read(out), rom.substr(0, megabit)));
}

TEST(Paths, LongPathsAndLinksAreFollowedByDescriptor)
{
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	box.write("game.rom", rom);
	// Short enough for the kernel, too long once /.mbtrim-XXXXXX is added: so
	// long that the test itself must work from the sandbox to reach it.
	std::string deep;
	while (deep.size() < 4000)
		deep += std::string(200, 'd') + "/";
	deep += std::string(4081 - deep.size(), 'd') + "/";
	std::string out = deep + "cut.rom";
	fs::path back = fs::current_path();
	fs::current_path(box.path(""));
	fs::create_directories(deep);
	std::ofstream(out) << "old";
	fs::current_path(back);
	outcome r = box.run({"game.rom", out, "01"});
	fs::current_path(box.path(""));
	std::string cut = slurp(out);
	fs::remove_all(deep.substr(0, 200));
	fs::current_path(back);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(cut, rom.substr(0, megabit)));

	// A relative link is read from its own folder; a loop ends.
	fs::create_directory(box.path("sub"));
	box.write("sub/cut.rom", "old");
	fs::create_symlink("cut.rom", box.path("sub/link.rom"));
	expect_no_error_and_cut(box, "sub/link.rom", rom);
	EXPECT_TRUE(fs::is_symlink(box.path("sub/link.rom")));
	fs::create_symlink("loop.rom", box.path("loop.rom"));
	r = box.run({"game.rom", "loop.rom", "01"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: loop.rom: Too many levels of symbolic links\n");

	// A link whose text is longer than a first guess at its length.
	std::string far = "sub";
	while (far.size() < 300)
		far += "/" + std::string(60, 'f');
	fs::create_directories(box.path(far));
	box.write(far + "/cut.rom", "old");
	fs::create_symlink(far + "/cut.rom", box.path("far.rom"));
	expect_no_error_and_cut(box, "far.rom", rom);
	EXPECT_TRUE(same_bytes(box.read(far + "/cut.rom"), rom.substr(0, megabit)));
	EXPECT_TRUE(fs::is_symlink(box.path("far.rom")));
}

TEST(Paths, OutputInTheRootFolder)
{
	fs::path out = "/mbtrim-test-" + std::to_string(getpid()) + ".rom";
	if (access("/", W_OK) != 0)
		GTEST_SKIP() << "the root folder takes no new files here";
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	box.write("game.rom", rom);
	for (const char *what : {"new", "replaced"}) {
		SCOPED_TRACE(testing::Message() << "what: " << testing::PrintToString(what));
		outcome r = box.run({"game.rom", out.string(), "01"});
		std::string got = slurp(out);
		EXPECT_EQ(r.status, 0) << what << ": " << r.err;
		EXPECT_TRUE(same_bytes(got, rom.substr(0, megabit))) << what;
	}
	fs::remove(out);
}


}  // namespace
