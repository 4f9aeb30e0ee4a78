// Failures that real files cannot provoke, injected into the command from
// outside, and the attributes and paths a failure must not harm.

#include "harness.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <fstream>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Cuts 2 Mbit of a 3 Mbit input over an existing output, with faults.
outcome cut_with_faults(const sandbox &box, const std::string &rom, source from,
                        const std::string &faults)
{
	box.write("cut.rom", "old");
	return run_from(box, from, rom, {"IN", "cut.rom", "02"}, with_faults(faults));
}

struct failing {
	source from;
	std::string faults;
	std::string file;    // the one the diagnostic names
	std::string reason;

	friend void PrintTo(const failing &c, std::ostream *os)
	{
		*os << name_of(c.from) << ", " << c.faults;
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
	std::string named = c.from != source::file && c.file == "game.rom" ? "-" : c.file;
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
		failing{source::file, "copy_file_range@1=" + eio, "game.rom", "cannot read: Input/output error"},
		failing{source::file, "copy_file_range@1=short,copy_file_range@2=" + enospc, "cut.rom",
		        "cannot write: No space left on device"},
		failing{source::file, "copy_file_range@1=" + std::to_string(EDQUOT), "cut.rom",
		        "cannot write: Disk quota exceeded"},
		// Bytes have moved, so it is too late to try another way.
		failing{source::file, "copy_file_range@1=short,copy_file_range@2=" + exdev, "game.rom",
		        "cannot read: Invalid cross-device link"},
		failing{source::file, "copy_file_range@*=" + exdev + ",sendfile@1=short,sendfile@2=" + eio,
		        "game.rom", "cannot read: Input/output error"},
		// The buffered copy.
		failing{source::pipe, "read@1=" + eio, "game.rom", "cannot read: Input/output error"},
		failing{source::pipe, "read@2=" + eio, "game.rom", "cannot read: Input/output error"},
		failing{source::pipe, "write@1=" + enospc, "cut.rom", "cannot write: No space left on device"},
		failing{source::pipe, "write@2=" + eio, "cut.rom", "cannot write: Input/output error"},
		failing{source::pipe, "write@2=zero", "cut.rom", "cannot write: Input/output error"},
		failing{source::file, "copy_file_range@*=" + exdev + ",sendfile@*=" + einval + ",write@1=zero",
		        "cut.rom", "cannot write: Input/output error"},
		// Making the copy final.
		failing{source::file, "close@*=" + eio, "cut.rom", "cannot close: Input/output error"},
		failing{source::file, "renameat2@1=" + eio, "cut.rom",
		        "cannot rename the finished cut over it: Input/output error"},
		// A replacement that cannot take the old file's mode is not made.
		failing{source::file, "fchmod@*=" + std::to_string(EPERM), "cut.rom",
		        "cannot give it the old file's mode: Operation not permitted"}));

struct succeeding {
	source from;
	std::string faults;

	friend void PrintTo(const succeeding &c, std::ostream *os)
	{
		*os << name_of(c.from) << ", " << c.faults;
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
		succeeding{source::pipe, "read@1=short,write@2=short,write@3=short"},
		// An interrupted call is made again: FUSE and NFS intr mounts give EINTR.
		succeeding{source::pipe, "read@1=" + std::to_string(EINTR)},
		succeeding{source::pipe, "write@1=" + std::to_string(EINTR)},
		succeeding{source::file, "copy_file_range@1=" + std::to_string(EINTR)}));

