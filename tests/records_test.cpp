// The record formats: every output written as Intel HEX or S-record, checked
// by binutils' objcopy reading it back to the bytes, and the refusals.

#include "harness.hpp"
#include "records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// The bytes that objcopy reads from a record file, from its lowest address.
std::string read_back(const sandbox &box, const std::string &file, const char *format)
{
	std::string back = file + ".bin";
	std::string cmd = "objcopy -I " + std::string(format) + " -O binary '" + box.path(file).string() +
	                  "' '" + box.path(back).string() + "' && echo ok";
	if (command_output(cmd) != "ok\n")
		return "objcopy refused it";
	return box.read(back);
}

// A record's line: its start, then its bytes in hex digits with the
// checksum that ends them, made as Intel HEX (ihex) or S-record makes it.
std::string record_line(std::string line, std::string bytes, bool ihex)
{
	unsigned sum = 0;
	for (char c : bytes)
		sum += static_cast<unsigned char>(c);
	bytes += static_cast<char>(ihex ? 0x100 - (sum & 0xff) : ~sum);
	for (char c : bytes) {
		char pair[3];
		std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
		line += pair;
	}
	return line + "\n";
}

std::string ihex(unsigned type, unsigned address, const std::string &data)
{
	return record_line(":", std::string{static_cast<char>(data.size()), static_cast<char>(address >> 8),
	                                    static_cast<char>(address), static_cast<char>(type)} + data,
	                   true);
}

// An S-record of the type given, with width address bytes.
std::string srec(unsigned type, unsigned width, std::uint64_t address, const std::string &data)
{
	std::string bytes(1, static_cast<char>(width + data.size() + 1));
	for (unsigned i = width; i-- > 0;)
		bytes += static_cast<char>(address >> (8 * i));
	return record_line("S" + std::to_string(type), bytes + data, false);
}

// Cuts rom, as game.rom, to out with options, and gives what it wrote.
std::string cut_to_records(const sandbox &box, strings options, const std::string &rom,
                           const std::string &out)
{
	box.write("game.rom", rom);
	options.insert(options.end(), {"game.rom", out, hex_size(rom.size())});
	expect_success(box.run(options));
	return box.read(out);
}

TEST(Records, EveryCutReadsBackAsItsBytes)
{
	const struct {
		strings options;
		const char *format;
		std::size_t bytes;
	} cases[] = {
	    {{"--to=ihex"}, "ihex", 1000},
	    {{"--to=ihex", "--record=1"}, "ihex", 300},
	    {{"--to=ihex", "--record=255"}, "ihex", 70000},
	    {{"--to=ihex", "--base=0xfff0"}, "ihex", 200000},  // across 64 KiB: linear records
	    {{"--to=srec"}, "srec", 1000},                     // S1
	    {{"--to=srec", "--record=250"}, "srec", 70000},    // S2
	    {{"--to=srec", "--base=0xffff00"}, "srec", 4096},  // S3, past 16 MiB
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.options));
		sandbox box;
		std::string rom = random_bytes(c.bytes, 5);
		cut_to_records(box, c.options, rom, "out.rec");
		EXPECT_TRUE(same_bytes(read_back(box, "out.rec", c.format), rom));
	}
}

// The lines of a record file, without their line ends.
strings lines_of(const std::string &text)
{
	strings lines;
	for (std::size_t at = 0; at < text.size();) {
		std::size_t nl = text.find('\n', at);
		std::string line = text.substr(at, nl - at);
		if (line.ends_with('\r'))
			line.pop_back();
		lines.push_back(line);
		at = nl == std::string::npos ? text.size() : nl + 1;
	}
	return lines;
}

// What binutils reads alike is checked line by line: the S0 first, records of
// 32 bytes by default, and the address width that the whole image needs, in
// a cut and in a join alike.
TEST(Records, SRecordsAreAsWideAsTheImageNeeds)
{
	sandbox box;
	std::string rom = random_bytes(0x10000, 3);
	box.write("game.rom", rom);
	expect_success(box.run({"--to=srec", "game.rom", "game.s19", "0x10000"}));
	strings lines = lines_of(box.read("game.s19"));
	ASSERT_GT(lines.size(), 3u);
	EXPECT_EQ(lines.front(), "S0030000FC");
	EXPECT_TRUE(lines[1].starts_with("S1230000")) << lines[1];  // 32 bytes, a 16-bit address
	for (std::size_t i = 1; i + 2 < lines.size(); ++i)
		ASSERT_TRUE(lines[i].starts_with("S1")) << lines[i];
	EXPECT_EQ(lines.back(), "S9030000FC");
	// A join past 64 KiB from chips of 64 KiB each: S2 for the whole set.
	box.write("even.bin", rom);
	box.write("odd.bin", random_bytes(0x10000, 4));
	expect_success(box.run({"--join", "--to=srec", "even.bin", "odd.bin", "back.s28", "0x10000"}));
	EXPECT_TRUE(same_bytes(read_back(box, "back.s28", "srec"), rom + box.read("odd.bin")));
	lines = lines_of(box.read("back.s28"));
	EXPECT_TRUE(lines[1].starts_with("S224000000")) << lines[1];
	EXPECT_EQ(lines.back(), "S804000000FB");
}

