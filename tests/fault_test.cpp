// Failures that real files cannot provoke, injected into the command from
// outside, and the attributes and paths a failure must not harm.

#include "harness.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

enum class source { file, pipe };

// Cuts 2 Mbit of a 3 Mbit input over an existing output, with faults.
outcome cut_with_faults(const sandbox &box, const std::string &rom, source from,
                        const std::string &faults)
{
	box.write("game.rom", rom);
	box.write("cut.rom", "old");
	launch how{.env = {"MBTRIM_FAULTS=" + faults}, .preload_faults = true};
	if (from == source::file)
		return box.run({"game.rom", "cut.rom", "02"}, how);
	how.in = filled_pipe(rom);
	outcome r = box.run({"-", "cut.rom", "02"}, how);
	close(how.in);
	return r;
}

struct failing {
	source from;
	std::string faults;
	std::string file;    // the one the diagnostic names
	std::string reason;

	friend void PrintTo(const failing &c, std::ostream *os)
	{
		*os << (c.from == source::file ? "file, " : "pipe, ") << c.faults;
	}
};

class Fault : public testing::TestWithParam<failing> {};

TEST_P(Fault, FailsNamingTheFileAndLeavesTheOldOutput)
{
	const failing &c = GetParam();
	sandbox box;
	outcome r = cut_with_faults(box, random_bytes(3 * megabit), c.from, c.faults);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	std::string named = c.from == source::pipe && c.file == "game.rom" ? "-" : c.file;
	EXPECT_EQ(r.err, "mbtrim: " + named + ": " + c.reason + "\n");
	EXPECT_EQ(box.read("cut.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"}));
}

const std::string eio = std::to_string(EIO), enospc = std::to_string(ENOSPC),
                  exdev = std::to_string(EXDEV), einval = std::to_string(EINVAL);

INSTANTIATE_TEST_SUITE_P(
	Table, Fault,
	testing::Values(
		// The kernel copy, at its first call and once bytes have moved.
		failing{source::file, "copy_file_range@1=" + eio, "game.rom", "Input/output error"},
		failing{source::file, "copy_file_range@1=short,copy_file_range@2=" + enospc, "cut.rom",
		        "No space left on device"},
		// Bytes have moved, so it is too late to try another way.
		failing{source::file, "copy_file_range@1=short,copy_file_range@2=" + exdev, "game.rom",
		        "Invalid cross-device link"},
		failing{source::file, "copy_file_range@*=" + exdev + ",sendfile@1=short,sendfile@2=" + eio,
		        "game.rom", "Input/output error"},
		// The buffered copy.
		failing{source::pipe, "read@1=" + eio, "game.rom", "Input/output error"},
		failing{source::pipe, "read@2=" + eio, "game.rom", "Input/output error"},
		failing{source::pipe, "write@1=" + enospc, "cut.rom", "No space left on device"},
		failing{source::pipe, "write@2=" + eio, "cut.rom", "Input/output error"},
		failing{source::pipe, "write@2=zero", "cut.rom", "Input/output error"},
		failing{source::file, "copy_file_range@*=" + exdev + ",sendfile@*=" + einval + ",write@1=zero",
		        "cut.rom", "Input/output error"},
		// Making the copy final.
		failing{source::file, "close@*=" + eio, "cut.rom", "Input/output error"},
		failing{source::file, "renameat@1=" + eio, "cut.rom", "Input/output error"},
		// A replacement that cannot take the old file's mode is not made.
		failing{source::file, "fchmod@*=" + std::to_string(EPERM), "cut.rom",
		        "Operation not permitted"}));

struct succeeding {
	source from;
	std::string faults;

	friend void PrintTo(const succeeding &c, std::ostream *os)
	{
		*os << (c.from == source::file ? "file, " : "pipe, ") << c.faults;
	}
};

class Recovered : public testing::TestWithParam<succeeding> {};

TEST_P(Recovered, StillWritesTheExactPrefix)
{
	const succeeding &c = GetParam();
	sandbox box;
	std::string rom = random_bytes(3 * megabit);
	outcome r = cut_with_faults(box, rom, c.from, c.faults);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom.substr(0, 2 * megabit)));
	EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"}));
}

INSTANTIATE_TEST_SUITE_P(
	Table, Recovered,
	testing::Values(
		// A 0 from the kernel is not the end of the input.
		succeeding{source::file, "copy_file_range@1=zero"},
		succeeding{source::file, "copy_file_range@1=short,copy_file_range@2=zero"},
		succeeding{source::file, "copy_file_range@*=" + exdev + ",sendfile@1=short,sendfile@2=zero"},
		succeeding{source::file, "copy_file_range@*=" + exdev + ",sendfile@*=" + einval},
		succeeding{source::pipe, "read@1=short,write@2=short,write@3=short"}));

