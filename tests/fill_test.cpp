// Filling a shorter input up to the size: padding and mirroring.

#include "harness.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// One row of the table. Only the first of the options picks the fill in expected(), and an empty
// list means no fill, so want may then be less than the size asked for.
struct filled {
	strings options;
	std::size_t input;
	std::string size;
	std::size_t want;  // bytes in the output

	friend void PrintTo(const filled &c, std::ostream *os)
	{
		for (const auto &o : c.options)
			*os << o << ' ';
		*os << c.input << " bytes to " << c.size;
	}
};

// What the output must hold: the input, then the fill.
std::string expected(const filled &c, const std::string &rom)
{
	// substr stops at the end of the input, so a short rom stays whole here and a long one is cut:
	// 100000 bytes with want 65536 leave nothing to fill.
	std::string want = rom.substr(0, c.want);
	if (c.options.empty())
		return want;
	const std::string &o = c.options.front();
	if (o == "-m" || o == "--mirror")
		return mirrored(rom, c.want);
	// A pad option without a value falls through to 0xff.
	char byte = o == "--pad=0x5a" ? 0x5a : o == "-p0" ? 0 : '\xff';
	// want is at most c.want bytes by now, so the subtraction cannot wrap. An empty input with
	// want 32768 gives 32768 fill bytes.
	return want + std::string(c.want - want.size(), byte);
}

class Fill : public testing::TestWithParam<filled> {};

TEST_P(Fill, FromAFileStandardInputAndAPipe)
{
	const filled &c = GetParam();
	std::string rom = random_bytes(c.input);
	for (source from : every_source) {
		SCOPED_TRACE(name_of(from));
		// A new sandbox for each source, so an out.rom left by the one before cannot pass for this
		// one's.
		sandbox box;
		strings args = c.options;
		// IN is a placeholder: run_from turns it into the file's name or into "-" for standard
		// input.
		args.insert(args.end(), {"IN", "out.rom", c.size});
		expect_success(run_from(box, from, rom, args));
		EXPECT_TRUE(same_bytes(box.read("out.rom"), expected(c, rom))) << name_of(from);
	}
}

// The pair of 3 megabit rows to "04" shows the difference an option makes: without one the output
// stays at 3 megabits, with -p it grows to 4.
INSTANTIATE_TEST_SUITE_P(
	Table, Fill,
	testing::Values(
		filled{{}, 40000, "256k", 32768},            // a 27C256
		filled{{}, 5 * megabit, "4M", 4 * megabit},
		filled{{}, 3 * megabit, "04", 3 * megabit},  // shorter, as it always was
		filled{{"-p"}, 3 * megabit, "04", 4 * megabit},
		filled{{"--pad"}, 100000, "512k", 65536},
		filled{{"-p"}, 100000, "04", 4 * megabit},  // more than a buffer of padding, not whole buffers
		filled{{"--pad=0x5a"}, 100000, "01", megabit},
		filled{{"-p0"}, 100000, "01", megabit},
		filled{{"--pad"}, 0, "256k", 32768},
		filled{{"-m"}, megabit, "04", 4 * megabit},
		filled{{"--mirror"}, 3 * megabit, "04", 4 * megabit},
		filled{{"--mirror"}, 100000, "01", megabit},
		filled{{"-p"}, 5 * megabit, "04", 4 * megabit},  // longer: cut as always
		filled{{"-m"}, 5 * megabit, "04", 4 * megabit}),
	row_name{});

// The three runs share one sandbox, so each also depends on the one before having left both files
// as they were.
TEST(Fill, MirrorOfAnEmptyInputIsRefused)
{
	sandbox box;
	box.write("empty.rom", "");
	box.write("out.rom", "old");
	for (const strings &args : {strings{"--mirror", "empty.rom", "out.rom", "01"},
	                            strings{"-s", "-m", "empty.rom", "out.rom", "01"},
	                            strings{"--split", "-m", "empty.rom", "out.rom", "b.rom", "01"}}) {
		SCOPED_TRACE(testing::Message() << "args: " << testing::PrintToString(args));
		outcome r = box.run(args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: empty.rom: Empty, nothing to mirror" + eol());
		EXPECT_EQ(box.read("out.rom"), "old");
		// b.rom is named in the split run but must not appear, nor may a temporary file stay
		// behind.
		EXPECT_EQ(box.names(), (strings{"empty.rom", "out.rom"}));
	}
}

// Input and output are the same file, so the bytes read must survive until the longer result is
// complete.
TEST(Fill, ShortInputPaddedInPlaceIsReplaced)
{
	sandbox box;
	std::string rom = random_bytes(100000);
	box.write("game.rom", rom);
	outcome r = box.run({"--pad", "game.rom", "game.rom", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("game.rom"), rom + std::string(megabit - rom.size(), '\xff')));
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

}  // namespace

namespace {

// The contents would be equal whether the file was left or rewritten, so the inode number is
// compared as well: a new file renamed over g would normally have another one.
TEST(Fill, ShortInputInPlaceAtExactlyTheSizeIsLeftAlone)
{
	sandbox box;
	std::string rom = random_bytes(megabit);
	box.write("g", rom);
	struct stat was, now;
	ASSERT_EQ(stat(box.path("g").c_str(), &was), 0);
	for (std::string opt : {"-p", "-m"}) {
		SCOPED_TRACE(testing::Message() << "opt: " << testing::PrintToString(opt));
		outcome r = box.run({opt, "g", "g", "01"});
		EXPECT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(stat(box.path("g").c_str(), &now), 0);
		EXPECT_EQ(now.st_ino, was.st_ino) << opt;
		EXPECT_TRUE(same_bytes(box.read("g"), rom));
	}
}

// A file input is mirrored by reading it again, so the output may be a file
// that cannot be read back, such as standard output sent to a file.
TEST(Fill, MirrorFromAFileIntoStandardOutput)
{
	sandbox box;
	std::string rom = random_bytes(100000);
	box.write("small.rom", rom);
	// O_WRONLY is what keeps the output from being read back through this descriptor.
	int fd = open(box.path("out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0);
	outcome r = box.run({"-m", "small.rom", "-", "01"}, {.out = fd});
	close(fd);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("out.bin"), mirrored(rom, megabit)));
}

// Neither end offers a second look at the bytes: a pipe cannot seek, and what went into the output
// is gone from the command's reach.
TEST(Fill, PipeMirroredIntoAPipeIsRefused)
{
	sandbox box;
	int in = filled_pipe(random_bytes(100000));
	int out[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	// Nobody reads this pipe during the run. With room for the whole output, a command that did
	// write would still exit and fail the checks below, where a smaller pipe could block it and
	// hang the test.
	ASSERT_GE(fcntl(out[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
	outcome r = box.run({"-m", "-", "-", "01"}, {.in = in, .out = out[1]});
	close(in);
	close(out[0]);
	close(out[1]);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: -: Cannot be read again to mirror it" + eol());
}

}  // namespace
