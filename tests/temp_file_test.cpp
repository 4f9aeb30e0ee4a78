// How a finished cut takes its name, by each way the file system allows, and
// what it does when another process makes, swaps or removes a file at that
// name just before: the injector does that at the very call, so each race is
// run the same way every time.

#include "harness.hpp"
#include "temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

const std::string einval = std::to_string(EINVAL), eperm = std::to_string(EPERM);

// A file system without O_TMPFILE: the cut is written under a temporary name.
// Without RENAME_NOREPLACE or RENAME_EXCHANGE as well, it is linked to a new
// name; without hard links too (FAT, and exFAT through FUSE), the new name is
// first taken by an empty file of the run's own.
struct file_system {
	const char *what;
	bool named;
	std::string faults;

	friend void PrintTo(const file_system &c, std::ostream *os) { *os << c.what; }
};

const file_system unnamed{"unnamed files", false, ""};
const file_system named{"named temporaries", true, ""};
const file_system no_flags{"no rename flags", true, "renameat2@*=" + einval};
const file_system no_links{"no rename flags nor links", true,
                           "renameat2@*=" + einval + ",linkat@*=" + eperm};
const file_system old_kernel{"a kernel without renameat2", false,
                             "renameat2@*=" + std::to_string(ENOSYS)};

launch on(const file_system &fs, const std::string &faults)
{
	std::string all = fs.faults;
	if (!faults.empty())
		all += (all.empty() ? "" : ",") + faults;
	return with_faults(all, fs.named);
}

class Naming : public testing::TestWithParam<file_system> {};

TEST_P(Naming, NewAndReplacedOutputsGetTheWholeCutAndNothingElse)
{
	for (bool existing : {false, true}) {
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
		sandbox box;
		std::string rom = random_bytes(3 * megabit);
		box.write("game.rom", rom);
		if (existing)
			box.write("out.rom", "old");
		outcome r = box.run({"game.rom", "out.rom", "02"}, on(GetParam(), ""));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(same_bytes(box.read("out.rom"), rom.substr(0, 2 * megabit)));
		EXPECT_EQ(box.names(), (strings{"game.rom", "out.rom"})) << existing;
	}
}

// A file made under a new output's name just before the cut takes it is
// someone else's: it stays, and the run fails, leaving nothing of its own.
// The file is planted at whichever call names the cut.
TEST_P(Naming, FileMadeUnderTheNewNameJustBeforeIsKept)
{
	sandbox box;
	box.write("game.rom", random_bytes(3 * megabit));
	outcome r = box.run({"game.rom", "out.rom", "02"},
	                    on(GetParam(), "renameat@1=plant,renameat2@1=plant,linkat@1=plant,"
	                                   "excl@2=plant"));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: out.rom: File was moved or replaced during the run\n");
	EXPECT_EQ(box.read("out.rom"), "planted");
	EXPECT_EQ(box.names(), (strings{"game.rom", "out.rom"}));
}

// A file put in place of the old output after it was checked, just before
// the cut replaces it, is not overwritten where the kernel can exchange the
// two names, which is everywhere but the file systems that lack the flag.
TEST_P(Naming, FileSwappedInForTheOldOutputJustBeforeIsKept)
{
	if (GetParam().faults.find("renameat2") != std::string::npos)
		GTEST_SKIP() << "no exchange here: the look and the rename stay two calls";
	sandbox box;
	box.write("game.rom", random_bytes(3 * megabit));
	box.write("out.rom", "old");
	outcome r = box.run({"game.rom", "out.rom", "02"},
	                    on(GetParam(), "renameat@1=plant,renameat2@1=plant"));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: out.rom: File was moved or replaced during the run\n");
	EXPECT_EQ(box.read("out.rom"), "planted");
	EXPECT_EQ(box.names(), (strings{"game.rom", "out.rom"}));
}

INSTANTIATE_TEST_SUITE_P(Table, Naming,
                         testing::Values(unnamed, named, no_flags, no_links, old_kernel), row_name{});

