// Reading an image: its copies, its fill, where its data ends, the chip it
// fits and a copier or emulator header, reported by --info and used by the
// sizes auto and data and by --lossless.

#include "analysis.hpp"
#include "harness.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Runs the mbtrim command in a sandbox on images built from short recipes, and compares its
// status, its output and often the files left behind with exact expected values. Tables drive the
// parameterised suites, a row giving an input and what must be told of it or cut from it; single
// tests cover pipes, disks, wildcards, interrupted reads and sparse files. The last test calls
// mbtrim::analyse directly and holds it against read_plainly, a simple reading of the same bytes
// in memory. Many sizes are multiples of M, which is 131072 bytes.
std::string bytes(std::size_t n, char c)
{
	return std::string(n, c);
}

// Random bytes that end in neither fill byte.
std::string null_or(std::optional<std::uint64_t> v)
{
	// An absent value must print as null and not as 0, since 0 is a real answer for the fill: the
	// byte 0x00.
	return v ? std::to_string(*v) : "null";
}

// A row of the --info table: an image and the JSON numbers it must give.
struct reading {
	std::string what;
	// Built when the test runs, so the table itself holds no megabytes.
	recipe image;
	// The length of the smallest copy that halving finds, in bytes; none where the two halves of
	// the image already differ.
	std::optional<std::uint64_t> mirror;
	// The byte value that the first copy ends in, 0 or 255; none where it ends in any other byte.
	std::optional<std::uint64_t> fill;
	// Counted from the start of the first copy, not of the last: an image of 4 copies still ends
	// its data inside copy one.
	std::uint64_t data_end;
	// What the JSON calls auto: the smallest power of two that holds the data, and no less than
	// 128 bytes.
	std::uint64_t fits;

	// GoogleTest finds this by argument lookup and prints the row's name when a test fails, in
	// place of the raw bytes of the struct.
	friend void PrintTo(const reading &c, std::ostream *os) { *os << c.what; }
};

class Info : public testing::TestWithParam<reading> {};

