// Checksums: the candidates of --info --sums, each the bytes of a cut a user
// can make, hashed here by Python's zlib and hashlib; and the sums of what a
// cut, a split or a join wrote.

#include "harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// "bytes crc32 sha1 sum" of each file, a line each, as zip and the dump
// databases compute them.
std::string reference_sums(const strings &files)
{
	return python("import sys, zlib, hashlib\n"
	              "for f in sys.argv[1:]:\n"
	              "    d = open(f, \"rb\").read()\n"
	              "    print(len(d), \"%08x\" % zlib.crc32(d), hashlib.sha1(d).hexdigest(),\n"
	              "          sum(d) & 0xffffffff)\n",
	              files);
}

// The candidates of one --json line, "what bytes fill crc32 sha1 sum" a line
// each, once the line has parsed and every key is as it should be.
std::string json_candidates(const std::string &json_line)
{
	return python("import sys, json\n"
	              "o = json.loads(sys.argv[1])\n"
	              "keys = [\"file\", \"bytes\", \"mirror\", \"fill\", \"data_end\", \"auto\", \"header\"]\n"
	              "keys += [\"image\"] if o[\"header\"] else []\n"
	              "assert list(o) == keys + [\"sums\"], list(o)\n"
	              "if o[\"header\"]:\n"
	              "    assert list(o[\"image\"]) == [\"mirror\", \"fill\", \"data_end\", \"auto\"]\n"
	              "for c in o[\"sums\"]:\n"
	              "    assert list(c) == [\"what\", \"bytes\", \"fill\", \"crc32\", \"sha1\", \"sum\"], list(c)\n"
	              "    assert type(c[\"sum\"]) is int and c[\"fill\"] in (None, 0, 255)\n"
	              "    print(c[\"what\"], c[\"bytes\"], c[\"fill\"], c[\"crc32\"], c[\"sha1\"], c[\"sum\"])\n",
	              {json_line});
}

// An image, and the candidates --sums must give for it: what each is and the
// cut that makes its bytes, its input the file in the sandbox, or none for
// the file as it is.
struct candidate_case {
	std::string what;
	std::string fill;  // in the JSON: null, 0 or 255
	strings cut;       // options, before IN OUT SIZE, then the size last
};

struct image_case {
	std::string name;
	recipe bytes;
	std::vector<candidate_case> want;

	friend void PrintTo(const image_case &c, std::ostream *os) { *os << c.name; }
};

std::string with_header(const std::string &image)
{
	return std::string(512, 'H') + image;
}

const std::size_t M = megabit;

// 2 copies of 1 Mbit, data to 0.5 Mbit, then 0xFF.
std::string overdump()
{
	std::string over = data(M / 2) + std::string(M / 2, '\xff');
	return over + over;
}

std::string trimmed()
{
	return data(3 * M / 2 + 1024);
}

std::string filled(char fill)
{
	return data(3 * M) + std::string(M, fill);
}

std::string ines(char flags)
{
	return std::string("NES\x1a\x02\x01", 6) + flags + std::string(9, '\0');
}