// A pipe is mirrored from the first copy read back from the output; a file is
// read again. A read that fails or comes back empty is reported, naming the
// file it read; one that comes back short is carried on.
TEST(Fault, MirrorRereadsTheRightFileAndReportsWhatFails)
{
	struct reread {
		source from;
		std::string faults;
		std::string err;  // empty for success
	};
	for (const reread &c :
	     {reread{source::pipe, "pread@1=" + eio, "mbtrim: cut.rom: cannot read it back: Input/output error\n"},
	      reread{source::pipe, "pread@1=zero", "mbtrim: cut.rom: Cannot be read again to mirror it\n"},
	      reread{source::pipe, "pread@1=short", ""},
	      reread{source::pipe, "pread@1=" + std::to_string(EINTR), ""},
	      reread{source::file, "pread@1=" + eio, "mbtrim: game.rom: cannot read: Input/output error\n"},
	      reread{source::file, "pread@1=zero",
	             "mbtrim: game.rom: Cannot be read again to mirror it\n"}}) {
		sandbox box;
		box.write("cut.rom", "old");
		std::string rom = random_bytes(100000);
		outcome r = run_from(box, c.from, rom, {"--mirror", "IN", "cut.rom", "01"},
		                     with_faults(c.faults));
		EXPECT_EQ(r.err, c.err) << c.faults;
		EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.faults;
		EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"})) << c.faults;
		if (c.err.empty()) {
			EXPECT_TRUE(same_bytes(box.read("cut.rom"), mirrored(rom, megabit))) << c.faults;
		} else {
			EXPECT_EQ(box.read("cut.rom"), "old") << c.faults;
		}
	}
}

TEST(Fault, ReadFailureIsNotCoveredByPadding)
{
	for (bool existing : {true, false}) {
		sandbox box;
		box.write("game.rom", random_bytes(3 * megabit));
		if (existing)
			box.write("cut.rom", "old");
		outcome r = box.run({"-p", "game.rom", "cut.rom", "04"}, with_faults("copy_file_range@1=" + eio));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: game.rom: cannot read: Input/output error\n");
		EXPECT_EQ(box.names(), existing ? (strings{"cut.rom", "game.rom"}) : strings{"game.rom"});
	}
}

// A new output is made whole or not at all, by either way of making it.
TEST(Fault, FailedRunIntoANewOutputLeavesNothing)
{
	for (bool named : {false, true}) {
		for (std::string faults : {"copy_file_range@1=" + eio, "close@*=" + eio,
		                           "linkat@*=" + eio, "renameat2@*=" + eio}) {
			sandbox box;
			box.write("game.rom", random_bytes(3 * megabit));
			outcome r = box.run({"game.rom", "new.rom", "02"}, with_faults(faults, named));
			std::string why = faults.starts_with("copy")    ? "game.rom: cannot read"
			                  : faults.starts_with("close") ? "new.rom: cannot close"
			                                                : "new.rom: cannot give the finished cut its name";
			bool unused = named ? faults.starts_with("linkat") : faults.starts_with("renameat2");
			EXPECT_EQ(r.status, unused ? 0 : 1) << faults << (named ? ", named" : "");
			if (!unused) {
				EXPECT_EQ(r.err, "mbtrim: " + why + ": Input/output error\n") << faults;
				EXPECT_EQ(box.names(), strings{"game.rom"}) << faults << (named ? ", named" : "");
			}
		}
	}
}

// An in-place trim writes nothing but its length: a failure to set that is
// the run's, and a failure to close the file afterwards loses nothing.
TEST(Fault, InPlaceTrimFailsOnlyWhenTheLengthCannotBeSet)
{
	sandbox box;
	std::string rom = random_bytes(3 * megabit);
	box.write("game.rom", rom);
	outcome r = box.run({"game.rom", "game.rom", "01"}, with_faults("ftruncate@1=" + eio));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: game.rom: cannot cut it to length: Input/output error\n");
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom));

	r = box.run({"game.rom", "game.rom", "01"}, with_faults("close@*=" + eio));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "mbtrim: game.rom: warning: closing: Input/output error\n");
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom.substr(0, megabit)));
}