// Intel HEX says the upper address once for each 64 KiB, with the value of
// that 64 KiB, and no data record runs across one.
TEST(Records, IntelHexSaysEachUpperAddressOnce)
{
	const struct {
		strings options;
		std::size_t bytes;
		unsigned first, last;  // the upper addresses its address records give, in order
	} cases[] = {
	    {{"--to=ihex"}, 0x30000, 1, 2},
	    {{"--to=ihex", "--record=7", "--base=0xffff"}, 1100000, 1, 0x11},
	    {{"--to=ihex", "--base=0xfff0000"}, 0x20000, 0xfff, 0x1000},
	    {{"--to=ihex", "--base=0xffffff00"}, 0x100, 0xffff, 0xffff},  // up to 0xFFFFFFFF
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.options));
		sandbox box;
		std::string rom = random_bytes(c.bytes, 5);
		strings uppers;
		for (const std::string &line : lines_of(cut_to_records(box, c.options, rom, "out.hex"))) {
			ASSERT_GE(line.size(), 11u);
			unsigned n = std::stoul(line.substr(1, 2), nullptr, 16);
			unsigned offset = std::stoul(line.substr(3, 4), nullptr, 16);
			if (line.substr(7, 2) == "04")
				uppers.push_back(line + "\n");
			if (line.substr(7, 2) == "00") {
				ASSERT_LE(offset + n, 0x10000u) << line;
			}
		}
		strings want;
		for (unsigned u = c.first; u <= c.last; ++u)
			want.push_back(ihex(4, 0, {static_cast<char>(u >> 8), static_cast<char>(u)}));
		EXPECT_EQ(uppers, want);
		EXPECT_TRUE(same_bytes(read_back(box, "out.hex", "ihex"), rom));
	}
}

// A write that fails while the records are still coming, long before their
// end, fails the run as the end's does.
TEST(Records, WriteThatFailsMidwayFailsTheRun)
{
	if (windows_build())
		GTEST_SKIP() << "the injector is for the Linux build";
	for (const char *to : {"--to=ihex", "--to=srec"}) {
		SCOPED_TRACE(to);
		sandbox box;
		box.write("game.rom", random_bytes(0x10000, 4));
		outcome r = box.run({to, "game.rom", "a.rec", "0x10000"},
		                    with_faults("write@1=" + std::to_string(ENOSPC)));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: a.rec: cannot write: No space left on device\n");
		EXPECT_EQ(box.names(), strings{"game.rom"});
	}
}