TEST(Fault, MirrorThatCannotReadItsOutputBackNamesTheOutput)
{
	sandbox box;
	box.write("cut.rom", "old");
	std::string rom = random_bytes(100000);
	int in = filled_pipe(rom);
	outcome r = box.run({"--mirror", "-", "cut.rom", "01"},
	                    {.in = in, .env = {"MBTRIM_FAULTS=pread@1=" + eio}, .preload_faults = true});
	close(in);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: cut.rom: Input/output error\n");
	EXPECT_EQ(box.read("cut.rom"), "old");
	EXPECT_EQ(box.names(), strings{"cut.rom"});
}

TEST(Fault, TemporaryThatCannotBeRemovedIsNamed)
{
	sandbox box;
	outcome r = cut_with_faults(box, random_bytes(3 * megabit), source::file,
	                            "renameat@1=" + eio + ",unlinkat@*=" + std::to_string(EPERM));
	EXPECT_EQ(r.status, 1);
	strings names = box.names();
	ASSERT_EQ(names.size(), 3u);
	const std::string &temp = names[0];
	EXPECT_TRUE(temp.starts_with(".mbtrim-")) << temp;
	EXPECT_EQ(r.err, "mbtrim: cut.rom: Input/output error\n"
	                 "mbtrim: cut.rom: left " + temp + " behind: Operation not permitted\n");
	EXPECT_EQ(box.read("cut.rom"), "old");
}

TEST(Large, CutAcrossFourGibibytesIsExact)
{
	sandbox box;
	// Sparse but for a mark on each side of the 4 GiB line.
	constexpr std::uint64_t line = std::uint64_t{1} << 32;
	std::string mark = random_bytes(2 * megabit);
	{
		std::ofstream f(box.path("big.rom"), std::ios::binary);
		f.seekp(static_cast<std::streamoff>(line - megabit));
		f << mark;
	}
	fs::resize_file(box.path("big.rom"), line + 4 * megabit);
	outcome r = box.run({"big.rom", "cut.rom", std::to_string(line / megabit + 1)});
	EXPECT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(fs::file_size(box.path("cut.rom")), line + megabit);
	std::ifstream f(box.path("cut.rom"), std::ios::binary);
	f.seekg(static_cast<std::streamoff>(line - megabit));
	std::string tail(2 * megabit, '\0');
	f.read(tail.data(), static_cast<std::streamsize>(tail.size()));
	EXPECT_TRUE(same_bytes(tail, mark));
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
}

// Opens the sandbox to an unprivileged user, who then runs the command.
struct unprivileged {
	uid_t uid = 65534;
	gid_t gid = 65534;

	explicit unprivileged(const sandbox &box)
	{
		if (const passwd *pw = getpwnam("nobody")) {
			uid = pw->pw_uid;
			gid = pw->pw_gid;
		}
		fs::path work = box.path("game.rom").parent_path();
		chmod(work.parent_path().c_str(), 0755);
		chmod(work.c_str(), 0777);
	}
	launch how(std::vector<gid_t> groups = {}) const
	{
		groups.push_back(gid);
		return {.uid = uid, .gid = gid, .groups = groups};
	}
};

struct stat_of {
	struct stat st;
	explicit stat_of(const fs::path &p)
	{
		if (stat(p.c_str(), &st) != 0)
			throw std::runtime_error("stat " + p.string());
	}
};

TEST(Attributes, ReplacedFileKeepsItsGroupWhenTheOwnerCannotBe)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as another user";
	sandbox box;
	unprivileged user(box);
	if (!command_runs_as(user.uid, user.gid))
		GTEST_SKIP() << "the build is out of reach of user " << user.uid;
	std::string rom = random_bytes(2 * megabit);
	box.write("game.rom", rom);
	box.write("shared.rom", "old");
	constexpr gid_t team = 1234;
	ASSERT_EQ(chown(box.path("shared.rom").c_str(), 0, team), 0);
	chmod(box.path("shared.rom").c_str(), 0660);

	outcome r = box.run({"game.rom", "shared.rom", "01"}, user.how({team}));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("shared.rom"), rom.substr(0, megabit)));
	stat_of s(box.path("shared.rom"));
	EXPECT_EQ(s.st.st_uid, user.uid);
	EXPECT_EQ(s.st.st_gid, team);
	EXPECT_EQ(s.st.st_mode & 07777, 0660u);
}

TEST(Attributes, SetIdBitsSurviveForTheirOwner)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as another user";
	for (mode_t mode : {04755, 02755, 06750}) {
		sandbox box;
		unprivileged user(box);
		if (!command_runs_as(user.uid, user.gid))
			GTEST_SKIP() << "the build is out of reach of user " << user.uid;
		box.write("game.rom", random_bytes(megabit));
		box.write("tool.bin", "old");
		ASSERT_EQ(chown(box.path("tool.bin").c_str(), user.uid, user.gid), 0);
		chmod(box.path("tool.bin").c_str(), mode);

		outcome r = box.run({"game.rom", "tool.bin", "01"}, user.how());
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(stat_of(box.path("tool.bin")).st.st_mode & 07777, mode) << std::oct << mode;
	}
}

}  // namespace