std::vector<image_case> images()
{
	std::string header = "--skip=header";
	return {
		{"overdump", overdump,
		 {{"file", "null", {}}, {"copy", "null", {"0x20000"}}, {"data", "null", {"data"}}}},
		{"overdump of 4 MiB",
		 [] {
			 std::string large = data(12 * M) + std::string(4 * M, '\xff');
			 return large + large;  // past the first of the states kept along the read
		 },
		 {{"file", "null", {}}, {"copy", "null", {"0x200000"}}, {"data", "null", {"data"}}}},
		{"trimmed, no fill, auto above its size", trimmed,
		 {{"file", "null", {}},
		  {"chip", "255", {"-p", "auto"}},
		  {"chip", "0", {"-p0", "auto"}}}},
		{"filled with 0x00", [] { return filled('\0'); }, {{"file", "null", {}}, {"data", "null", {"data"}}}},
		{"filled with 0xFF", [] { return filled('\xff'); }, {{"file", "null", {}}, {"data", "null", {"data"}}}},
		{"overdump with a copier header", [] { return with_header(overdump()); },
		 {{"file", "null", {}},
		  {"image", "null", {header, "0x40000"}},
		  {"copy", "null", {header, "0x20000"}},
		  {"data", "null", {header, "data"}}}},
		{"trimmed with a copier header", [] { return with_header(trimmed()); },
		 {{"file", "null", {}},
		  {"image", "null", {header, "0x30400"}},
		  {"chip", "255", {header, "-p", "auto"}},
		  {"chip", "0", {header, "-p0", "auto"}}}},
		{"filled with a copier header", [] { return with_header(filled('\xff')); },
		 {{"file", "null", {}},
		  {"image", "null", {header, "0x80000"}},
		  {"data", "null", {header, "data"}}}},
		{"iNES", [] { return ines(0) + data(40 * 1024); },
		 {{"file", "null", {}},
		  {"image", "null", {header, "0xa000"}},
		  {"chip", "255", {header, "-p", "auto"}},
		  {"chip", "0", {header, "-p0", "auto"}}}},
		{"iNES with a trainer", [] { return ines(4) + std::string(512, 'T') + data(32 * 1024); },
		 {{"file", "null", {}}, {"image", "null", {header, "0x8000"}}}},
		{"empty", [] { return ""; },
		 {{"file", "null", {}},
		  {"chip", "255", {"-p", "auto"}},
		  {"chip", "0", {"-p0", "auto"}}}},
		{"4 MiB with a copier header, data to near 3 MiB, then 0xFF",
		 [] { return with_header(data(24 * M - 5000) + std::string(8 * M + 5000, '\xff')); },
		 {{"file", "null", {}},
		  {"image", "null", {header, "0x400000"}},
		  {"data", "null", {header, "data"}}}},
		{"5 MiB, two chips of 8 MiB", [] { return data(40 * M); },
		 {{"file", "null", {}},
		  {"chip", "255", {"-p", "auto"}},
		  {"chip", "0", {"-p0", "auto"}}}},
		{"only an iNES header", [] { return ines(0); },
		 {{"file", "null", {}},
		  {"image", "null", {header, "0"}},
		  {"chip", "255", {header, "-p", "auto"}},
		  {"chip", "0", {header, "-p0", "auto"}}}},
		{"384 KiB, data to 300 KiB, then 0xFF",
		 [] { return data(300 * 1024) + std::string(84 * 1024, '\xff'); },
		 {{"file", "null", {}}, {"data", "null", {"data"}}, {"chip", "255", {"-p", "auto"}}}},
	};
}

class Sums : public testing::TestWithParam<image_case> {};

