/*
 * Runs the command on files, links, pipes, devices and awkward folders, then checks its exit
 * status, its messages and what it leaves on disk. A test builds its input in a sandbox, starts
 * the command through box.run, run_fed or run_from, and compares the output with a slice of the
 * random input that it works out itself. Cut and Skip draw their main cases from tables, while the
 * other tests set up one situation by hand. Refused runs are also checked for an untouched old
 * output and for stray names. A umask, immutable flag or bind mount is undone before the checks
 * that follow it, and tests that need root or Wine skip themselves elsewhere.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using strings = std::vector<std::string>;

struct cut_case {
	std::size_t input;
	// Kept as text because the spelling is part of the case: "4" and "0004" must give the same
	// cut.
	std::string size;
	// Expected length of the output in bytes: the smaller of the input's length and the bound that
	// size stands for.
	std::size_t kept;

	// GoogleTest finds this by argument-dependent lookup and prints a failing row with it instead
	// of dumping raw bytes.
	friend void PrintTo(const cut_case &c, std::ostream *os)
	{
		*os << c.input << " bytes, size \"" << c.size << '"';
	}
};

class Cut : public testing::TestWithParam<cut_case> {};

TEST_P(Cut, WritesThePrefixUpToTheBound)
{
	const cut_case &c = GetParam();
	sandbox box;
	std::string rom = random_bytes(c.input);
	box.write("game.rom", rom);

	expect_success(box.run({"game.rom", "cut.rom", c.size}));
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom.substr(0, c.kept)));
	// The input must come through unchanged, even when the output is shorter than it.
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom));
}

// Sizes in plain digits count megabits of 131072 bytes, so "01" keeps 131072 of the 131073 bytes
// in the megabit + 1 row and all 131071 in the row after it. The last size, 140737488355327, is
// 2^47 - 1; times 2^17 it makes 2^64 - 2^17, the largest whole number of megabits whose byte count
// still fits in 64 bits. A bound that wrapped there would cut the 300000 bytes short.
INSTANTIATE_TEST_SUITE_P(
	Table, Cut,
	testing::Values(cut_case{32 * megabit, "04", 4 * megabit},
	                cut_case{2 * megabit, "32", 2 * megabit},
	                cut_case{1000, "00", 0},
	                cut_case{0, "01", 0},
	                cut_case{100000, "01", 100000},     // short, off a block boundary
	                cut_case{3 * 32768, "01", 3 * 32768},  // short, on a block boundary
	                cut_case{megabit, "01", megabit},
	                cut_case{megabit + 1, "01", megabit},
	                cut_case{megabit - 1, "01", megabit - 1},
	                cut_case{5 * megabit, "4", 4 * megabit},
	                cut_case{5 * megabit, "0004", 4 * megabit},
	                cut_case{11 * megabit, "100", 11 * megabit},
	                cut_case{300000, "140737488355327", 300000}),
	row_name{});

TEST(Cut, InputOnAnotherFileSystem)
{
	if (!fs::is_directory("/dev/shm"))
		GTEST_SKIP() << "no /dev/shm";
	sandbox box;
	std::string rom = random_bytes(3 * megabit + 5);
	// The process id keeps test processes running side by side from sharing this file, which lies
	// outside the sandbox.
	fs::path shm = "/dev/shm/mbtrim-test-" + std::to_string(getpid());
	// The stream is a temporary, so it is flushed and closed at the end of this statement, before
	// the command opens the file.
	std::ofstream(shm, std::ios::binary) << rom;
	outcome r = box.run({shm.string(), "cut.rom", "02"});
	// Read back and removed before the checks, so a failing one cannot leave the file in /dev/shm.
	std::string whole = slurp(shm);
	fs::remove(shm);

	expect_success(r);
	EXPECT_TRUE(same_bytes(whole, rom));
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom.substr(0, 2 * megabit)));
}

TEST(Cut, FileThatReportsNoSizeComesOutWhole)
{
	sandbox box;
	std::string version = slurp("/proc/version");
	ASSERT_FALSE(version.empty());
	// The case rests on this: stat gives a length of 0 although reading yields text. A command
	// that trusted the reported size would write an empty file.
	ASSERT_EQ(fs::file_size("/proc/version"), 0u);

	expect_success(box.run({"/proc/version", "cut.rom", "01"}));
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), version));
}

TEST(Cut, IgnoresArgumentsAfterTheThird)
{
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	box.write("game.rom", rom);

	// Only "01" may set the bound; had "02" been taken instead, all 2 Mbit would come out rather
	// than the first.
	expect_success(box.run({"game.rom", "cut.rom", "01", "02", "extra"}));
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom.substr(0, megabit)));
}

TEST(Cut, ReadsAWriteProtectedInput)
{
	sandbox box;
	std::string rom = random_bytes(megabit);
	box.write("game.rom", rom);
	// With no write bit set, an input opened for both reading and writing would be refused to an
	// ordinary user; reading alone is enough for the cut.
	chmod(box.path("game.rom").c_str(), 0444);

	expect_success(box.run({"game.rom", "cut.rom", "01"}));
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom));
}

TEST(OpenFailure, MissingInputLeavesTheOutputAlone)
{
	sandbox box;
	box.write("cut.rom", "old");
	outcome r = box.run({"missing.rom", "cut.rom", "04"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, open_error);
	EXPECT_EQ(r.err, "mbtrim: missing.rom: No such file or directory" + eol());
	EXPECT_EQ(box.read("cut.rom"), "old");
	// The full list of names also shows that no temporary was left beside the old output.
	EXPECT_EQ(box.names(), strings{"cut.rom"});
}

TEST(OpenFailure, UnusableOutputPathCreatesNothing)
{
	struct bad_output {
		std::string path;
		std::string reason;
	};
	// Two ways for an output to be unusable: its parent folder does not exist, or the path is
	// itself a folder.
	for (const bad_output &c : {bad_output{"nodir/cut.rom", "cannot create it: no folder nodir"},
	                            bad_output{"folder", "Is a directory"}}) {
		SCOPED_TRACE(c.path);
		sandbox box;
		box.write("game.rom", "rom");
		fs::create_directory(box.path("folder"));
		outcome r = box.run({"game.rom", c.path, "04"});
		EXPECT_EQ(r.status, 1) << c.path;
		EXPECT_EQ(r.out, open_error);
		EXPECT_EQ(r.err, "mbtrim: " + c.path + ": " + c.reason + eol());
		EXPECT_EQ(box.names(), (strings{"folder", "game.rom"}));
		// The listing above shows the folder's name but not its contents, so a stray file inside
		// it has to be looked for separately.
		EXPECT_TRUE(fs::is_empty(box.path("folder")));
	}
}

// A folder that is a drive letter with no drive behind it is called so.
TEST(OpenFailure, MissingDriveIsNamedOnWindows)
{
	const char *prefix = std::getenv("WINEPREFIX");
	if (!windows_build() || !prefix)
		GTEST_SKIP() << "for the Windows build under Wine";
	// Wine keeps its drive letters as entries in dosdevices, so an existing q: would make the
	// output path valid and the expected message wrong.
	if (fs::exists(fs::path(prefix) / "dosdevices" / "q:"))
		GTEST_SKIP() << "this Wine has a drive Q:";
	sandbox box;
	box.write("game.rom", "rom");
	outcome r = box.run({"game.rom", "Q:\\cut.rom", "04"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: Q:\\cut.rom: cannot create it: no drive Q:" + eol());
}

TEST(OpenFailure, WriteProtectedOutputKeepsItsContent)
{
	// Root on Linux passes over permission bits, so the write would not be refused there. The
	// Windows build is still tested as root.
	if (geteuid() == 0 && !windows_build())
		GTEST_SKIP() << "root may write to any file";
	sandbox box;
	box.write("game.rom", "rom");
	box.write("cut.rom", "old");
	// Renaming a new file over this one would need write permission on the folder only, so the
	// refusal has to come from the command heeding the old file's own mode.
	chmod(box.path("cut.rom").c_str(), 0444);
	outcome r = box.run({"game.rom", "cut.rom", "04"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, open_error);
	EXPECT_EQ(box.read("cut.rom"), "old");
}

TEST(Replace, SameFileInAndOutIsTrimmedInPlace)
{
	for (std::string spelling : {"game.rom", "./game.rom", "sub/../game.rom"}) {
		SCOPED_TRACE(testing::Message() << "spelling: " << testing::PrintToString(spelling));
		sandbox box;
		std::string rom = random_bytes(3 * megabit);
		box.write("game.rom", rom);
		// Needed for the third spelling: the kernel resolves "sub/../game.rom" by walking through
		// sub, which must therefore exist.
		fs::create_directory(box.path("sub"));

		expect_success(box.run({"game.rom", spelling, "01"}));
		EXPECT_TRUE(same_bytes(box.read("game.rom"), rom.substr(0, megabit))) << spelling;
		EXPECT_EQ(box.names(), (strings{"game.rom", "sub"}));
	}
}

TEST(Replace, HardLinkedOutputIsCutWithoutHarmingTheInput)
{
	sandbox box;
	std::string rom = random_bytes(3 * megabit);
	box.write("game.rom", rom);
	// Both names now lead to one inode. Writing or truncating alias.rom in place would cut
	// game.rom as well, so the output has to become a new file under its own name. Telling "same
	// file" by inode alone would wrongly choose the in-place trim here.
	fs::create_hard_link(box.path("game.rom"), box.path("alias.rom"));

	expect_success(box.run({"game.rom", "alias.rom", "01"}));
	EXPECT_TRUE(same_bytes(box.read("alias.rom"), rom.substr(0, megabit)));
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom));
}

TEST(Replace, SymlinkedOutputReplacesItsTarget)
{
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	box.write("game.rom", rom);
	fs::create_directory(box.path("roms"));
	box.write("roms/cut.rom", "old");
	// A relative target is resolved from the folder that holds the link, so this leads to
	// roms/cut.rom inside the sandbox.
	fs::create_symlink("roms/cut.rom", box.path("link.rom"));
	// The target does not exist yet; the cut must create roms/new.rom and leave the link standing.
	fs::create_symlink("roms/new.rom", box.path("dangling.rom"));

	fs::create_symlink("game.rom", box.path("self.rom"));

	expect_success(box.run({"game.rom", "link.rom", "01"}));
	expect_success(box.run({"game.rom", "dangling.rom", "01"}));
	// Run last because self.rom leads to the input: this shortens game.rom from 2 Mbit to 1, and
	// the two runs before it need the full length to show a real cut.
	expect_success(box.run({"game.rom", "self.rom", "01"}));
	// Renaming a finished cut over the link itself would turn it into a regular file; the rename
	// has to happen at the link's target.
	for (const char *link : {"link.rom", "dangling.rom", "self.rom"})
		EXPECT_TRUE(fs::is_symlink(box.path(link))) << link;
	EXPECT_TRUE(same_bytes(box.read("roms/cut.rom"), rom.substr(0, megabit)));
	EXPECT_TRUE(same_bytes(box.read("roms/new.rom"), rom.substr(0, megabit)));
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom.substr(0, megabit)));
}

// A chain of links is followed as the kernel follows it, up to its limit of
// 40, and no further.
TEST(Replace, ChainOfLinksIsFollowedAsFarAsTheKernelGoes)
{
	sandbox box;
	std::string rom = random_bytes(2 * megabit);
	box.write("game.rom", rom);
	box.write("cut.rom", "old");
	std::string to = "cut.rom";
	// link1 points at cut.rom and each later link at the one before it, so opening linkN passes
	// through N links: 41 for link41, one over the limit, and 10 for link10.
	for (int i = 1; i <= 41; ++i) {
		std::string link = "link" + std::to_string(i);
		fs::create_symlink(to, box.path(link));
		to = link;
	}
	outcome r = box.run({"game.rom", "link41", "01"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: link41: Too many levels of symbolic links" + eol());
	EXPECT_EQ(box.read("cut.rom"), "old");

	expect_success(box.run({"game.rom", "link10", "01"}));
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom.substr(0, megabit)));
	// 41 links plus game.rom and cut.rom make 43, so neither the refused run nor the good one left
	// anything extra.
	EXPECT_EQ(box.names().size(), 43u);
}

// Where no file can be made or renamed beside the output, the old one stays,
// and the message says why and how to write it in place instead.
TEST(Replace, FolderThatRefusesAReplacementIsNamedWithTheWayOut)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, for chattr and a bind mount";
	const std::string hint = " (write it in place with: mbtrim IN - SIZE > FILE)";
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	fs::create_directory(box.path("locked"));
	box.write("locked/out.rom", "old");
	std::string dir = box.path("locked").string();
	// An immutable folder takes no new, renamed or removed entries, even from root, yet a file
	// already in it can still be written. That is why the hint about writing in place is a real
	// way out.
	if (std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) != 0)
		GTEST_SKIP() << "no chattr +i here";
	outcome r = box.run({"game.rom", "locked/out.rom", "01"});
	// Cleared before the checks, so that the folder does not stay locked whatever they find.
	std::system(("chattr -i '" + dir + "'").c_str());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, open_error);
	EXPECT_EQ(r.err, "mbtrim: locked/out.rom: cannot make a replacement in locked: "
	                 "Operation not permitted" + hint + "\n");
	EXPECT_EQ(box.read("locked/out.rom"), "old");

	box.write("bound.rom", "old");
	box.write("other.rom", "other");
	// A file that is a mount point cannot be renamed over: the kernel answers EBUSY. Making the
	// temporary beside it still works, so this reaches the later of the two failures.
	if (mount(box.path("other.rom").c_str(), box.path("bound.rom").c_str(), nullptr, MS_BIND,
	          nullptr) != 0)
		GTEST_SKIP() << "no bind mount here";
	r = box.run({"game.rom", "bound.rom", "01"});
	// Has to be read while the mount is up: bound.rom then shows the content of other.rom, so
	// "other" is the untouched state and "old" lies hidden beneath it.
	std::string kept = box.read("bound.rom");
	umount2(box.path("bound.rom").c_str(), MNT_DETACH);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: bound.rom: cannot rename a replacement over it in .: "
	                 "Device or resource busy" + hint + "\n");
	EXPECT_EQ(kept, "other");
	EXPECT_EQ(box.names(), (strings{"bound.rom", "game.rom", "locked", "other.rom"}));
}

TEST(Replace, KeepsTheOldPermissionsAndGivesNewFilesTheUmask)
{
	sandbox box;
	box.write("game.rom", random_bytes(1000));
	box.write("old.rom", "old");
	chmod(box.path("old.rom").c_str(), 0640);

	// The umask belongs to the whole process and is inherited by the commands started here, so it
	// is put back before any check can end the test.
	mode_t saved = umask(027);
	outcome replaced = box.run({"game.rom", "old.rom", "01"});
	outcome created = box.run({"game.rom", "new.rom", "01"});
	umask(saved);

	expect_success(replaced);
	expect_success(created);
	struct stat st;
	ASSERT_EQ(stat(box.path("old.rom").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	ASSERT_EQ(stat(box.path("new.rom").c_str(), &st), 0);
	// A new file asks for 0666, and 0666 without the bits of 027 is 0640. The mask 07777 drops the
	// file type from st_mode and keeps the permission, set-id and sticky bits.
	EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(CopyFailure, WriteErrorIsReported)
{
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	// /dev/full opens normally and fails each write with ENOSPC, so the error comes from the copy
	// and not from the open.
	outcome r = box.run({"game.rom", "/dev/full", "01"});
	EXPECT_EQ(r.status, 1);
	// The open failures above put open_error on standard output; once the copy has begun, a
	// failure is told on standard error alone.
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "mbtrim: /dev/full: cannot write: No space left on device" + eol());
}

// A 1 MiB tmpfs, mounted for the test's lifetime where the system allows it.
class small_disk {
public:
	explicit small_disk(const fs::path &dir) : dir_(dir)
	{
		fs::create_directory(dir_);
		// A refused mount is only recorded, not reported, so the caller must ask mounted() before
		// relying on the size limit; without the mount, dir is a plain folder.
		mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m") == 0;
	}
	~small_disk()
	{
		// The lazy unmount detaches the disk at once even if something still has a file open on
		// it.
		if (mounted_)
			umount2(dir_.c_str(), MNT_DETACH);
	}
	// A copy would unmount the same folder a second time when destroyed.
	small_disk(const small_disk &) = delete;
	small_disk &operator=(const small_disk &) = delete;

	bool mounted() const { return mounted_; }

private:
	fs::path dir_;
	bool mounted_;
};

TEST(CopyFailure, FullDiskLeavesTheOldOutputAndNoTemporary)
{
	sandbox box;
	// Declared after box so that it is destroyed first: the disk is unmounted before the sandbox
	// around it goes away.
	small_disk disk(box.path("disk"));
	if (!disk.mounted())
		GTEST_SKIP() << "mounting a tmpfs needs root";
	// Input and output share the small disk, so the kernel copies and runs
	// out of room halfway.
	box.write("disk/game.rom", random_bytes(700000));
	box.write("disk/cut.rom", "old");

	// The disk holds 1048576 bytes, and the 700000 of the input leave at most 348576, too few for
	// a second copy. The bound of 8 Mbit is 1048576 bytes, so it does not shorten the copy enough
	// to fit.
	outcome r = box.run({"disk/game.rom", "disk/cut.rom", "08"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "mbtrim: disk/cut.rom: cannot write: No space left on device" + eol());
	EXPECT_EQ(box.read("disk/cut.rom"), "old");
	EXPECT_EQ(fs::file_size(box.path("disk/game.rom")), 700000u);
	// Only game.rom and cut.rom may remain; a third entry would be the temporary of the failed
	// copy.
	EXPECT_EQ(std::distance(fs::directory_iterator(box.path("disk")), {}), 2);
}

TEST(OpenFailure, FolderAsInputIsRefusedBeforeTheOutput)
{
	// One output exists and the other does not, so the test catches both a damaged old file and a
	// new one made before the input was looked at.
	for (std::string out : {"cut.rom", "new.rom"}) {
		SCOPED_TRACE(testing::Message() << "out: " << testing::PrintToString(out));
		sandbox box;
		fs::create_directory(box.path("folder"));
		box.write("cut.rom", "old");
		outcome r = box.run({"folder", out, "01"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, open_error);
		EXPECT_EQ(r.err, "mbtrim: folder: Is a directory" + eol());
		EXPECT_EQ(box.read("cut.rom"), "old");
		EXPECT_EQ(box.names(), (strings{"cut.rom", "folder"}));
	}
}

TEST(Devices, OutputDeviceIsWrittenInPlace)
{
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	// A device must be opened and written, not replaced: a rename over /dev/null, which root could
	// carry out, would put a regular file in its place. The S_ISCHR check below would show that.
	expect_success(box.run({"game.rom", "/dev/null", "01"}));
	struct stat st;
	ASSERT_EQ(stat("/dev/null", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

TEST(Devices, PipedInputIsCopiedUpToTheBound)
{
	struct piped {
		std::size_t input;
		std::string size;
		std::size_t kept;
	};
	// A pipe has no length to ask for, so the copy must stop by counting. Of 300000 bytes, "01"
	// keeps 131072, while "04" allows 524288 and the copy ends where the input does.
	for (const piped &c : {piped{300000, "01", megabit}, piped{300000, "04", 300000}}) {
		SCOPED_TRACE(testing::Message() << c.input << " bytes to " << c.size);
		sandbox box;
		std::string rom = random_bytes(c.input);
		expect_success(run_fed(box, {"/dev/stdin", "cut.rom", c.size}, rom));
		EXPECT_TRUE(same_bytes(box.read("cut.rom"), rom.substr(0, c.kept)));
	}
}

}  // namespace

namespace {

// --skip passes over the first bytes of the input, whatever it is: a file is
// seeked, standard input from a file too, and a pipe is read and its bytes
// let go. Past the end, only --pad has something to give.
struct skipped {
	strings options;
	// The same offset as in options, worked out by hand in bytes so that the test does not lean on
	// the command's own parsing.
	std::size_t offset;
	std::string size;
	std::size_t bytes;  // of the cut, from offset on; then 0xFF padding

	friend void PrintTo(const skipped &c, std::ostream *os)
	{
		for (const auto &o : c.options)
			*os << o << ' ';
		*os << "to " << c.size;
	}
};

class Skip : public testing::TestWithParam<skipped> {};

TEST_P(Skip, CutsFromTheOffset)
{
	const skipped &c = GetParam();
	const std::string rom = random_bytes(3 * megabit);
	for (source from : every_source) {
		SCOPED_TRACE(name_of(from));
		sandbox box;
		strings args = c.options;
		// IN marks the input's place in the arguments; run_from settles what goes there for the
		// source in use.
		args.insert(args.end(), {"IN", "out.rom", c.size});
		expect_success(run_from(box, from, rom, args));
		// substr throws when the offset is beyond the string, as with 8 Mbit into a 3 Mbit input,
		// so those rows start from an empty string. The resize below then adds the 0xFF bytes that
		// --pad should have written.
		std::string want = c.offset < rom.size() ? rom.substr(c.offset, c.bytes) : "";
		want.resize(c.bytes, '\xff');
		EXPECT_TRUE(same_bytes(box.read("out.rom"), want)) << name_of(from);
	}
}

// Offsets follow the notation of sizes: 256K is 256 Kbit of 128 bytes, or 32768, and plain 1 is a
// megabit. 0x5ffff is 393215, the last byte of the 393216, so one byte is left to cut. The two
// rows with -p start past the end and yield nothing but padding; the largest 64-bit offset also
// shows that adding a length to it must not wrap round to the start.
INSTANTIATE_TEST_SUITE_P(
	Table, Skip,
	testing::Values(skipped{{"-k", "0x200"}, 512, "0x1000", 4096},
	                skipped{{"--skip=256K"}, 32768, "1", megabit},
	                skipped{{"-k1"}, megabit, "1", megabit},
	                skipped{{"--skip=0x5ffff"}, 3 * megabit - 1, "1", 1},
	                skipped{{"-k", "8", "-p"}, 8 * megabit, "0x10", 16},
	                skipped{{"-k", "0xffffffffffffffff", "-p"}, SIZE_MAX, "0x10", 16},
	                skipped{{"-m", "--skip=0x10"}, 16, "1", megabit}),
	row_name{});

// An offset at or past the end leaves nothing to cut: most often megabits
// typed for bytes, so the run says so rather than writing an empty file,
// whatever the size.
TEST(Skip, OffsetPastTheEndIsRefused)
{
	const std::string rom = random_bytes(3 * megabit);
	// An offset of 3 is exactly the input's length and is refused like the larger ones. The others
	// straddle the signed 64-bit limit: 0x8000000000000000 is 2^63, or 2^46 megabits of 2^17
	// bytes. 2^64 - 1 is no whole number of Kbit, so it is told as 2^57 - 1 Kbit and 127 bytes.
	const struct {
		std::string offset, said, size;
	} cases[] = {
	    {"8", "8 Mbit", "1"},
	    {"3", "3 Mbit", "1"},
	    {"0x7fffffff00000000", "70368744144896 Mbit", "1"},
	    {"0x8000000000000000", "70368744177664 Mbit", "1"},
	    {"0xffffffffffffffff", "144115188075855871 Kbit + 127 bytes", "1"},
	    {"8", "8 Mbit", "data"},
	    {"3", "3 Mbit", "data"},
	    {"3", "3 Mbit", "auto"},
	};
	for (const auto &c : cases)
		for (source from : every_source) {
			SCOPED_TRACE(testing::Message() << c.offset << " to " << c.size << " from "
			                                << name_of(from));
			sandbox box;
			outcome r = run_from(box, from, rom, {"-k", c.offset, "IN", "out.rom", c.size});
			EXPECT_EQ(r.status, 1) << c.offset << ' ' << name_of(from);
			// Searched for rather than compared whole, because the name in front of it depends on
			// the source.
			EXPECT_NE(r.err.find(": the offset " + c.said + " is past its end (3 Mbit); "
			                     "an offset in decimal digits counts megabits, 0x200 is 512 bytes"),
			          std::string::npos)
			    << r.err;
			const strings names = box.names();
			EXPECT_EQ(std::count(names.begin(), names.end(), "out.rom"), 0);
		}
}

// A stream whose offset leaves nothing is refused before anything past it
// is kept: with no folder to keep it in, the offset is still what is told.
TEST(Skip, OffsetPastTheEndOfAStreamIsRefusedBeforeItIsKept)
{
	if (windows_build())
		GTEST_SKIP() << "TMPDIR is a Linux folder here";
	sandbox box;
	for (strings args : {strings{"--split", "-k", "0x99999", "-", "a.bin", "b.bin", "1"},
	                     strings{"-l", "-k", "0x99999", "-", "a.bin", "1"},
	                     strings{"--sums", "-s", "-k", "0x99999", "-", "a.bin", "2"}}) {
		SCOPED_TRACE(testing::PrintToString(args));
		outcome r = run_fed(box, args, random_bytes(1000), {.env = {"TMPDIR=/nonexistent"}});
		EXPECT_EQ(r.status, 1);
		// 0x99999 is 629145 bytes: 4915 Kbit of 128 bytes make 629120, and 25 are left. The 1000
		// bytes sent are 7 Kbit, or 896 bytes, and 104 more.
		EXPECT_EQ(r.err, "mbtrim: -: the offset 4915 Kbit + 25 bytes is past its end (7 Kbit + 104 "
		                 "bytes); an offset in decimal digits counts megabits, 0x200 is 512 bytes" + eol());
		EXPECT_EQ(box.names(), strings{});
	}
}

// The size data after an offset is the data that follows it: none, where
// only fill follows, which is an empty cut and no offset past the end.
TEST(Skip, DataOfOnlyFillAfterTheOffsetIsEmpty)
{
	const std::string rom = random_bytes(0x200) + std::string(0x200, '\xff');
	for (source from : every_source) {
		SCOPED_TRACE(name_of(from));
		sandbox box;
		expect_success(run_from(box, from, rom, {"-k", "0x200", "IN", "out.rom", "data"}));
		EXPECT_EQ(box.read("out.rom"), "");
	}
}

TEST(Skip, InputCutToItselfFromAnOffsetIsReplaced)
{
	sandbox box;
	std::string rom = random_bytes(3 * megabit);
	box.write("game.rom", rom);
	struct stat before, after;
	ASSERT_EQ(stat(box.path("game.rom").c_str(), &before), 0);
	expect_success(box.run({"-k", "0x10", "game.rom", "game.rom", "1"}));
	ASSERT_EQ(stat(box.path("game.rom").c_str(), &after), 0);
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom.substr(16, megabit)));
	// Dropping the first 16 bytes moves all the rest, which truncation cannot do, so the result
	// must be a new file renamed over the old one. Both exist until the rename, so their inode
	// numbers cannot coincide.
	EXPECT_NE(before.st_ino, after.st_ino);
}

TEST(Skip, InfoReadsFromTheOffsetAndMirrorRefusesNothing)
{
	sandbox box;
	box.write("game.rom", std::string(512, 'H') + std::string(megabit, '\xff'));
	outcome r = box.run({"-i", "--json", "--skip=0x200", "game.rom"});
	EXPECT_EQ(r.status, 0) << r.err;
	// Past the 512 bytes of 'H' only the 131072 bytes of 0xFF remain, so the data ends at 0. A
	// look that began at the start of the file would count 131584 bytes.
	EXPECT_EQ(r.out, "{\"file\":\"game.rom\",\"bytes\":131072,\"mirror\":1,\"fill\":255,"
	                 "\"data_end\":0,\"auto\":128,\"header\":0}" + eol());

	box.write("small.rom", std::string(256, 'S'));
	// The offset of 4096 is past the 256 bytes of the file, yet looking at it reports 0 bytes and
	// succeeds, where a cut would be refused.
	r = box.run({"-i", "--json", "--skip=0x1000", "small.rom"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out.starts_with("{\"file\":\"small.rom\",\"bytes\":0,")) << r.out;

	r = box.run({"-m", "-k", "2", "game.rom", "out.rom", "1"});
	EXPECT_EQ(r.status, 1);
	// The file is 512 + 131072 = 131584 bytes, which is 1028 Kbit. With nothing left after the
	// offset, --mirror has nothing to repeat, so the refusal holds and out.rom is not made.
	EXPECT_EQ(r.err, "mbtrim: game.rom: the offset 2 Mbit is past its end (1028 Kbit); "
	                 "an offset in decimal digits counts megabits, 0x200 is 512 bytes" + eol());
	EXPECT_EQ(box.names(), (strings{"game.rom", "small.rom"}));
}

}  // namespace