TEST(Records, SetsAndJoinsWriteEveryChipFromTheBase)
{
	sandbox box;
	std::string rom = random_bytes(0x800, 6);
	box.write("game.rom", rom);
	expect_success(box.run({"--split", "-w2", "--to=ihex", "--base=0x8000", "game.rom", "even.hex",
	                        "odd.hex", "0x400"}));
	std::string even, odd;
	for (std::size_t i = 0; i < rom.size(); ++i)
		(i % 2 ? odd : even) += rom[i];
	EXPECT_TRUE(same_bytes(read_back(box, "even.hex", "ihex"), even));
	EXPECT_TRUE(same_bytes(read_back(box, "odd.hex", "ihex"), odd));
	EXPECT_EQ(box.read("even.hex").substr(0, 9), ":10800000");  // its first address is the base
	expect_success(box.run({"--join", "-w2", "--from=ihex", "--base=0x8000", "even.hex", "odd.hex",
	                        "back.rom", "0x400"}));
	EXPECT_TRUE(same_bytes(box.read("back.rom"), rom));

	box.write("even.bin", even);
	box.write("odd.bin", odd);
	outcome r = box.run({"--join", "-w2", "--to=srec", "--sums", "even.bin", "odd.bin", "game.s19",
	                     "0x400"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(read_back(box, "game.s19", "srec"), rom));
	// The sums are those of the image it encodes, as a programmer verifies it.
	EXPECT_TRUE(r.out.starts_with("game.s19: the image it encodes, 2048 bytes, crc32 ")) << r.out;
}

TEST(Records, AreNeverATrimOfTheInput)
{
	sandbox box;
	std::string rom = random_bytes(0x1000, 7);
	box.write("game.rom", rom);
	expect_success(box.run({"--to=srec", "game.rom", "game.rom", "0x800"}));
	EXPECT_TRUE(same_bytes(read_back(box, "game.rom", "srec"), rom.substr(0, 0x800)));
}

// Records are ended as the image is: a write that fails there, at the end
// record, fails the run, and every output is as it was.
TEST(Records, EndThatCannotBeWrittenLeavesEveryOutputAsItWas)
{
	if (windows_build())
		GTEST_SKIP() << "the injector is for the Linux build";
	const std::string enospc = "write@1=" + std::to_string(ENOSPC);
	const struct {
		strings args;
		std::string err;
	} cases[] = {
	    {{"--to=ihex", "game.rom", "a.hex", "0x10"}, "a.hex"},
	    {{"--split", "--to=srec", "game.rom", "a.hex", "b.hex", "0x8"}, "a.hex"},
	    {{"--join", "--to=ihex", "game.rom", "game.rom", "a.hex", "0x10"}, "a.hex"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		sandbox box;
		box.write("game.rom", random_bytes(0x10, 4));
		box.write("a.hex", "old");
		outcome r = box.run(c.args, with_faults(enospc));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: " + c.err + ": cannot write: No space left on device\n");
		EXPECT_EQ(box.read("a.hex"), "old");
		EXPECT_EQ(box.names(), (strings{"a.hex", "game.rom"}));
	}
}

// What --to writes, --from reads back to the bytes, whatever the record size,
// the base, the address records or the set.
TEST(Records, WhatIsWrittenReadsBackInto)
{
	const struct {
		strings options;
		std::size_t bytes;
	} cases[] = {
	    {{"--to=ihex"}, 1000},
	    {{"--to=ihex", "--record=7", "--base=0xfff0"}, 200000},
	    {{"--to=srec", "--record=1"}, 300},
	    {{"--to=srec", "--base=0xfffff0"}, 70000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.options));
		sandbox box;
		std::string rom = random_bytes(c.bytes, 8);
		box.write("game.rom", rom);
		strings out = c.options, back;
		out.insert(out.end(), {"game.rom", "game.rec", hex_size(c.bytes)});
		expect_success(box.run(out));
		std::string from = c.options[0] == "--to=ihex" ? "--from=ihex" : "--from=srec";
		for (const std::string &o : c.options)
			if (o.starts_with("--base"))
				back.push_back(o);
		back.insert(back.end(), {from, "game.rec", "back.rom", "data"});
		expect_success(box.run(back));
		EXPECT_TRUE(same_bytes(box.read("back.rom"), rom));
	}
}

TEST(Records, GapsAreFilledAndAFaultNamesItsLine)
{
	sandbox box;
	// Two records with a gap, CR LF, a blank line and a start address.
	box.write("gap.hex", ":020000000102FB\r\n\r\n:020004000304F3\r\n:0400000500000000F7\r\n"
	                     ":00000001FF\r\n");
	expect_success(box.run({"--from=ihex", "gap.hex", "a.bin", "data"}));
	EXPECT_EQ(box.read("a.bin"), std::string("\x01\x02\xff\xff\x03\x04"));
	expect_success(box.run({"--from=ihex", "-p0", "gap.hex", "b.bin", "data"}));
	EXPECT_EQ(box.read("b.bin"), std::string("\x01\x02\0\0\x03\x04", 6));
	// A segment address record: 0x1000 × 16 puts the data at 64 KiB.
	box.write("segment.hex", ":020000021000EC\n:020000000102FB\n:00000001FF\n");
	expect_success(box.run({"--from=ihex", "--base=0x10000", "segment.hex", "c.bin", "data"}));
	EXPECT_EQ(box.read("c.bin"), "\x01\x02");
	const struct {
		std::string text, err;
	} faults[] = {
	    {":020000000102FC\n:00000001FF\n", "bad.hex:1: a bad checksum"},
	    {":020000000102\n", "bad.hex:1: a record of the wrong length"},
	    {":02000000010G9B\n", "bad.hex:1: a non-hex digit"},
	    {":020000000102FB\n", "bad.hex:1: no end record"},
	    {":020000000102FB\n:020000000103FA\n:00000001FF\n",
	     "bad.hex:2: two records give different bytes for address 0x0"},
	    // The third runs on from the second, onto the first.
	    {ihex(0, 0x10, "\x01\x02") + ihex(0, 0, std::string(16, 'a')) + ihex(0, 0x10, "\x03\x04") +
	         ihex(1, 0, ""),
	     "bad.hex:3: two records give different bytes for address 0x10"},
	    {"S10500000102F7\nS5030002FA\nS9030000FC\n",
	     "bad.hex:2: a count of 2 records, where there are 1"},
	    {"hello\n", "bad.hex:1: not an Intel HEX record"},
	    {"S10500000102F7\nhello\n", "bad.hex:2: not an S-record"},
	    {":00000006FA\n", "bad.hex:1: an unknown record type"},
	    {"S4030000FC\n", "bad.hex:1: an unknown record type"},
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.err);
		box.write("bad.hex", f.text);
		bool srec = f.text[0] == 'S';
		outcome r = box.run({srec ? "--from=srec" : "--from=ihex", "bad.hex", "out.bin", "data"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: " + f.err + eol());
	}
	box.write("low.hex", ":020000000102FB\n:00000001FF\n");
	outcome r = box.run({"--from=ihex", "--base=0x100", "low.hex", "out.bin", "data"});
	EXPECT_EQ(r.err, "mbtrim: low.hex:1: data below --base, at address 0x0" + eol());
	EXPECT_EQ(box.names(), (strings{"a.bin", "b.bin", "bad.hex", "c.bin", "gap.hex", "low.hex",
	                                "segment.hex"}));
}

// A Mega Drive copier file: the header, then blocks of 16 KiB holding the
// odd bytes of the block, then the even ones.
TEST(Records, SmdFileIsReadAsThePlainImage)
{
	sandbox box;
	std::string image = random_bytes(2 * 16384, 9), smd(512, 'H');
	for (std::size_t block = 0; block < image.size(); block += 16384) {
		std::string odd, even;
		for (std::size_t i = 0; i < 16384; i += 2) {
			even += image[block + i];
			odd += image[block + i + 1];
		}
		smd += odd + even;
	}
	box.write("game.smd", smd);
	expect_success(box.run({"--from=smd", "game.smd", "game.bin", "0x8000"}));
	EXPECT_TRUE(same_bytes(box.read("game.bin"), image));
	box.write("short.smd", smd.substr(0, smd.size() - 1));
	outcome r = box.run({"--from=smd", "short.smd", "out.bin", "0x8000"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: short.smd: not an SMD file: its length is not 512 bytes and a "
	                 "multiple of 16 KiB" + eol());
	box.write("empty.smd", "");
	r = box.run({"--from=smd", "empty.smd", "out.bin", "0x8000"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: empty.smd: not an SMD file: its length is not 512 bytes and a "
	                 "multiple of 16 KiB" + eol());
	r = box.run({"--from=hex", "game.smd", "out.bin", "1"});
	EXPECT_EQ(r.status, 2);
	EXPECT_TRUE(r.err.starts_with("mbtrim: --from=hex: invalid format, want bin, ihex, srec or smd"))
	    << r.err;
}

// A copier's header that says the system at byte 10: 6 a Mega Drive
// program, 4 a SNES one.
std::string copier_header(std::string file, char system)
{
	file.replace(8, 3, std::string{'\xaa', '\xbb', system});
	return file;
}

// A first SMD block whose decoded image holds name at 0x100.
std::string named_block(std::string file, const std::string &name)
{
	for (std::size_t i = 0; i < name.size(); ++i) {
		std::size_t at = 0x100 + i;
		file[512 + (at % 2 ? 0 : 8192) + at / 2] = name[i];  // the odd bytes first, then the even
	}
	return file;
}

// What the system refuses while records or an SMD file are read is told with
// the step it stopped: the read of the input, the image's file of the run's
// own, or the read back of what a record gave before.
TEST(Records, SystemFaultsNameTheirStep)
{
	if (windows_build())
		GTEST_SKIP() << "the injector and TMPDIR are the Linux build's";
	std::string smd(512, 'H');
	smd += named_block(std::string(512 + 16384, '\0'), "SEGA").substr(512);
	const struct {
		std::string file, text;
		launch how;
		std::string err;
	} cases[] = {
	    {"game.hex", ":020000000102FB\n:00000001FF\n", with_faults("read:game.hex@*=5"),
	     "game.hex: cannot read: Input/output error"},
	    {"game.smd", smd, with_faults("read:game.smd@*=5"), "game.smd: cannot read: Input/output error"},
	    {"game.smd", smd, with_faults("write@1=28"),
	     "game.smd: cannot keep the image: No space left on device"},
	    {"game.hex", ":020000000102FB\n:020010000102EB\n:020000000102FB\n:00000001FF\n",
	     with_faults("pread@*=5"), "game.hex:3: cannot read the image back: Input/output error"},
	    {"game.hex", ":020000000102FB\n:00000001FF\n", {.env = {"TMPDIR=/nonexistent"}},
	     "game.hex: cannot keep the image in /nonexistent: No such file or directory"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.err);
		sandbox box;
		box.write(c.file, c.text);
		std::string from = c.file.ends_with(".smd") ? "--from=smd" : "--from=ihex";
		outcome r = box.run({from, c.file, "out.bin", "data"}, c.how);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: " + c.err + "\n");
		EXPECT_EQ(box.names(), strings{c.file});
	}
}

// What a file's first bytes look like, in-process: a first line that is a
// record whose checksum holds, or an SMD file's length and a first block that
// holds a Mega Drive image's name, where no copier header says otherwise.
TEST(Records, AFileIsToldByItsFirstLineOrItsSmdMarks)
{
	std::string smd(512 + 16384, '\0');
	std::string named = named_block(smd, "SEGA"), marked = copier_header(named, 6);
	const struct {
		std::string head;
		std::uint64_t bytes;  // of the whole file; the head's when 0
		mbtrim::format looks;
	} cases[] = {
	    {":020000000102FB\n:00000001FF\n", 0, mbtrim::format::ihex},
	    {"\r\n\n:020000000102FB\r\n", 0, mbtrim::format::ihex},  // blank lines first
	    {":020000000102FB", 0, mbtrim::format::ihex},            // the whole file, one line
	    {":020000000102FB", 100, mbtrim::format::bin},           // a line that goes on
	    {":020000000102FC\n", 0, mbtrim::format::bin},           // a bad checksum
	    {":0200000001\n", 0, mbtrim::format::bin},
	    {"S0030000FC\nS10500000102F7\n", 0, mbtrim::format::srec},
	    {"S4030000FC\n", 0, mbtrim::format::bin},
	    {"", 0, mbtrim::format::bin},
	    {"\x80\x37\x12\x40 an image", 0, mbtrim::format::bin},
	    {marked, 512 + 4 * 16384, mbtrim::format::smd},
	    {named, 0, mbtrim::format::smd},
	    {marked, 512 + 4 * 16384 + 1, mbtrim::format::bin},  // no SMD file's length
	    {marked.substr(0, 600), 512 + 16384, mbtrim::format::bin},
	    {smd, 0, mbtrim::format::bin},
	    {named_block(smd, " SEGA"), 0, mbtrim::format::smd},
	    {copier_header(smd, 6), 0, mbtrim::format::bin},     // a header, and no image behind it
	    {copier_header(named, 4), 0, mbtrim::format::bin},   // a header for a SNES program
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.head.substr(0, 40)) + " of " + std::to_string(c.bytes));
		const auto *head = reinterpret_cast<const unsigned char *>(c.head.data());
		EXPECT_EQ(mbtrim::looks_like(head, c.head.size(), c.bytes ? c.bytes : c.head.size()), c.looks);
	}
}

// --info tells records and SMD files by what they hold, and a cut of one
// read as its bytes says how it would be decoded, once.
TEST(Records, InfoTellsWhatAFileLooksLikeAndACutNotesIt)
{
	sandbox box;
	// Three ranges, the last above 64 KiB by a linear address record.
	std::string hex = ":020000000102FB\n:020004000304F3\n:020000040001F9\n:020000000506F3\n"
	                  ":00000001FF\n";
	box.write("game.hex", hex);
	box.write("game.s19", "S0030000FC\nS10500000102F7\nS9030000FC\n");
	box.write("bad.hex", ":020000000102FB\n:020004000304F4\n:00000001FF\n");
	std::string image = std::string(512, '\0') + random_bytes(2 * 16384, 3);
	box.write("game.smd", copier_header(named_block(image, "SEGA MEGA DRIVE"), 6));
	box.write("beta.smc", copier_header(named_block(image, "SEGA MEGA DRIVE"), 4));
	outcome r = box.run({"--info", "game.hex", "game.s19", "bad.hex", "game.smd", "beta.smc"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "game.hex: 76 bytes, Intel HEX, 3 ranges, 0x00000-0x00001, 0x00004-0x00005, "
	                 "0x10000-0x10001; read it with --from=ihex" + eol() +
	                 "game.s19: 37 bytes, S-record, 1 range, 0x0000-0x0001; read it with --from=srec" +
	                 eol() +
	                 "bad.hex: 44 bytes, looks like Intel HEX, but --from=ihex stops at line 2: a bad "
	                 "checksum" + eol() +
	                 "game.smd: 33280 bytes (256 Kbit + 512 bytes), an SMD copier file (2 blocks); "
	                 "read it with --from=smd" + eol() +
	                 "beta.smc: 33280 bytes (256 Kbit + 512 bytes), a 512-byte copier header; fits "
	                 "256 Kbit" + eol());
	r = box.run({"--info", "--json", "game.hex", "bad.hex", "game.smd"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find(",\"looks\":\"ihex\",\"ranges\":[{\"first\":0,\"last\":1},{\"first\":4,"
	                     "\"last\":5},{\"first\":65536,\"last\":65537}]}"),
	          std::string::npos) << r.out;
	EXPECT_NE(r.out.find(",\"looks\":\"ihex\",\"unreadable\":{\"line\":2,\"reason\":\"a bad checksum\"}}"),
	          std::string::npos) << r.out;
	EXPECT_NE(r.out.find(",\"looks\":\"smd\",\"blocks\":2}"), std::string::npos) << r.out;
	r = box.run({"--info", "--from=bin", "game.hex"});
	EXPECT_EQ(r.out, "game.hex: 76 bytes; fits 1 Kbit" + eol());
	// With --from, the image it decodes, as a cut writes it.
	expect_success(box.run({"--from=ihex", "game.hex", "game.bin", "data"}));
	outcome decoded = box.run({"--info", "--sums", "--from=ihex", "game.hex"});
	outcome plain = box.run({"--info", "--sums", "game.bin"});
	EXPECT_TRUE(plain.out.starts_with("game.bin: 65538 bytes (512 Kbit + 2 bytes); fits 1 Mbit")) << plain.out;
	EXPECT_EQ(decoded.out, "game.hex" + plain.out.substr(8));

	r = box.run({"bad.hex", "cut.bin", "0x20"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "mbtrim: bad.hex: looks like Intel HEX, read as its bytes are; --from=ihex "
	                 "reads the image it holds" + eol());
	EXPECT_EQ(box.read("cut.bin"), box.read("bad.hex").substr(0, 0x20));
	r = box.run({"--from=bin", "game.hex", "cut.bin", "0x20"});
	expect_success(r);
	EXPECT_EQ(box.read("cut.bin"), hex.substr(0, 0x20));
}

// A cut of an image read from records drops none of their bytes, fill or not,
// unless --truncate says so, as a set drops none.
TEST(Records, CutOfRecordsDropsNoneOfTheirData)
{
	sandbox box;
	std::string high = random_bytes(0x2000, 4), blank(16, '\xff');
	std::string s19 = srec(0, 2, 0, "");
	for (std::size_t at = 0; at < high.size(); at += 32)
		s19 += srec(1, 2, 0x4000 + at, high.substr(at, 32));
	box.write("boot.s19", s19 + srec(9, 2, 0, ""));
	box.write("blank.hex", ihex(0, 0, "\x01") + ihex(0, 0x2000, blank) + ihex(1, 0, ""));
	const struct {
		strings args;
		std::string err;
	} cases[] = {
	    {{"--from=srec", "--pad", "boot.s19", "b.bin", "64K"},
	     "boot.s19: a cut at 64 Kbit would drop data up to 192 Kbit (24576 bytes); the smallest "
	     "lossless size is 192 Kbit (or --truncate to drop the rest)"},
	    {{"--from=ihex", "blank.hex", "b.bin", "64K"},
	     "blank.hex: a cut at 64 Kbit would drop data up to 64 Kbit + 16 bytes (8208 bytes); the "
	     "smallest lossless size is 64 Kbit + 16 bytes (or --truncate to drop the rest)"},
	    {{"--from=ihex", "--split", "blank.hex", "e.bin", "o.bin", "32K"},
	     "blank.hex: 2 chips of 32 Kbit hold 64 Kbit of its 64 Kbit + 16 bytes of data; 2 chips of "
	     "64 Kbit hold it all (or --truncate to drop the rest)"},
	    {{"--from=ihex", "--join", "blank.hex", "blank.hex", "b.bin", "64K"},
	     "blank.hex: a chip of 64 Kbit would drop data up to 64 Kbit + 16 bytes; chips of 128 Kbit "
	     "hold it all (or --truncate to drop the rest)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.err);
		outcome r = box.run(c.args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: " + c.err + eol());
		EXPECT_EQ(box.names(), (strings{"blank.hex", "boot.s19"}));
	}
	expect_success(box.run({"--from=srec", "--pad", "--truncate", "boot.s19", "b.bin", "64K"}));
	EXPECT_EQ(box.read("b.bin"), std::string(0x2000, '\xff'));
	expect_success(box.run({"--from=srec", "boot.s19", "c.bin", "192K"}));
	EXPECT_TRUE(same_bytes(box.read("c.bin"), std::string(0x4000, '\xff') + high));
	expect_success(box.run({"--from=ihex", "blank.hex", "d.bin", "data"}));
	EXPECT_EQ(box.read("d.bin").size(), 0x2010u);
}

// A file that reads through as records, every line to the end record, is not
// cut, split or joined as its text unless --from=bin says so.
TEST(Records, FileOfRecordsIsNotCutAsItsText)
{
	const std::string ihex_words = "holds Intel HEX records; --from=ihex reads the image they hold, "
	                               "--from=bin cuts the text itself" + eol();
	const std::string srec_words = "holds S-records; --from=srec reads the image they hold, "
	                               "--from=bin cuts the text itself" + eol();
	const struct {
		strings args;
		std::string err;
	} cases[] = {
	    {{"firmware.hex", "out.bin", "0x20"}, "firmware.hex: " + ihex_words},
	    {{"--split", "-w2", "firmware.hex", "e.bin", "o.bin", "256k"}, "firmware.hex: " + ihex_words},
	    {{"--join", "a.bin", "boot.s19", "out.bin", "0x10"}, "boot.s19: " + srec_words},
	    {{"--pad", "boot.s19", "out.bin", "1"}, "boot.s19: " + srec_words},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		sandbox box;
		box.write("firmware.hex", ihex(0, 0, "\x01\x02") + ihex(1, 0, ""));
		box.write("boot.s19", srec(0, 2, 0, "") + srec(1, 2, 0x10, "\x01\x02") + srec(9, 2, 0, ""));
		box.write("a.bin", std::string(0x10, 'a'));
		outcome r = box.run(c.args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: " + c.err);
		EXPECT_EQ(box.names(), (strings{"a.bin", "boot.s19", "firmware.hex"}));
	}
	sandbox box;
	std::string text = ihex(0, 0, "\x01\x02") + ihex(1, 0, "");
	box.write("firmware.hex", text);
	expect_success(box.run({"--from=bin", "--pad", "firmware.hex", "out.bin", "0x40"}));
	EXPECT_EQ(box.read("out.bin"), text + std::string(0x40 - text.size(), '\xff'));
	// Standard input from the file is read through from where it stands
	// (where it tells its size: under Wine it tells none, as a pipe), and a
	// pipe is not looked at.
	if (!windows_build()) {
		EXPECT_EQ(run_from(box, source::redirected, text, {"IN", "out.bin", "0x10"}).status, 1);
	}
	expect_success(run_from(box, source::pipe, text, {"IN", "out.bin", "0x10"}));
	EXPECT_EQ(box.read("out.bin"), text.substr(0, 0x10));
}

// A segment record's bytes wrap within its 64 KiB segment, as Intel HEX has
// them; no record reaches past 4 GiB.
TEST(Records, AddressesWrapInTheirSegmentAndEndAt4GiB)
{
	sandbox box;
	box.write("wrap.hex", ihex(2, 0, std::string("\x10\0", 2)) + ihex(0, 0xfffe, "\x01\x02\x03\x04") +
	                          ihex(1, 0, ""));
	expect_success(box.run({"--from=ihex", "--base=0x10000", "-p0", "wrap.hex", "a.bin", "data"}));
	std::string want(0x10000, '\0');
	want.replace(0, 2, "\x03\x04");
	want.replace(0xfffe, 2, "\x01\x02");
	EXPECT_TRUE(same_bytes(box.read("a.bin"), want));
	const std::string past = "records address 4 GiB at most, and this record would reach address "
	                         "0x100000007" + eol();
	const struct {
		std::string text, from, err;
	} cases[] = {
	    {ihex(4, 0, "\xff\xff") + ihex(0, 0xfff8, std::string(16, 'x')) + ihex(1, 0, ""),
	     "--from=ihex", "far.rec:2: " + past},
	    {srec(3, 4, 0xfffffff8, std::string(16, 'x')) + srec(7, 4, 0, ""), "--from=srec",
	     "far.rec:1: " + past},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.err);
		box.write("far.rec", c.text);
		outcome r = box.run({c.from, "far.rec", "b.bin", "1"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: " + c.err);
	}
	box.write("end.hex", ihex(4, 0, "\xff\xff") + ihex(0, 0xfff8, std::string(8, 'x')) +
	                         ihex(1, 0, ""));
	outcome r = box.run({"--info", "end.hex"});
	EXPECT_TRUE(r.out.ends_with("1 range, 0xFFFFFFF8-0xFFFFFFFF; read it with --from=ihex" + eol()))
	    << r.out;
}

// What a line may hold about its record, and what follows the end record, as
// the manual has them: blanks after a record are passed over, the end record
// needs no line end, and nothing after it is read.
TEST(Records, LinesAreReadAsTheManualSays)
{
	const std::string data = ihex(0, 0, "\x01\x02"), end = ihex(1, 0, "");
	const struct {
		std::string text, from;
	} cases[] = {
	    {data.substr(0, data.size() - 1) + " \t\r\n" + end.substr(0, end.size() - 1) + "  \n",
	     "--from=ihex"},
	    {data + end.substr(0, end.size() - 1), "--from=ihex"},
	    {data + end + "not a record\n" + ihex(0, 0, "\x03"), "--from=ihex"},
	    {srec(1, 2, 0, "\x01\x02") + srec(9, 2, 0, "") + "S1 garbage\n", "--from=srec"},
	    {srec(1, 2, 0, "\x01\x02") + "S9030000FC", "--from=srec"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		sandbox box;
		box.write("in.rec", c.text);
		expect_success(box.run({c.from, "in.rec", "out.bin", "data"}));
		EXPECT_EQ(box.read("out.bin"), "\x01\x02");
	}
	// Records out of order whose bytes touch make one range.
	sandbox box;
	box.write("two.hex", ihex(0, 2, "\x03\x04") + ihex(0, 0, "\x01\x02") + end);
	outcome r = box.run({"--info", "two.hex"});
	EXPECT_TRUE(r.out.ends_with(", 1 range, 0x0000-0x0003; read it with --from=ihex" + eol())) << r.out;
}

// Records are read to the end record and no further, and a stream of lines
// that give no new byte is refused at its bound: none of them runs forever.
TEST(Records, EndlessRecordInputEnds)
{
	const std::string bound = "lines that give no new byte (blank, repeated, or of addresses) go on "
	                          "past 16 for each that does and 65536 more; records are read no "
	                          "further" + eol();
	const struct {
		std::string line;
		int status;
		std::string err;
	} cases[] = {
	    {":00000001FF\n", 0, ""},
	    {"\n", 1, "mbtrim: -:65537: " + bound},
	    {ihex(0, 0x10, "\x01\x02"), 1, "mbtrim: -:65554: " + bound},
	};
	constexpr std::size_t most = 64 << 20;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		sandbox box;
		int p[2];
		ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
		pid_t pid = box.start({"--from=ihex", "-", "o.bin", "8"}, {.in = p[0]});
		close(p[0]);
		signal(SIGPIPE, SIG_IGN);
		std::string block = times(c.line, static_cast<int>((64 << 10) / c.line.size()));
		std::size_t written = 0;
		for (ssize_t n = 0; written < most && n >= 0; written += static_cast<std::size_t>(n))
			n = write(p[1], block.data(), block.size());
		close(p[1]);
		outcome r = box.finish(pid);
		EXPECT_LT(written, most);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
	}
}

TEST(Records, OptionsThatCannotBeAreUsageErrors)
{
	const struct {
		strings args;
		std::string why;
	} cases[] = {
	    {{"--to=hex", "game.rom", "out", "1"}, "--to=hex: invalid format, want bin, ihex or srec"},
	    {{"--to=smd", "game.rom", "out", "1"}, "--to=smd: invalid format, want bin, ihex or srec"},
	    {{"--to=ihex", "--record=0", "game.rom", "out", "1"},
	     "--record=0: invalid record size, want 1 to 255 bytes"},
	    {{"--to=ihex", "--record=256", "game.rom", "out", "1"},
	     "--record=256: invalid record size, want 1 to 255 bytes"},
	    {{"--to=srec", "--record=251", "game.rom", "out", "1"},
	     "--record=251: an S-record holds at most 250 data bytes"},
	    {{"--base=0x100", "game.rom", "out", "1"}, "--base: only with --to or --from, ihex or srec"},
	    {{"--record=4", "game.rom", "out", "1"}, "--record: only with --to=ihex or --to=srec"},
	    {{"--to=ihex", "--base=0x100000000", "game.rom", "out", "1"},
	     "--base=0x100000000: invalid address, want decimal or 0x hex, below 4 GiB"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why);
		sandbox box;
		box.write("game.rom", random_bytes(megabit));
		outcome r = box.run(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_TRUE(r.err.starts_with("mbtrim: " + c.why + eol())) << r.err;
		EXPECT_EQ(box.names(), strings{"game.rom"});
	}
	sandbox box;
	box.write("game.rom", random_bytes(0x100));
	outcome r = box.run({"--to=ihex", "--base=0xffffff80", "game.rom", "out", "0x100"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: game.rom: records address 4 GiB at most, and this output would reach "
	                 "address 0x10000007F" + eol());
	// One byte past 0xFFFFFFFF, by the pad.
	r = box.run({"--to=srec", "--pad", "--base=0xffffff00", "game.rom", "out", "0x101"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: game.rom: records address 4 GiB at most, and this output would reach "
	                 "address 0x100000000" + eol());
	EXPECT_EQ(box.names(), strings{"game.rom"});
}

}  // namespace