TEST(Fault, PadThatMeetsTheFileSizeLimitNamesTheOutput)
{
	sandbox box;
	box.write("game.rom", random_bytes(100000));
	outcome r = box.run({"-p", "game.rom", "cut.rom", "04"},
	                    {.ignored = {SIGXFSZ}, .file_size_limit = 200000});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: cut.rom: cannot write: File too large\n");
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

TEST(Fault, TemporaryThatCannotBeRemovedIsNamed)
{
	sandbox box;
	outcome r = cut_with_faults(box, random_bytes(3 * megabit), source::file,
	                            "renameat2@1=" + eio + ",unlinkat@*=" + std::to_string(EPERM));
	EXPECT_EQ(r.status, 1);
	strings names = box.names();
	ASSERT_EQ(names.size(), 3u);
	const std::string &temp = names[0];
	EXPECT_TRUE(temp.starts_with(".mbtrim-")) << temp;
	EXPECT_EQ(r.err, "mbtrim: cut.rom: cannot rename the finished cut over it: Input/output error\n"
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

// Counted, not measured by position: a pipe has none, and 32 bits would wrap.
TEST(Large, PipeAcrossFourGibibytesArrivesWhole)
{
	constexpr std::uint64_t sent = (std::uint64_t{4} << 30) + 2 * megabit;
	constexpr std::uint64_t want = (std::uint64_t{4} << 30) + megabit;  // 32769 Mbit
	sandbox box;
	int in[2], out[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	pid_t pid = box.start({"-", "-", "32769"}, {.in = in[0], .out = out[1]});
	close(in[0]);
	close(out[1]);
	std::thread feeder([fd = in[1]] {
		std::vector<char> zeros(1 << 20);
		for (std::uint64_t left = sent; left > 0;) {
			ssize_t n = write(fd, zeros.data(), std::min<std::uint64_t>(left, zeros.size()));
			if (n <= 0)
				break;  // the command stopped reading at its bound
			left -= static_cast<std::uint64_t>(n);
		}
		close(fd);
	});
	std::uint64_t got = 0;
	std::vector<char> buf(1 << 20);
	for (ssize_t n; (n = read(out[0], buf.data(), buf.size())) > 0;)
		got += static_cast<std::uint64_t>(n);
	close(out[0]);
	outcome r = box.finish(pid);
	feeder.join();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(got, want);
}

TEST(Large, InPlaceTrimOfASparseFileAcrossFourGibibytes)
{
	sandbox box;
	constexpr std::uint64_t keep = (std::uint64_t{9} << 30) / 2;  // 4.5 GiB, 36864 Mbit
	box.write("big.rom", "");
	fs::resize_file(box.path("big.rom"), std::uint64_t{5} << 30);
	outcome r = box.run({"big.rom", "big.rom", "36864"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(fs::file_size(box.path("big.rom")), keep);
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
		outcome r = box.run({"game.rom", out.string(), "01"});
		std::string got = slurp(out);
		EXPECT_EQ(r.status, 0) << what << ": " << r.err;
		EXPECT_TRUE(same_bytes(got, rom.substr(0, megabit))) << what;
	}
	fs::remove(out);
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

std::string xattr(const fs::path &p, const char *name)
{
	char value[256];
	ssize_t n = getxattr(p.c_str(), name, value, sizeof value);
	return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

// An access ACL as the kernel stores it: a header, then tag, permissions and
// id for the owner, one named user, the group, the mask and the others.
std::string acl_granting(uid_t user)
{
	std::string acl;
	auto put = [&acl](std::uint32_t v, int bytes) {
		for (int i = 0; i < bytes; ++i)
			acl += static_cast<char>(v >> (8 * i));
	};
	put(2, 4);
	for (auto [tag, perm, id] : {std::tuple{1u, 6u, ~0u}, {2u, 6u, user}, {4u, 4u, ~0u},
	                             {0x10u, 6u, ~0u}, {0x20u, 4u, ~0u}}) {
		put(tag, 2);
		put(perm, 2);
		put(id, 4);
	}
	return acl;
}

TEST(Attributes, ReplacedFileKeepsItsExtendedAttributesAndAcl)
{
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("cut.rom", "old");
	fs::path old = box.path("cut.rom");
	std::string acl = acl_granting(4321);
	if (setxattr(old.c_str(), "user.origin", "cart", 4, 0) != 0 ||
	    setxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
		GTEST_SKIP() << "no user xattrs or ACLs here";
	std::string stored = xattr(old, "system.posix_acl_access");

	outcome r = box.run({"game.rom", "cut.rom", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(xattr(old, "user.origin"), "cart");
	EXPECT_EQ(xattr(old, "system.posix_acl_access"), stored);

	// An attribute lost to an I/O error is a failed run, and the old file stays.
	box.write("cut.rom", "old");
	setxattr(old.c_str(), "user.origin", "cart", 4, 0);
	r = box.run({"game.rom", "cut.rom", "01"}, with_faults("fsetxattr@*=" + eio));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: cut.rom: cannot copy its extended attributes: Input/output error\n");
	EXPECT_EQ(box.read("cut.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"}));
}

// Writing a file drops its capabilities, so a replacement never takes them.
TEST(Attributes, FileCapabilitiesAreNotCarriedOver)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give a file capabilities";
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("tool.bin", "old");
	// Revision 2, effective, permitted CAP_NET_RAW (13).
	const unsigned char caps[20] = {0x01, 0, 0, 0x02, 0, 0x20, 0, 0};
	if (setxattr(box.path("tool.bin").c_str(), "security.capability", caps, sizeof caps, 0) != 0)
		GTEST_SKIP() << "no file capabilities here";

	outcome r = box.run({"game.rom", "tool.bin", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(getxattr(box.path("tool.bin").c_str(), "security.capability", nullptr, 0), -1);
	EXPECT_EQ(errno, ENODATA);
}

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


// A set-id bit is kept only for the owner and group it was set for: root,
// whose every mode takes, must drop the setgid bit of a file whose group it
// could not give the replacement.
TEST(Attributes, SetIdBitIsDroppedWhereItsGroupCannotBeKept)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, whose mode keeps a setgid bit of any group";
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("tool.bin", "old");
	ASSERT_EQ(chown(box.path("tool.bin").c_str(), 0, 4242), 0);
	chmod(box.path("tool.bin").c_str(), 02755);

	outcome r = box.run({"game.rom", "tool.bin", "01"}, with_faults("fchown@*=" + std::to_string(EPERM)));
	EXPECT_EQ(r.status, 0) << r.err;
	stat_of s(box.path("tool.bin"));
	EXPECT_NE(s.st.st_gid, 4242u);
	EXPECT_EQ(s.st.st_mode & 07777, 0755u);
}

// A file system that labels every new file gives the replacement its own
// attributes first: the old file's still take their place.
TEST(Attributes, AttributesTheFileSystemSetFirstAreReplaced)
{
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("cut.rom", "old");
	if (setxattr(box.path("cut.rom").c_str(), "user.origin", "cart", 4, 0) != 0)
		GTEST_SKIP() << "no user xattrs here";
	outcome r = box.run({"game.rom", "cut.rom", "01"}, with_faults("fsetxattr@*=preset"));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(xattr(box.path("cut.rom"), "user.origin"), "cart");
}

// A new output whose mode cannot be set fails, but for a file system that
// keeps no modes (FAT, where fchmod fails and every file shows one mode):
// there the file keeps what it shows, as a shell's > would leave it.
struct mode_refusal {
	std::string faults;
	int status;

	friend void PrintTo(const mode_refusal &c, std::ostream *os) { *os << c.faults; }
};

class NewMode : public testing::TestWithParam<mode_refusal> {};

TEST_P(NewMode, MustTakeWhereModesAreKept)
{
	const mode_refusal &c = GetParam();
	for (bool named : {false, true}) {
		sandbox box;
		std::string rom = random_bytes(megabit);
		box.write("game.rom", rom);
		outcome r = box.run({"game.rom", "new.rom", "01"}, with_faults(c.faults, named));
		EXPECT_EQ(r.status, c.status) << (named ? "named: " : "unnamed: ") << r.err;
		if (c.status == 0) {
			EXPECT_TRUE(same_bytes(box.read("new.rom"), rom));
		} else {
			EXPECT_EQ(box.names(), strings{"game.rom"});
		}
	}
}

const std::string enosys = std::to_string(ENOSYS);

INSTANTIATE_TEST_SUITE_P(
	Table, NewMode,
	testing::Values(mode_refusal{"fchmod@*=" + eio, 1}, mode_refusal{"fchmod@*=" + enosys, 1},
	                mode_refusal{"fchmod@*=" + enosys + ",fstat@*=fat", 0},
	                mode_refusal{"fchmod@*=" + std::to_string(EPERM) + ",fstat@*=fat", 0}));

// Each failure is told of the file it belongs to, with the way out where
// there is one.
struct told {
	const char *what;
	strings args;
	std::string faults;
	std::string err;

	friend void PrintTo(const told &c, std::ostream *os) { *os << c.what; }
};

class Told : public testing::TestWithParam<told> {};

TEST_P(Told, NamesItsFileAndTheWayOut)
{
	const told &c = GetParam();
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("cut.rom", "old");
	outcome r = box.run(c.args, with_faults(c.faults, false, {.ignored = {SIGPIPE}}));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(box.read("cut.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"}));
}

const std::string eacces = std::to_string(EACCES), epipe = std::to_string(EPIPE);
const std::string hint = " (write it in place with: mbtrim IN - SIZE > FILE)";

INSTANTIATE_TEST_SUITE_P(
	Table, Told,
	testing::Values(
		told{"a folder that refuses a replacement", {"game.rom", "cut.rom", "01"},
		     "tmpfile@*=" + eacces + ",excl@*=" + eacces,
		     "mbtrim: cut.rom: cannot make a replacement in .: Permission denied" + hint + "\n"},
		told{"a rename that the folder refuses", {"game.rom", "cut.rom", "01"},
		     "renameat2@*=" + eacces + ",renameat@*=" + eacces,
		     "mbtrim: cut.rom: cannot rename a replacement over it in .: Permission denied" + hint +
		         "\n"},
		told{"a folder that refuses a new file", {"game.rom", "new.rom", "01"},
		     "tmpfile@*=" + eacces + ",excl@*=" + eacces, "mbtrim: new.rom: Permission denied\n"},
		told{"a full disk while mirroring a file", {"-m", "game.rom", "cut.rom", "04"},
		     "copy_file_range@*=18,sendfile@*=18,write@2=" + enospc,
		     "mbtrim: cut.rom: cannot write: No space left on device\n"},
		told{"a reader gone, with SIGPIPE ignored", {"game.rom", "cut.rom", "01"},
		     "copy_file_range@1=" + epipe, "mbtrim: cut.rom: cannot write: Broken pipe\n"}));

// A replacement refused in the root folder names that folder.
TEST(Fault, RefusedReplacementInTheRootFolderNamesIt)
{
	std::string name = "/mbtrim-test-" + std::to_string(getpid()) + ".rom";
	{
		std::ofstream f(name);
		if (!(f << "old"))
			GTEST_SKIP() << "the root folder takes no new files here";
	}
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	outcome r = box.run({"game.rom", name, "01"},
	                    with_faults("renameat2@*=" + std::to_string(EPERM) + ",renameat@*=" +
	                                std::to_string(EPERM)));
	std::string left = slurp(name);
	fs::remove(name);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: " + name + ": cannot rename a replacement over it in /: Operation not "
	                 "permitted (write it in place with: mbtrim IN - SIZE > FILE)\n");
	EXPECT_EQ(left, "old");
}

// A temporary that someone else removed is not the run's to report as left.
TEST(Fault, TemporaryRemovedBySomeoneElseIsNotReportedLeft)
{
	sandbox box;
	box.write("out.rom", "old");
	held_cut cut(box, "out.rom", with_faults("", true));
	ASSERT_TRUE(cut.started());
	for (const std::string &name : box.names())
		if (name.starts_with(".mbtrim-"))
			fs::remove(box.path(name));
	outcome r = cut.finish();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.find("left"), std::string::npos) << r.err;
	EXPECT_EQ(box.read("out.rom"), "old");
}

}  // namespace