TEST_P(Sums, EveryCandidateIsACutAUserCanMake)
{
	const image_case &c = GetParam();
	const std::string image = c.bytes();
	sandbox box;
	box.write("dump.bin", image);
	outcome r = box.run({"--info", "--json", "--sums", "dump.bin"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string got = json_candidates(r.out);

	std::string want;
	for (std::size_t i = 0; i < c.want.size(); ++i) {
		const candidate_case &w = c.want[i];
		std::string cut = "cut" + std::to_string(i);
		if (w.cut.empty()) {
			box.write(cut, image);
		} else {
			strings args(w.cut.begin(), w.cut.end() - 1);
			args.insert(args.end(), {"dump.bin", cut, w.cut.back()});
			expect_success(box.run(args));
		}
		std::istringstream sums(reference_sums({box.path(cut).string()}));
		std::string bytes, crc, sha, sum;
		sums >> bytes >> crc >> sha >> sum;
		want += w.what + " " + bytes + " " + (w.fill == "null" ? "None" : w.fill) + " " + crc +
		        " " + sha + " " + sum + "\n";
	}
	EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Table, Sums, testing::ValuesIn(images()), row_name{});

// The same candidates for people: a line under the file's, lower-case hex.
TEST(Sums, HumanLinesFollowTheFilesLine)
{
	sandbox box;
	std::string over = std::string(M / 2, 'D') + std::string(M / 2, '\xff');
	box.write("dump.bin", with_header(over + over));
	outcome r = box.run({"-i", "--sums", "dump.bin"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string image = over + over, copy = over, data = over.substr(0, M / 2);
	box.write("image", image);
	box.write("copy", copy);
	box.write("data", data);
	std::istringstream sums(reference_sums(
		{box.path("dump.bin").string(), box.path("image").string(), box.path("copy").string(),
		 box.path("data").string()}));
	std::string want = "dump.bin: 262656 bytes (2 Mbit + 512 bytes), a 512-byte copier header, "
	                   "then 2 copies of 1 Mbit, data ends at 65536 (512 Kbit), then 0xFF; fits "
	                   "512 Kbit" + eol();
	for (std::string what : {"file", "image", "copy", "data"}) {
		SCOPED_TRACE(testing::Message() << "what: " << testing::PrintToString(what));
		std::string bytes, crc, sha;
		unsigned long sum;
		sums >> bytes >> crc >> sha >> sum;
		char hex[9];
		std::snprintf(hex, sizeof hex, "%08lx", sum);
		std::string words = what == "file" ? "2052 Kbit" : what == "image" ? "2 Mbit"
		                                   : what == "copy"  ? "1 Mbit"
		                                                     : "512 Kbit";
		want += "  " + what + ": " + words + ", " + bytes + " bytes, crc32 " + crc + ", sha1 " + sha +
		        ", sum " + hex + eol();
	}
	EXPECT_EQ(r.out, want);
}

// The sums of each output, a line each after the run, on standard output, or
// on standard error when the cut goes there.
TEST(Sums, OfWhatACutASplitAndAJoinWrote)
{
	sandbox box;
	std::string rom = data(3 * M);
	box.write("game.rom", rom);
	auto line = [&](const std::string &name) {
		std::istringstream s(reference_sums({box.path(name).string()}));
		std::string bytes, crc, sha;
		unsigned long sum;
		s >> bytes >> crc >> sha >> sum;
		char hex[9];
		std::snprintf(hex, sizeof hex, "%08lx", sum);
		return name + ": " + bytes + " bytes, crc32 " + crc + ", sha1 " + sha + ", sum " + hex + eol();
	};
	outcome r = box.run({"--sums", "--pad", "game.rom", "cut.bin", "4"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, line("cut.bin"));

	r = box.run({"--sums", "-p0", "game.rom", "zeros.bin", "4"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, line("zeros.bin"));
	EXPECT_TRUE(same_bytes(box.read("zeros.bin"), rom + std::string(M, '\0')));

	r = box.run({"--sums", "--split", "-w2", "-s", "game.rom", "even.bin", "odd.bin", "2"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, line("even.bin") + line("odd.bin"));

	r = box.run({"--sums", "--join", "-w2", "-s", "even.bin", "odd.bin", "joined.bin", "2"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, line("joined.bin"));

	r = box.run({"--sums", "game.rom", "-", "2"});
	EXPECT_EQ(r.status, 0) << r.err;
	box.write("stdout.bin", r.out);
	std::string want = line("stdout.bin");
	EXPECT_EQ(r.err, "-" + want.substr(want.find(':')));

	box.write("copy.rom", rom);
	r = box.run({"--sums", "copy.rom", "copy.rom", "2"});  // trimmed in place
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, line("copy.rom"));

	r = run_from(box, source::pipe, rom, {"--sums", "-m", "IN", "mirrored.bin", "8"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, line("mirrored.bin"));
	EXPECT_TRUE(same_bytes(box.read("mirrored.bin"), mirrored(rom, 8 * M)));
}

// Sums that cannot be written fail the run before any output takes its name,
// so that exit 1 still means nothing changed: new names are not made, and old
// files keep their bytes.
TEST(Sums, ThatCannotBeWrittenLeaveEveryOutputAsItWas)
{
	for (const strings &args :
	     {strings{"--sums", "game.rom", "cut.bin", "1"}, strings{"--sums", "game.rom", "old.bin", "1"},
	      strings{"--sums", "--split", "game.rom", "old.bin", "b.bin", "1"},
	      strings{"--sums", "--join", "game.rom", "game.rom", "old.bin", "2"}}) {
		SCOPED_TRACE(testing::PrintToString(args));
		sandbox box;
		box.write("game.rom", data(2 * M));
		box.write("old.bin", "old");
		int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
		ASSERT_GE(full, 0);
		outcome r = box.run(args, {.out = full});
		close(full);
		EXPECT_EQ(r.status, 1) << args[1];
		EXPECT_EQ(r.err, "mbtrim: write error: No space left on device" + eol()) << args[1];
		EXPECT_EQ(box.names(), (strings{"game.rom", "old.bin"})) << args[1];
		EXPECT_EQ(box.read("old.bin"), "old") << args[1];
	}
}

// Every candidate is over what follows the offset; a file is told in the
// units a chip is, down to a kilobit.
TEST(Sums, AreOfTheBytesFromTheOffset)
{
	sandbox box;
	std::string rom = std::string(0x200, '\0') + data(4 * M);
	box.write("dump.bin", rom);
	box.write("rest.bin", rom.substr(0x200));
	outcome r = box.run({"-i", "--json", "--sums", "--skip=0x200", "dump.bin"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::istringstream sums(reference_sums({box.path("rest.bin").string()}));
	std::string bytes, crc, sha, sum;
	sums >> bytes >> crc >> sha >> sum;
	EXPECT_EQ(json_candidates(r.out), "file " + bytes + " None " + crc + " " + sha + " " + sum + "\n");

	box.write("small.bin", data(128));
	r = box.run({"-i", "--sums", "small.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("\n  file: 1 Kbit, 128 bytes, crc32 "), std::string::npos) << r.out;
}

// Past the first gigabyte the states kept along the read are thinned out;
// the data's sums still are those of its bytes. The image is sparse: random
// bytes at its start and one at 900 MiB, zeros between and after.
TEST(Sums, OfDataPastTheFirstGigabyte)
{
	sandbox box;
	const std::uint64_t end = 900ull << 20, size = (1ull << 30) + (64 << 20);
	std::string path = box.path("dump.bin").string();
	{
		std::ofstream f(path, std::ios::binary);
		f << data(M);
		f.seekp(static_cast<std::streamoff>(end - 1));
		f << 'D';
		f.seekp(static_cast<std::streamoff>(size - 1));
		f << '\0';
	}
	outcome r = box.run({"-i", "--json", "--sums", "dump.bin"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string want = python("import sys, zlib, hashlib\n"
	                          "d = open(sys.argv[1], \"rb\").read(int(sys.argv[2]))\n"
	                          "print(\"data\", len(d), None, \"%08x\" % zlib.crc32(d),\n"
	                          "      hashlib.sha1(d).hexdigest(), sum(d) & 0xffffffff)\n",
	                          {path, std::to_string(end)});
	std::string got = json_candidates(r.out);
	EXPECT_NE(got.find("\n" + want), std::string::npos) << got << want;
}

// A read error while the sums are taken fails the file, and prints no line
// of it, sums or report.
TEST(Sums, ReadErrorPrintsNothingOfTheFile)
{
	sandbox box;
	box.write("dump.bin", data(16 * M));
	// The first read looks for the marks of a zip archive.
	for (int nth : {3, 7, 13}) {
		SCOPED_TRACE(testing::Message() << "nth: " << testing::PrintToString(nth));
		outcome r = box.run({"-i", "--sums", "dump.bin"},
		                    with_faults("pread@" + std::to_string(nth) + "=" + std::to_string(EIO)));
		EXPECT_EQ(r.status, 1) << nth;
		EXPECT_EQ(r.out, "") << nth;
		EXPECT_EQ(r.err, "mbtrim: dump.bin: cannot read: Input/output error\n") << nth;
	}
}

}  // namespace