TEST_P(Info, ReportsCopiesFillDataEndAndChip)
{
	const reading &c = GetParam();
	sandbox box;
	const std::string image = c.image();
	box.write("dump.bin", image);
	outcome r = box.run({"--info", "--json", "dump.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	// The whole line is compared, so the order of the keys and the absence of others are tested
	// too.
	EXPECT_EQ(r.out, "{\"file\":\"dump.bin\",\"bytes\":" + std::to_string(image.size()) +
	                     ",\"mirror\":" + null_or(c.mirror) + ",\"fill\":" + null_or(c.fill) +
	                     ",\"data_end\":" + std::to_string(c.data_end) +
	                     ",\"auto\":" + std::to_string(c.fits) + ",\"header\":0}" + eol());
	// Looking at an image must leave no output or temporary file behind.
	EXPECT_EQ(box.names(), strings{"dump.bin"});
}

const std::size_t M = megabit;
const std::string ff = "\xff";

std::string differing_at_the_end()
{
	// Both halves are equal until the last byte of the second is changed, so a comparison that
	// stops one byte early would report a mirror of 2 Mbit.
	std::string s = times(data(2 * M), 2);
	s.back() = 0x43;
	return s;
}

std::string fill_inside_the_data()
{
	// Exactly 1 Mbit: 1 + 1000 + 1 + (M - 1002). The first run of 0xFF is followed by B and so is
	// data; the data ends at 1002, and the smallest chip that holds it is 1024 bytes.
	return "A" + bytes(1000, '\xff') + "B" + bytes(M - 1002, '\xff');
}

// Two quarters that part only in the second read of each segment, over a fill
// that starts inside the last segment of the first copy.
std::string quarters_that_part_late()
{
	// A quarter is 8 Mbit, its last one fill.
	std::string q = data(7 * M) + bytes(M, '\xff');
	std::string other = q;
	// The changed byte lies 3.5 Mbit into the quarter. Quarters one and two now differ while the
	// halves still agree, so the mirror is 16 Mbit, not 8. Its data ends at 15 Mbit: the 8 of the
	// first quarter and 7 of the second.
	other[2 * M + 3 * M / 2] ^= 1;
	return q + other + q + other;
}

// Halving goes on while the halves agree and the length is even. Twelve bytes made of 3 repeated
// give 6, then 3, and stop there as 3 is odd; 1 Mbit of 0xFF goes down to 1. A lone byte has no
// halves, so its mirror is null even where it is fill. Only one fill value is taken off the end:
// in the row with 0x00 before 0xFF, the zeros count as data and the data ends at 2 Mbit. An image
// with no data still gets the smallest chip, 128 bytes.
INSTANTIATE_TEST_SUITE_P(
	Table, Info,
	testing::Values(
		reading{"1 Mbit four times", [] { return times(data(M), 4); }, M, std::nullopt, M, M},
		reading{"3 Mbit and 1 Mbit of 0xFF", [] { return data(3 * M) + bytes(M, '\xff'); }, std::nullopt, 255,
		        3 * M, 4 * M},
		reading{"1.5 Mbit and 0.5 Mbit of 0x00, twice", [] { return times(data(3 * M / 2) + bytes(M / 2, 0), 2); },
		        2 * M, 0, 3 * M / 2, 2 * M},
		reading{"3 Mbit and 500 bytes", [] { return data(3 * M + 500); }, std::nullopt, std::nullopt, 3 * M + 500,
		        4 * M},
		reading{"empty", [] { return ""; }, std::nullopt, std::nullopt, 0, 128},
		reading{"halves that differ in the last byte", differing_at_the_end, std::nullopt,
		        std::nullopt, 4 * M, 4 * M},
		reading{"all 0xFF", [] { return bytes(M, '\xff'); }, 1, 255, 0, 128},
		reading{"one byte", [] { return "\x41"; }, std::nullopt, std::nullopt, 1, 128},
		reading{"one byte of fill", [] { return bytes(1, 0); }, std::nullopt, 0, 0, 128},
		reading{"an odd length", [] { return data(100001); }, std::nullopt, std::nullopt, 100001, M},
		reading{"0x00 fill", [] { return data(3 * M) + bytes(M, 0); }, std::nullopt, 0, 3 * M, 4 * M},
		reading{"0xFF inside the data", fill_inside_the_data, std::nullopt, 255, 1002, 1024},
		reading{"1 Kbit 64 times, past one pass of halvings", [] { return times(data(128), 64); }, 128,
		        std::nullopt, 128, 128},
		reading{"a repeat of 3 bytes", [] { return times(data(3), 4); }, 3, std::nullopt, 3, 128},
		reading{"quarters that part late, over a fill", quarters_that_part_late, 16 * M, 255,
		        15 * M, 16 * M},
		reading{"0x00 before a 0xFF fill", [] { return times(data(M) + bytes(M, 0) + bytes(2 * M, '\xff'), 4); },
		        4 * M, 255, 2 * M, 2 * M},
		// A chunk's fill check must reach its last byte.
		reading{"one byte of data at a chunk's end", [] { return bytes(M - 1, '\xff') + "\x42" + bytes(M, '\xff'); },
		        std::nullopt, 255, M, M}),
	row_name{});

// Each file brings out another part of the sentence: copies, data end and fill, a blank image, the
// singular "1 byte", and sizes that are no whole number of Kbit.
TEST(Info, LineForPeople)
{
	sandbox box;
	box.write("dump.bin", times(data(6 * M) + bytes(2 * M, '\xff'), 4));
	box.write("small.bin", data(3 * M + M / 2));
	// 98304 is 3 times 32768, so halving ends at 3 bytes after 15 steps: 32768 copies of 3 bytes.
	box.write("erased.bin", bytes(768 * 128, '\xff'));
	box.write("one.bin", "B");
	// The data ends at 200, which is 128 + 72 and so reads "1 Kbit + 72 bytes".
	box.write("odd.bin", data(200) + bytes(56, 0));
	// 7812 times 128 is 999936, which leaves 64 bytes over.
	box.write("big.bin", data(1000000));
	outcome r = box.run({"-i", "dump.bin", "small.bin", "erased.bin", "one.bin", "odd.bin", "big.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "dump.bin: 4194304 bytes (32 Mbit), 4 copies of 8 Mbit, data ends at 786432 "
	                 "(6 Mbit), then 0xFF; fits 8 Mbit" + eol() +
	                 "small.bin: 458752 bytes (3.5 Mbit); fits 4 Mbit" + eol() +
	                 "erased.bin: 98304 bytes (768 Kbit), 32768 copies of 3 bytes, blank, all 0xFF; "
	                 "fits 1 Kbit" + eol() +
	                 "one.bin: 1 byte; fits 1 Kbit" + eol() +
	                 "odd.bin: 256 bytes (2 Kbit), data ends at 200 (1 Kbit + 72 bytes), then 0x00; "
	                 "fits 2 Kbit" + eol() +
	                 "big.bin: 1000000 bytes (7812 Kbit + 64 bytes); fits 8 Mbit" + eol());

	// With -l a cut that would drop data is refused, and the message names the smallest size that
	// would do.
	r = box.run({"-l", "one.bin", "out.bin", "0"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: one.bin: a cut at 0 bytes would drop data up to 1 byte; the "
	                 "smallest lossless size is 1 byte" + eol());
}

TEST(Info, GoesOnPastAFileItCannotReadAndFails)
{
	sandbox box;
	box.write("good.bin", data(M));
	fs::create_directory(box.path("folder"));
	// The good file comes last, so its line shows that the failures before it did not end the run.
	outcome r = box.run({"-i", "missing.bin", "folder", "good.bin"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "good.bin: 131072 bytes (1 Mbit); fits 1 Mbit" + eol());
	EXPECT_EQ(r.err, "mbtrim: missing.bin: No such file or directory" + eol());

	// Wrong usage exits with 2, apart from the 1 of a file that could not be read.
	r = box.run({"--info"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "mbtrim: missing operand" + eol() + "Try 'mbtrim --help' for more information." +
	                     eol());
	EXPECT_EQ(box.names(), (strings{"folder", "good.bin"}));
}

// cmd hands a wildcard over as typed: the Windows build expands it itself.
TEST(Info, ExpandsWildcardsOnWindowsInNameOrder)
{
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build: elsewhere the shell expands wildcards";
	sandbox box;
	box.write("b.sfc", data(M));
	box.write("A.sfc", data(2 * M));
	box.write("\u30b2\u30fc\u30e0.sfc", data(128));
	box.write("c.smc", data(M));
	// A folder whose name matches *.sfc: it must be left out of the expansion, not read and
	// reported.
	fs::create_directories(box.path("folder.sfc"));
	fs::create_directories(box.path("roms"));
	box.write("roms/z1.bin", data(M));
	// The ? stands for one character, so z?.bin takes z1.bin and not z10.bin.
	box.write("roms/z10.bin", data(M));
	// Names are sorted within one wildcard only. The operands keep their order, so c.smc comes
	// after the files from roms although it would sort before them.
	outcome r = box.run({"-i", "*.sfc", "roms\\z?.bin", "*.none", "c.smc"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "A.sfc: 262144 bytes (2 Mbit); fits 2 Mbit" + eol() +
	                     "b.sfc: 131072 bytes (1 Mbit); fits 1 Mbit" + eol() +
	                     "\u30b2\u30fc\u30e0.sfc: 128 bytes (1 Kbit); fits 1 Kbit" + eol() +
	                     "roms\\z1.bin: 131072 bytes (1 Mbit); fits 1 Mbit" + eol() +
	                     "c.smc: 131072 bytes (1 Mbit); fits 1 Mbit" + eol());
	EXPECT_EQ(r.err, "mbtrim: *.none: no file matches" + eol());

	// A wildcard that matches nothing counts as a file that was not read.
	box.write("none.dat", "<datafile></datafile>");
	// The data file lists nothing, so c.smc cannot match. The wildcard without files adds one to
	// the total: 0 of 2, not 0 of 1.
	r = box.run({"-i", "--dat=none.dat", "*.none", "c.smc"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: *.none: no file matches" + eol() + "mbtrim: 0 of 2 files matched" +
	                     eol());
}

// A pipe cannot be rewound, so size, mirror and fill must all come from a single pass over its
// bytes.
TEST(Info, ReadsAPipeOnce)
{
	sandbox box;
	int in = filled_pipe(times(data(M / 4), 4));
	// The operand - is standard input, and the JSON gives it back as the file's name.
	outcome r = box.run({"-i", "--json", "-"}, {.in = in});
	close(in);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "{\"file\":\"-\",\"bytes\":131072,\"mirror\":32768,\"fill\":null,\"data_end\":"
	                 "32768,\"auto\":32768,\"header\":0}" + eol());
	// Whatever was needed to hold the piped bytes must not remain in the working folder.
	EXPECT_EQ(box.names(), strings{});
}

// A row of the cutting table: options and size word as typed, the image, and the exact bytes the
// output must hold.
struct measured {
	strings options;
	std::string size;
	std::string what;  // the image and what the cut keeps of it
	recipe image;
	recipe want;

	friend void PrintTo(const measured &c, std::ostream *os)
	{
		for (const auto &o : c.options)
			*os << o << ' ';
		*os << c.size << ", " << c.what;
	}
};

class Auto : public testing::TestWithParam<measured> {};

TEST_P(Auto, CutsToTheSizeTheImageTells)
{
	const measured &c = GetParam();
	const std::string image = c.image(), want = c.want();
	// The result may not depend on how the image reaches the command, so each row is run once for
	// every kind of source.
	for (source from : every_source) {
		SCOPED_TRACE(name_of(from));
		// A new sandbox for each source, so an out.rom from the run before cannot pass for this
		// one's.
		sandbox box;
		strings args = c.options;
		args.insert(args.end(), {"IN", "out.rom", c.size});
		expect_success(run_from(box, from, image, args));
		EXPECT_TRUE(same_bytes(box.read("out.rom"), want)) << name_of(from);
		// Only input and output may be there afterwards, whichever source was used.
		EXPECT_EQ(box.names(), (strings{"game.rom", "out.rom"}));
	}
}

std::string three()
{
	// A function and not a constant, so that a row's image and its expected bytes are built from
	// the same call and must agree.
	return data(3 * M, 3);
}

std::string one()
{
	return data(M, 1);
}

std::string three_quarters()
{
	return data(3 * M / 4, 4);
}

// The sizes auto and data part where fill follows the data. For 3 Mbit and 1 Mbit of 0xFF, auto
// takes the 4 Mbit chip and keeps the file whole, while data cuts at 3 Mbit. Both first reduce
// four copies to one. With --pad, auto grows 3 Mbit to 4 with 0xFF. The -l rows succeed because
// the 1 Mbit they drop is all fill, whether the size is found by data or given as 03.
INSTANTIATE_TEST_SUITE_P(
	Table, Auto,
	testing::Values(
		measured{{}, "auto", "1 Mbit four times, to one copy", [] { return times(one(), 4); }, one},
		measured{{}, "data", "1 Mbit four times, to one copy", [] { return times(one(), 4); }, one},
		measured{{}, "auto", "3 Mbit and 1 Mbit of 0xFF, whole",
		         [] { return three() + bytes(M, '\xff'); }, [] { return three() + bytes(M, '\xff'); }},
		measured{{}, "data", "3 Mbit and 1 Mbit of 0xFF, to the data",
		         [] { return three() + bytes(M, '\xff'); }, three},
		measured{{"--pad"}, "auto", "3 Mbit, padded to 4", three,
		         [] { return three() + bytes(M, '\xff'); }},
		measured{{"-m"}, "auto", "3/4 Mbit, mirrored to 1", three_quarters,
		         [] { return three_quarters() + three_quarters().substr(0, M / 4); }},
		measured{{"-l"}, "data", "3 Mbit and 1 Mbit of 0x00, to the data",
		         [] { return three() + bytes(M, 0); }, three},
		measured{{"-l"}, "03", "3 Mbit and 1 Mbit of 0x00, to the data",
		         [] { return three() + bytes(M, 0); }, three}),
	row_name{});

// JSON is UTF-8: a name's bytes that are no part of a character each become
// U+FFFD, and control characters are escaped.
struct json_name {
	// file is the name's raw bytes on disk, json the same name as it must stand between the
	// quotes.
	std::string what, file, json;

	friend void PrintTo(const json_name &c, std::ostream *os) { *os << c.what; }
};

class JsonName : public testing::TestWithParam<json_name> {};

TEST_P(JsonName, IsValidUtf8)
{
	if (windows_build())
		GTEST_SKIP() << "Windows names are UTF-16, and the command gets them as UTF-8";
	const json_name &c = GetParam();
	SCOPED_TRACE(testing::PrintToString(c.file));
	sandbox box;
	// An empty file is enough, as only its name is under test. It fixes the other fields: no
	// mirror, no fill, and the 128-byte chip.
	box.write(c.file, "");
	outcome r = box.run({"-i", "--json", c.file});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "{\"file\":\"" + c.json + "\",\"bytes\":0,\"mirror\":null,\"fill\":null,"
	                 "\"data_end\":0,\"auto\":128,\"header\":0}" + eol());
}

// The bytes ef bf bd are U+FFFD in UTF-8. One is written for each bad byte, not for each bad run:
// the two bytes left of a cut character give two. The same goes for c0 af, a slash in a longer
// form than UTF-8 allows, which must not come out as a slash. A valid Japanese name passes
// unchanged.
INSTANTIATE_TEST_SUITE_P(
	Table, JsonName,
	testing::Values(json_name{"a byte of no character", "a\xff.rom", "a\xef\xbf\xbd.rom"},
	                json_name{"Japanese", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.rom",
	                          "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.rom"},
	                json_name{"half a character", "half\xe3\x82.rom", "half\xef\xbf\xbd\xef\xbf\xbd.rom"},
	                json_name{"an overlong slash", "\xc0\xaf.rom", "\xef\xbf\xbd\xef\xbf\xbd.rom"},
	                json_name{"a control character", "unit\x1f.rom", "unit\\u001f.rom"},
	                json_name{"a quote and a backslash", "q\"b\\.rom", "q\\\"b\\\\.rom"}),
	row_name{});

// Files in /proc show a size of 0 and those in /sys one of a page, whatever
// they hold: they are read to their end, as pipes are.
TEST(Info, FilesWhoseSizeSaysNothingAreReadToTheirEnd)
{
	if (windows_build())
		GTEST_SKIP() << "for Linux's /proc and /sys";
	sandbox box;
	// Trusting the size of 0 would give an empty output; the kernel's text starts with "Name:".
	outcome r = box.run({"/proc/self/status", "status.txt", "data"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(box.read("status.txt").starts_with("Name:")) << box.read("status.txt");

	for (const char *file : {"/sys/devices/system/cpu/online", "/sys/kernel/uevent_seqnum"}) {
		SCOPED_TRACE(testing::Message() << "file: " << testing::PrintToString(file));
		// Not every kernel or container shows these files, so an absent one is passed over.
		if (!fs::exists(file))
			continue;
		// Read here to its end, so the length expected is that of the content and not the size the
		// file system shows.
		std::string content = slurp(file);
		r = box.run({"-i", "--json", file});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(r.out.starts_with("{\"file\":\"" + std::string(file) +
		                              "\",\"bytes\":" + std::to_string(content.size()) + ","))
			<< r.out;
	}
}

// A disk is read in place, by offset, with the size the kernel gives it:
// nothing is kept aside, so a TMPDIR that does not exist is no matter.
TEST(Info, DiskIsReadInPlace)
{
	// Attaching a loop device needs root, so other users skip this test.
	if (geteuid() != 0 || windows_build())
		GTEST_SKIP() << "needs root, for a loop device";
	sandbox box;
	box.write("disk.img", times(data(M), 32));
	std::string dev = command_output("losetup -f --show " + box.path("disk.img").string() + " 2>/dev/null");
	if (dev.empty())
		GTEST_SKIP() << "no loop device here";
	dev.pop_back();  // its line end
	// A TMPDIR that is not there would make any attempt at a temporary copy fail, so success shows
	// that none was made.
	outcome r = box.run({"-i", "--json", dev}, {.env = {"TMPDIR=/nonexistent"}});
	// Both runs must come before the device is detached; their results are checked afterwards, so
	// a failed check leaves no device attached.
	outcome cut = box.run({dev, "cut.rom", "auto"}, {.env = {"TMPDIR=/nonexistent"}});
	(void)!std::system(("losetup -d " + dev).c_str());
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "{\"file\":\"" + dev + "\",\"bytes\":4194304,\"mirror\":131072,"
	                 "\"fill\":null,\"data_end\":131072,\"auto\":131072,\"header\":0}\n");
	EXPECT_EQ(cut.status, 0) << cut.err;
	EXPECT_TRUE(same_bytes(box.read("cut.rom"), data(M)));
}

// A read that a signal interrupts is made again.
TEST(Info, InterruptedReadIsMadeAgain)
{
	if (windows_build())
		GTEST_SKIP() << "the injector is for the Linux build";
	sandbox box;
	box.write("dump.bin", times(data(M), 4));
	// The first pread returns EINTR. The report must be the same as without it, with status 0 and
	// no message.
	outcome r = box.run({"-i", "--json", "dump.bin"}, with_faults("pread@1=" + std::to_string(EINTR)));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "{\"file\":\"dump.bin\",\"bytes\":524288,\"mirror\":131072,\"fill\":null,"
	                 "\"data_end\":131072,\"auto\":131072,\"header\":0}\n");
}

// Offsets of 64 bits, in fixed memory: a sparse image with one byte of data
// past 4 GiB.
TEST(Info, SparseImageAcrossFourGibibytes)
{
	if (windows_build())
		GTEST_SKIP() << "four gigabytes through Wine take too long";
	sandbox box;
	// 2 to the power of 32, the first offset that 32 bits cannot hold.
	constexpr std::uint64_t line = std::uint64_t{1} << 32;
	{
		// The inner block closes the stream, which writes the byte out before the file is resized
		// and read.
		std::ofstream f(box.path("big.rom"), std::ios::binary);
		f.seekp(static_cast<std::streamoff>(line + 100));
		f << 'x';
	}
	// The file grows with a hole, which reads as zeros: that is the 0x00 fill after the data.
	fs::resize_file(box.path("big.rom"), line + M);
	outcome r = box.run({"-i", "--json", "big.rom"});
	EXPECT_EQ(r.status, 0) << r.err;
	// The byte stands at 4 GiB + 100, so the data ends at 4 GiB + 101. That passes 4 GiB, and the
	// next power of two is 8 GiB, larger than the file itself.
	EXPECT_EQ(r.out, "{\"file\":\"big.rom\",\"bytes\":" + std::to_string(line + M) +
	                     ",\"mirror\":null,\"fill\":0,\"data_end\":" + std::to_string(line + 101) +
	                     ",\"auto\":" + std::to_string(2 * line) + ",\"header\":0}\n");
}

// A header, row by row: what --info says of it, and where --skip=header cuts.
struct header_case {
	std::string name;
	std::string start;  // the file's first bytes, then data to its size
	std::size_t size;
	// The bytes to skip, or 0 where no header may be found.
	std::size_t header;
	// For rows without a header this is just the word "header", which the line must then not
	// contain.
	std::string what;  // how the line tells of it

	friend void PrintTo(const header_case &c, std::ostream *os) { *os << c.name; }
};

class Header : public testing::TestWithParam<header_case> {};

TEST_P(Header, IsFoundByItsSizeOrItsMagicBytes)
{
	const header_case &c = GetParam();
	// start counts towards the size, so the file is exactly size bytes long.
	const std::string bytes = c.start + data(c.size - c.start.size());
	sandbox box;
	box.write("dump.bin", bytes);
	outcome r = box.run({"-i", "--json", "dump.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find(",\"header\":" + std::to_string(c.header)), std::string::npos) << r.out;
	r = box.run({"-i", "dump.bin"});
	// One check for both kinds of row: the words must be there if and only if a header is
	// expected.
	EXPECT_EQ(r.out.find(c.what) != std::string::npos, c.header > 0) << r.out;
	if (c.header > 0) {
		// The header is told right after the size in brackets, before anything about copies or
		// data.
		EXPECT_TRUE(r.out.find("), " + c.what) != std::string::npos) << r.out;
	}
	// 0x100000 is 1 MiB, more than the largest file in the table, so the cut takes nothing off the
	// end and the output is the file without its header.
	expect_success(box.run({"--skip=header", "dump.bin", "cut.bin", "0x100000"}));
	EXPECT_TRUE(same_bytes(box.read("cut.bin"), bytes.substr(c.header)));
}

// A copier header is told by size: 1536 is 1024 + 512, while 512 bytes alone would leave nothing
// behind it. The others are told by magic bytes, and the file must be long enough: LYNX in 24
// bytes has no 64-byte header. In an iNES header, 0x04 in byte 6 adds a 512-byte trainer, 16 + 512
// = 528; byte 7 means NES 2.0 at 0x08 but not at 0x0c. Explicit lengths keep the null bytes, and
// the Atari literal is split because \x01A would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
	Table, Header,
	testing::Values(
		header_case{"copier, 1.5 KiB", "", 1536, 512, "a 512-byte copier header"},
		header_case{"copier, 4 Mbit and 512 bytes", "", 4 * M + 512, 512, "a 512-byte copier header"},
		header_case{"512 bytes alone", "", 512, 0, "header"},
		header_case{"1 Mbit", "", M, 0, "header"},
		header_case{"iNES", std::string("NES\x1a\x01\x01\x00\x00", 8), 16400, 16,
		            "a 16-byte iNES header"},
		header_case{"iNES with a trainer", std::string("NES\x1a\x01\x01\x04\x00", 8), 16912,
		            528, "a 16-byte iNES header and a 512-byte trainer"},
		header_case{"NES 2.0", std::string("NES\x1a\x01\x01\x00\x08", 8), 16400, 16,
		            "a 16-byte NES 2.0 header"},
		header_case{"iNES, byte 7 of 0x0C", std::string("NES\x1a\x01\x01\x00\x0c", 8), 16400,
		            16, "a 16-byte iNES header"},
		header_case{"NES without 0x1A", "NES!", 16400, 0, "header"},
		header_case{"NES without 0x1A, copier size", "NES!", 1536, 512,
		            "a 512-byte copier header"},
		header_case{"FDS", std::string("FDS\x1a\x01", 5), 65516, 16, "a 16-byte FDS header"},
		header_case{"Lynx", "LYNX", 4096 + 64, 64, "a 64-byte Lynx header"},
		header_case{"Lynx, too short for one", "LYNX", 24, 0, "header"},
		header_case{"Atari 7800", "\x01" "ATARI7800", 128 + 4096, 128,
		            "a 128-byte Atari 7800 header"}),
	row_name{});

// The reading the plain way, on the whole image in memory: the smallest
// half, quarter... that the image repeats, and the fill its first copy ends in.
mbtrim::image read_plainly(const std::string &b)
{
	mbtrim::image im;
	im.bytes = b.size();
	// mirror is overwritten at each step that matches, so the last and smallest half stays; it is
	// left unset if the first comparison fails.
	for (std::size_t n = b.size(); n >= 2 && n % 2 == 0 && b.compare(0, n / 2, b, n / 2, n / 2) == 0;
	     n /= 2)
		im.mirror = n / 2;
	// From here on only the first copy counts, as the others hold the same bytes.
	std::size_t end = im.mirror.value_or(b.size());
	// An empty image has no last byte; 1 is neither fill value, so no fill is set.
	unsigned char last = end ? static_cast<unsigned char>(b[end - 1]) : 1;
	if (last == 0x00 || last == 0xff) {
		im.fill = last;
		// May run down to 0, which is the data end of an image that is all fill.
		while (end > 0 && static_cast<unsigned char>(b[end - 1]) == last)
			--end;
	}
	im.data_end = end;
	return im;
}

// A large image is read in two parts side by side, each segment's first half
// and its second: a difference in either part, in data or in fill, must count
// for the whole, as the plain reading finds.
TEST(Analysis, LargeImageReadInPartsAgreesWithThePlainReading)
{
	const std::size_t mib = 1 << 20;
	// 4 MiB of data and 4 of fill, so that with 8 units a changed byte can be put in either kind
	// and in either part of a segment.
	std::string unit = random_bytes(4 * mib) + std::string(4 * mib, '\xff');
	std::string base;
	for (int i = 0; i < 8; ++i)
		base += unit;
	// A single change leaves no mirror, as the halves then differ. The rows of four changes lie 16
	// MiB apart, so the image still repeats, at 16 MiB instead of 8. With the byte at 15 MiB no
	// longer fill, the data ends at 15 MiB + 1. The changed last byte makes 0x00 the fill, one
	// byte long.
	const struct {
		const char *what;
		std::vector<std::size_t> zeroed;  // bytes set to 0x00
	} cases[] = {
	    {"eight copies", {}},
	    {"the last byte changed", {64 * mib - 1}},
	    {"a change in the first part of a segment", {33 * mib}},
	    {"a change in the second part of a segment", {35 * mib + 5}},
	    {"every other copy's fill broken in the second part", {15 * mib, 31 * mib, 47 * mib, 63 * mib}},
	    {"every other copy's fill broken in the first part", {13 * mib, 29 * mib, 45 * mib, 61 * mib}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh copy for each case, so that changes do not add up.
		std::string b = base;
		for (std::size_t at : c.zeroed)
			b[at] = '\0';
		int fd = memory_file(b);
		mbtrim::image got, want = read_plainly(b);
		// The call returns an error, so false is success.
		EXPECT_FALSE(mbtrim::analyse(fd, 0, b.size(), got));
		close(fd);
		EXPECT_EQ(got.mirror, want.mirror);
		EXPECT_EQ(got.fill, want.fill);
		EXPECT_EQ(got.data_end, want.data_end);
	}
}

}  // namespace
