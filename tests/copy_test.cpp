// The copy's failures that real files cannot provoke, injected into the
// command from outside, each told of its file; and copies past 4 GiB.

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
		        "cannot give it the old file's mode: Operation not permitted"}),
	row_name{});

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
		succeeding{source::file, "copy_file_range@1=" + std::to_string(EINTR)}),
	row_name{});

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
	      // A file's first read by offset is the look at what it holds.
	      reread{source::file, "pread@2=" + eio, "mbtrim: game.rom: cannot read: Input/output error\n"},
	      reread{source::file, "pread@2=zero",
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
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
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
		SCOPED_TRACE(testing::Message() << "named: " << testing::PrintToString(named));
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
		     "copy_file_range@1=" + epipe, "mbtrim: cut.rom: cannot write: Broken pipe\n"}),
	row_name{});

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