// Where the name was taken by an empty file of the run's own and the rename
// over it fails, that file goes too: nothing is left under the name.
TEST(Naming, ReservationIsRemovedWhenTheRenameOverItFails)
{
	sandbox box;
	box.write("game.rom", random_bytes(3 * megabit));
	outcome r = box.run({"game.rom", "out.rom", "02"}, on(no_links, "renameat@1=" + std::to_string(EIO)));
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(r.err.starts_with("mbtrim: out.rom: ")) << r.err;
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

// Where neither a no-replace rename nor a link can be had, no call closes the
// window between the last look at a name and a rename onto it, and a file
// renamed onto it just then is lost; so nothing else stands in that window:
// each rename comes right after the look at the name it moves and then at
// the one it takes, for a new output, a replaced one and a set over old chips.
TEST(Naming, NothingStandsBetweenTheLastLookAndTheRename)
{
	for (bool split : {false, true})
		for (bool existing : {false, true}) {
			SCOPED_TRACE(testing::Message() << "split: " << split << ", existing: " << existing);
			sandbox box;
			box.write("game.rom", random_bytes(3 * megabit));
			if (existing)
				box.write("out.rom", "old"), box.write("b.rom", "old");
			std::string trace = box.path("../trace").string();
			launch how = on(no_links, "");
			how.env.push_back("MBTRIM_TRACE=" + trace);
			outcome r = box.run(split ? strings{"--split", "game.rom", "out.rom", "b.rom", "02"}
			                          : strings{"game.rom", "out.rom", "02"},
			                    how);
			ASSERT_EQ(r.status, 0) << r.err;
			strings calls;
			std::istringstream lines(slurp(trace));
			for (std::string line; std::getline(lines, line);)
				calls.push_back(line);
			int renames = 0;
			for (std::size_t i = 2; i < calls.size(); ++i) {
				std::istringstream words(calls[i]);
				std::string call, from, to;
				if (!(words >> call >> from >> to) || call != "renameat")
					continue;
				++renames;
				EXPECT_EQ(calls[i - 1], "fstatat " + to) << calls[i];
				EXPECT_EQ(calls[i - 2], "fstatat " + from) << calls[i];
			}
			EXPECT_EQ(renames, split ? (existing ? 4 : 2) : 1);
		}
}

// An output seen to exist and gone by the time it is opened is a new output:
// a run that then fails has made nothing.
TEST(Naming, OutputThatVanishesBeforeItsOpenIsNotMadeByAFailedRun)
{
	sandbox box;
	box.write("out.rom", "old");
	outcome r = box.run({"-m", "/dev/null", "out.rom", "04"}, with_faults("open@2=vanish"));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: /dev/null: Empty, nothing to mirror\n");
	EXPECT_EQ(box.names(), strings{});
}

// A temporary name that another file already has is never opened, and the
// run tries another: the names are made the same by the injector.
TEST(Naming, TemporaryNameTakenByAnotherFileIsLeftToIt)
{
	for (bool existing : {false, true}) {
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
		sandbox box;
		std::string rom = random_bytes(3 * megabit);
		box.write("game.rom", rom);
		box.write(".mbtrim-AAAAAA", "bystander");
		if (existing)
			box.write("out.rom", "old");
		outcome r = box.run({"game.rom", "out.rom", "02"}, with_faults("getrandom@1=fixed", true));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(box.read(".mbtrim-AAAAAA"), "bystander");
		EXPECT_TRUE(same_bytes(box.read("out.rom"), rom.substr(0, 2 * megabit)));
		EXPECT_EQ(box.names(), (strings{".mbtrim-AAAAAA", "game.rom", "out.rom"}));
	}
}

// A file that another process puts under the run's temporary name, where
// the old output waits to be removed, is left to it, and the user told of
// it: it would pass for one the run forgot.
TEST(Naming, FileUnderTheTemporaryNameIsLeftAndNamed)
{
	sandbox box;
	std::string rom = random_bytes(3 * megabit);
	box.write("game.rom", rom);
	box.write("out.rom", "old");
	outcome r = box.run({"game.rom", "out.rom", "02"},
	                    with_faults("getrandom@*=fixed,fstatat:.mbtrim-AAAAAA@2=plant"));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "mbtrim: out.rom: left .mbtrim-AAAAAA as it is: another file took that name "
	                 "during the run\n");
	EXPECT_TRUE(same_bytes(box.read("out.rom"), rom.substr(0, 2 * megabit)));
	EXPECT_EQ(box.read(".mbtrim-AAAAAA"), "planted");
}

}  // namespace

namespace {

// The temporary file in-process: each step from the state it belongs to,
// and any step out of turn a mistake of the program's that stops the run
// without touching a file.
TEST(TempFile, StepsOutOfTurnStopTheRunAndChangeNothing)
{
	const char *refused = "^mbtrim: internal error: temp_file::[a-z_]+ out of turn\n$";
	sandbox box;
	mbtrim::platform::folder dir(open(box.path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	ASSERT_TRUE(dir);
	{
		mbtrim::temp_file t;
		EXPECT_DEATH((void)t.close(), refused);
		EXPECT_DEATH((void)t.name_new("early.bin"), refused);
		EXPECT_DEATH((void)t.roll_back(), refused);
		ASSERT_FALSE(t.create(dir));
		EXPECT_DEATH((void)t.create(dir), refused);
		EXPECT_DEATH((void)t.name_new("unwritten.bin"), refused);
		ASSERT_EQ(write(t.fd(), "cut", 3), 3);
		ASSERT_FALSE(t.close());
		EXPECT_DEATH((void)t.close(), refused);
		ASSERT_FALSE(t.name_new("new.bin"));
		EXPECT_DEATH((void)t.name_new("again.bin"), refused);
		t.discard();  // named: nothing to discard
	}
	EXPECT_EQ(box.names(), strings{"new.bin"});
	EXPECT_EQ(box.read("new.bin"), "cut");

	// Taken back, the file goes, and nothing more can be done with it.
	mbtrim::temp_file t;
	ASSERT_FALSE(t.create(dir));
	ASSERT_FALSE(t.close());
	ASSERT_FALSE(t.name_new("taken.bin"));
	ASSERT_FALSE(t.roll_back());
	EXPECT_DEATH((void)t.roll_back(), refused);
	EXPECT_EQ(box.names(), strings{"new.bin"});
}

// The abort goes through the fatal signals' handler, which removes the
// files of the run's own that a fatal signal would.
TEST(TempFile, StepOutOfTurnRemovesTheRunsFilesAsItAborts)
{
	sandbox box;
	box.write(".mbtrim-AAAAAA", "partial");
	mbtrim::platform::folder dir(open(box.path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	ASSERT_TRUE(dir);
	auto abort_holding = [&dir] {
		mbtrim::platform::leftover own;
		own.dir = &dir;
		own.name = ".mbtrim-AAAAAA";
		mbtrim::unique_fd fd(openat(dir.get(), own.name, O_RDONLY | O_CLOEXEC));
		if (!fd || mbtrim::platform::describe(fd.get(), own.info))
			return;
		{
			mbtrim::platform::signal_block held;
			mbtrim::platform::catch_fatal_signals();
			mbtrim::platform::remember(own);
		}
		mbtrim::temp_file t;
		(void)t.close();
	};
	EXPECT_EXIT(abort_holding(), testing::KilledBySignal(SIGABRT),
	            "^mbtrim: internal error: temp_file::close out of turn\n$");
	EXPECT_EQ(box.names(), strings{});
}

}  // namespace
