// DATs of known-good dumps: both formats read in-process from small texts,
// and --info --dat as a user meets it, against DATs whose sums Python takes
// of images made here.

#include "dat.hpp"
#include "harness.hpp"
#include "source.hpp"
#include "writers.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Carries a DOCTYPE that points at an external DTD, so the reader has to get past a document type
// without needing what it refers to. Just the first Logiqx case below is built on it; the other
// XML texts start at their root element or bring a DOCTYPE of their own.
const std::string logiqx_head = "<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
                                "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n";

// What a DAT's roms are, a line each: "game|rom|size|crc|hashes|status",
// those by size and CRC32 first, then those of no size, then of no CRC32,
// their size or CRC32 "-".
std::string roms_of(const mbtrim::dat &d)
{
	std::string out;
	for (const auto *roms : {&d.roms, &d.crc_alone, &d.size_sha1})
		for (const mbtrim::dat_rom &r : *roms) {
			char crc[9];
			std::snprintf(crc, sizeof crc, "%08x", r.crc);
			const char *status = mbtrim::status_name(r.status);
			out += std::string(d.name_at(r.game)) + "|" + std::string(d.name_at(r.name)) + "|" +
			       (r.key == mbtrim::dat_key::crc_alone ? "-" : std::to_string(r.size)) + "|" +
			       (r.key == mbtrim::dat_key::size_sha1 ? "-" : crc) + "|" + std::to_string(r.hashes) +
			       "|" + (status ? status : "-") + "\n";
		}
	return out;
}

// Each DAT read all at once, and in pieces as a stream may bring it, so that
// a name or a token falls across two reads.
const std::size_t pieces[] = {SIZE_MAX, 1, 7};

TEST(DatReader, ReadsBothFormatsAsTheyAreWritten)
{
	const struct {
		const char *what;
		std::string text, roms, skipper;
		std::size_t unreadable;
	} cases[] = {
	    {"Logiqx, with a DTD never fetched, entities, and a skipper",
	     logiqx_head + "<datafile><header><name>SNES</name><clrmamepro header=\"snes.xml\"/>"
	                   "</header>\r\n<game name=\"Tom &amp; Jerry (USA)\"><description>x</description>"
	                   "<rom name=\"t.sfc\" size=\"524288\" crc=\"D165F815\" sha1=\""
	                   "0123456789abcdef0123456789abcdef01234567\" status=\"verified\"/></game>\r\n"
	                   "<machine name=\"ポケモン\"><rom name=\"p.bin\" size=\"0x100\" crc=\"0xabcdef01\"/>"
	                   "</machine></datafile>\r\n",
	     "ポケモン|p.bin|256|abcdef01|0|-\nTom & Jerry (USA)|t.sfc|524288|d165f815|1|verified\n",
	     "snes.xml", 0},
	    {"Logiqx with entries that do not parse, and one not dumped",
	     "<datafile><game name=\"g\"><rom name=\"a\" size=\"12x\" crc=\"00000001\"/>"
	     "<rom name=\"b\" size=\"1\" crc=\"123\"/><rom name=\"c\" size=\"2\" status=\"nodump\"/>"
	     "<rom name=\"d\" size=\"3\" crc=\"00000003\" md5=\"00112233445566778899aabbccddeeff\"/>"
	     "</game></datafile>",
	     "g|d|3|00000003|2|-\n", "", 2},
	    {"a hash with a digit too many or too few",
	     "<datafile><game name=\"g\"><rom name=\"a\" size=\"1\" crc=\"00000001\" sha1=\"" +
	         std::string(41, '0') + "\"/><rom name=\"b\" size=\"1\" crc=\"00000002\" md5=\"" +
	         std::string(33, '0') + "\"/><rom name=\"c\" size=\"1\" crc=\"000000003\"/>"
	         "<rom name=\"d\" size=\"1\" crc=\"00000004\" sha256=\"" + std::string(63, '0') +
	         "\"/></game></datafile>",
	     "", "", 4},
	    {"a UTF-8 byte order mark before either format",
	     "\xef\xbb\xbf<datafile><game name=\"x\"><rom name=\"a\" size=\"1\" crc=\"00000001\"/>"
	     "</game></datafile>",
	     "x|a|1|00000001|0|-\n", "", 0},
	    {"", "\xef\xbb\xbfgame ( name t rom ( name b size 2 crc 00000002 ) )", "t|b|2|00000002|0|-\n", "",
	     0},
	    {"no entries", "<datafile></datafile>", "", "", 0},
	    {"ClrMamePro, with escapes, crc32, flags and resources",
	     "clrmamepro (\n\tname \"SNES\"\n\theader \"snes.xml\"\n)\n\n"
	     "game (\n\tname \"Say \\\"Hi\\\" (J)\"\n\tdescription \"x\"\n"
	     "\trom ( name \"s.sfc\" size 1024 crc32 0000ABCD sha1 "
	     "0123456789abcdef0123456789abcdef01234567 flags baddump )\n)\r\n"
	     "resource ( name bios rom ( name b.rom size 0x10 crc 00000010 ) )\n"
	     "game ( name broken rom ( name x size big crc 00000000 ) )\n",
	     "bios|b.rom|16|00000010|0|-\nSay \"Hi\" (J)|s.sfc|1024|0000abcd|1|baddump\n", "snes.xml", 1},
	    {"entries with no size, or no CRC32, kept by what they have",
	     "<datafile><game name=\"g\"><rom name=\"b\" crc=\"00000002\"/><rom name=\"a\" crc=\"00000001\" "
	     "sha1=\"" + std::string(40, '1') + "\"/><rom name=\"c\" size=\"9\" sha1=\"" + std::string(40, '2') +
	         "\"/><rom name=\"d\" size=\"8\"/><rom name=\"e\" size=\"8\" md5=\"" + std::string(32, '3') +
	         "\"/><rom name=\"f\" sha1=\"" + std::string(40, '4') + "\"/><rom name=\"h\" crc=\"zz\"/>"
	         "</game></datafile>\n",
	     "g|a|-|00000001|1|-\ng|b|-|00000002|0|-\ng|c|9|-|1|-\n", "", 3},
	    {"", "game ( name t rom ( name x size 7 sha1 " + std::string(40, '5') + " ) rom ( name y crc32 00000003 ) )",
	     "t|y|-|00000003|0|-\nt|x|7|-|1|-\n", "", 0},
	    {"ClrMamePro roms ending in a flag alone",
	     "game ( name g rom ( name a size 1 crc 00000001 baddump ) rom ( name b size 2 crc 00000002 "
	     "verified ) )",
	     "g|a|1|00000001|0|baddump\ng|b|2|00000002|0|verified\n", "", 0},
	};
	for (const auto &c : cases)
		for (std::size_t piece : pieces) {
			SCOPED_TRACE(testing::Message() << c.what << ", in pieces of " << piece);
			mbtrim::dat d;
			mbtrim::dat_error e;
			ASSERT_TRUE(mbtrim::read_dat(c.text, d, e, piece)) << e.line << ":" << e.column << ": " << e.reason;
			EXPECT_EQ(roms_of(d), c.roms);
			EXPECT_EQ(d.skipper, c.skipper);
			EXPECT_EQ(d.unreadable, c.unreadable);
		}
}

// The index is by size, then CRC32: roms whose sizes and CRCs run in
// opposite orders are each found by both, and only by both.
TEST(DatReader, FindsARomByItsSizeAndCrcTogether)
{
	mbtrim::dat d;
	mbtrim::dat_error e;
	ASSERT_TRUE(mbtrim::read_dat("game ( name g rom ( name a size 3 crc 00000001 ) rom ( name b size 1 "
	                             "crc ffffffff ) rom ( name c size 2 crc 80000000 ) )\n"
	                             "game ( name h rom ( name d size 1 crc ffffffff ) )",
	                             d, e))
	    << e.reason;
	auto found = [&d](std::uint64_t size, std::uint32_t crc) {
		std::string names;
		for (const mbtrim::dat_rom &r : d.find(size, crc))
			names += d.name_at(r.name);
		std::sort(names.begin(), names.end());
		return names;
	};
	EXPECT_EQ(found(3, 0x00000001), "a");
	EXPECT_EQ(found(1, 0xffffffff), "bd");
	EXPECT_EQ(found(2, 0x80000000), "c");
	EXPECT_EQ(found(1, 0x00000001), "");
	EXPECT_EQ(found(3, 0xffffffff), "");
	EXPECT_EQ(found(2, 0x00000001), "");
}

TEST(DatReader, RefusesWhatIsNotADatSayingWhereAndWhat)
{
	const struct {
		std::string text;
		std::uint64_t line, column;
		std::string reason;
	} cases[] = {
	    {"<datafile>\n<game name=\"a\">\n  <rom name=\"x\" size=1/>\n</game></datafile>", 3, 22,
	     "not well-formed (invalid token)"},
	    {"<datafile><game name=\"a\"></datafile>", 1, 28, "mismatched tag"},
	    {"<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
	     "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
	     "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
	     "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
	     "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>\n<datafile><game name=\"&h;\"/></datafile>",
	     0, 0, ""},  // refused for its amplification, wherever expat says
	    {"<softwarelist name=\"snes\"></softwarelist>", 0, 0,
	     "an XML file whose root is <softwarelist>, not a Logiqx DAT's <datafile>"},
	    {"[CREDITS]\nauthor=x\n", 0, 0,
	     "a RomCenter DAT, which mbtrim does not read: use its Logiqx XML or ClrMamePro version"},
	    {"{\"games\": []}", 0, 0, "not a DAT: neither Logiqx XML nor ClrMamePro text"},
	    {"game (\n name \"a\n", 2, 0, "a quoted string that never ends"},
	    {"game ( name a\n rom ( name b size 1 crc 00000001 )\n", 3, 0, "a block that never ends"},
	    {"game ( name a\n rom ( name \"a" + std::string(1, '\0') + "../b\" size 1 crc 00000001 ) )", 2, 0,
	     "a name or value that holds a NUL byte"},
	    {"game ( name a" + std::string(1, '\0') + "b )", 1, 0, "a name or value that holds a NUL byte"},
	    {"<datafile>\n<game name=\"a\">\n</game>\n", 4, 1, "no element found"},
	    {"<datafile>\n" + times("<a>", 64), 2, 190, "elements nested more than 64 deep"},
	    {"game (" + [] {
		     std::string deep;
		     for (int i = 0; i < 100000; ++i)
			     deep += " a (";
		     return deep;
	     }(), 1, 0, "blocks nested more than 32 deep"},
	};
	for (const auto &c : cases)
		for (std::size_t piece : pieces) {
			SCOPED_TRACE(testing::Message() << c.text.substr(0, 40) << ", in pieces of " << piece);
			mbtrim::dat d;
			mbtrim::dat_error e;
			EXPECT_FALSE(mbtrim::read_dat(c.text, d, e, piece));
			if (c.reason.empty()) {
				EXPECT_NE(e.reason, "");
				continue;
			}
			EXPECT_EQ(e.reason, c.reason);
			EXPECT_EQ(e.line, c.line);
			EXPECT_EQ(e.column, c.column);
		}
}

// A DAT is read as it comes, and a stream only to its bound and one byte
// past it: one far over is refused part way, with no more of it held, and
// one that goes wrong early is refused there, the rest unread.
TEST(DatFile, AStreamIsReadNoFurtherThanOnePastTheBound)
{
	std::string games;
	while (games.size() < 200000)
		games += "<game name=\"g\"><rom name=\"r\" size=\"1\" crc=\"00000000\"/></game>\n";
	const std::uint64_t most = 96 << 10;
	const struct {
		std::string text;
		std::uint64_t most, line;
		std::string reason;
	} cases[] = {
	    {std::string(100, 'x'), 10, 0, "holds more than 10 bytes, more than any file of its kind"},
	    {"<datafile>\n" + games, most, 0, "holds more than 768 Kbit, more than any file of its kind"},
	    {"<datafile>\n<game name=\"a\" size=1/>\n" + games, most, 2, "not well-formed (invalid token)"},
	    {"game ( name a" + std::string(1, '\0') + "b )\n" + times("game ( name g )\n", 20000), most, 1,
	     "a name or value that holds a NUL byte"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.reason);
		int in = filled_pipe(c.text);
		mbtrim::bounded_input file;
		ASSERT_FALSE(file.open(("/dev/fd/" + std::to_string(in)).c_str(), c.most));
		mbtrim::dat d;
		mbtrim::dat_error e;
		EXPECT_FALSE(mbtrim::read_dat([&file](char *buf, std::size_t len, std::string &) {
			return file.read(buf, len);
		}, d, e));
		EXPECT_EQ(file.error() ? mbtrim::source_error_text(file.error()) : e.reason, c.reason);
		EXPECT_EQ(e.line, c.line);
		std::string rest(c.text.size(), '\0');
		ssize_t left = read(in, rest.data(), rest.size());
		if (c.line == 0)
			EXPECT_EQ(left, static_cast<ssize_t>(c.text.size() - c.most - 1));
		else
			EXPECT_GT(left, static_cast<ssize_t>(c.text.size() - c.most));
		close(in);
	}
}

// A Logiqx DAT of the files given, each named as its game, rom "ROM.bin",
// with every hash; wrong names a hash ("sha1" or "md5") that differs in the
// first.
std::string logiqx_of(const strings &files, const std::string &wrong = "")
{
	return python("import sys, zlib, hashlib\n"
	              "out = [\"<?xml version=\\\"1.0\\\"?>\", \"<datafile>\"]\n"
	              "for i, f in enumerate(sys.argv[2:]):\n"
	              "    d = open(f, \"rb\").read()\n"
	              "    sha1, md5 = hashlib.sha1(d).hexdigest(), hashlib.md5(d).hexdigest()\n"
	              "    if i == 0 and sys.argv[1] == \"sha1\": sha1 = \"0\" * 40\n"
	              "    if i == 0 and sys.argv[1] == \"md5\": md5 = \"0\" * 32\n"
	              "    out.append(\"<game name=\\\"%s\\\"><rom name=\\\"%s.bin\\\" size=\\\"%d\\\" "
	              "crc=\\\"%08X\\\" sha1=\\\"%s\\\" md5=\\\"%s\\\" sha256=\\\"%s\\\"/></game>\" % "
	              "(f.split(\"/\")[-1], f.split(\"/\")[-1], len(d), zlib.crc32(d), sha1, "
	              "md5, hashlib.sha256(d).hexdigest()))\n"
	              "out.append(\"</datafile>\")\n"
	              "print(\"\\n\".join(out))\n",
	              [&] {
		              strings args{wrong.empty() ? "-" : wrong};
		              args.insert(args.end(), files.begin(), files.end());
		              return args;
	              }());
}

// A dump with a copier header, two copies of its image, and in each its
// data then 0xFF: every kind of cut a DAT may list, each made here.
struct dump_cuts {
	// The sizes behind the expected messages: 300 KiB of data is 307200 bytes, and 212 KiB of fill
	// brings a copy to 524288, which is 4 Mbit. The data must not itself end in 0xFF, or the fill
	// would seem to begin sooner and the data cut would be shorter than 307200.
	std::string header = std::string(512, 'H'), data = random_bytes(300 * 1024, 7);
	std::string copy = data + std::string(212 * 1024, '\xff');
	// Members are initialised in the order they are declared, so copy has to stay after data, and
	// image and file after what they are joined from.
	std::string image = copy + copy, file = header + image;
};

TEST(Dat, EachKindOfCutIsMatchedAndSaidInWords)
{
	const dump_cuts d;
	const std::string bare = d.data.substr(0, 300000);  // ends in no fill: a chip of either
	// The two chip cuts start from 300000 bytes with no header, and need 224288 bytes of fill to
	// reach 524288. The DAT lists only the filled image, so a match shows that the fill was made
	// up and not found in the dump.
	const struct {
		const char *name;
		std::string dump, cut, words;
	} cuts[] = {
	    {"file", d.file, d.file, "the whole file"},
	    {"image", d.file, d.image, "the image after a 512-byte copier header"},
	    {"copy", d.file, d.copy, "the image after a 512-byte copier header, one copy of 2"},
	    {"data", d.file, d.data, "the image after a 512-byte copier header, its data, 307200 bytes"},
	    {"chipFF", bare, bare + std::string(524288 - 300000, '\xff'), "filled with 0xFF to 4 Mbit"},
	    {"chip00", bare, bare + std::string(524288 - 300000, '\0'), "filled with 0x00 to 4 Mbit"},
	};
	for (const auto &c : cuts) {
		SCOPED_TRACE(c.name);
		sandbox box;
		box.write("dump.smc", c.dump);
		box.write(c.name, c.cut);
		// The cut has to be on disk before this, as the script reads it to take its sums. The DAT
		// lists that one cut and nothing else, so a match can only come from the kind of cut under
		// test.
		box.write("snes.dat", logiqx_of({box.path(c.name).string()}));
		outcome r = box.run({"--info", "--dat=snes.dat", "dump.smc"});
		EXPECT_EQ(r.status, 0) << r.err;
		// The line ending is part of the search because some descriptions begin others: "the image
		// after a 512-byte copier header" also opens the line for one copy and the line for the
		// data. Without it, a wrong, longer description would pass.
		EXPECT_NE(r.out.find(std::string("  matches \"") + c.name + "\" rom \"" + c.name +
		                     ".bin\" in snes.dat: " + c.words + eol()),
		          std::string::npos)
		    << r.out;
		EXPECT_EQ(r.err, "");
	}
}

// The size dat writes the cut that matched, whatever it takes: a header
// passed over, a copy or the data taken, a fill made.
TEST(Dat, SizeDatWritesTheCutThatMatched)
{
	const dump_cuts d;
	const std::string bare = d.data.substr(0, 300000);
	// The whole file is left out here, since writing it would pass over, take or fill nothing.
	const struct {
		const char *name;
		std::string dump, cut;
	} cuts[] = {
	    {"image", d.file, d.image},
	    {"copy", d.file, d.copy},
	    {"data", d.file, d.data},
	    {"chipFF", bare, bare + std::string(524288 - 300000, '\xff')},
	    {"chip00", bare, bare + std::string(524288 - 300000, '\0')},
	};
	for (const auto &c : cuts) {
		SCOPED_TRACE(c.name);
		sandbox box;
		box.write("dump.smc", c.dump);
		box.write(c.name, c.cut);
		box.write("snes.dat", logiqx_of({box.path(c.name).string()}));
		// The word dat stands where a size would. The chip cases get no padding option, yet 300000
		// bytes must come out as 524288: the fill is part of the cut that matched.
		expect_success(box.run({"--dat=snes.dat", "dump.smc", "out.sfc", "dat"}));
		EXPECT_TRUE(same_bytes(box.read("out.sfc"), c.cut));
	}
}

// A split to the size dat deals the cut that matched evenly into its chips.
TEST(Dat, SplitToSizeDatDealsTheCutThatMatched)
{
	const dump_cuts d;
	sandbox box;
	box.write("dump.smc", d.file);
	box.write("copy", d.copy);
	box.write("snes.dat", logiqx_of({box.path("copy").string()}));
	// The two outputs take alternate bytes, which the loop below rebuilds by hand: bytes 0, 2, 4
	// go to the first file and 1, 3, 5 to the second, 262144 bytes each.
	expect_success(box.run({"--split", "-w2", "--dat=snes.dat", "dump.smc", "even.bin", "odd.bin", "dat"}));
	std::string even, odd;
	for (std::size_t i = 0; i < d.copy.size(); ++i)
		(i % 2 ? odd : even) += d.copy[i];
	EXPECT_TRUE(same_bytes(box.read("even.bin"), even));
	EXPECT_TRUE(same_bytes(box.read("odd.bin"), odd));
	// Three chips cannot share 524288 bytes evenly, as 2 would be left over. The size is only
	// known once a cut has matched, so the refusal speaks of the cut and not of the command line.
	outcome r = box.run({"--split", "--dat=snes.dat", "dump.smc", "a", "b", "c", "dat"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: dump.smc: the cut that matched holds 524288 bytes (4 Mbit), which 3 chips "
	                 "cannot hold a like share of each" + eol());
	// None of a, b and c may exist after the refusal; the two chips here are from the first run.
	EXPECT_EQ(box.names(), (strings{"copy", "dump.smc", "even.bin", "odd.bin", "snes.dat"}));
}

TEST(Dat, SizeDatRefusesWhereNoOneCutMatches)
{
	// The two ways to have no single answer: none.dat lists only a 15-byte file that no cut
	// equals, while two.dat lists both the copy and the data of the same dump, so two cuts match
	// different entries and the command must not choose between them.
	const dump_cuts d;
	sandbox box;
	box.write("dump.smc", d.file);
	box.write("copy", d.copy);
	box.write("data", d.data);
	box.write("other", "nothing like it");
	box.write("none.dat", logiqx_of({box.path("other").string()}));
	box.write("two.dat", logiqx_of({box.path("copy").string(), box.path("data").string()}));
	outcome r = box.run({"--dat=none.dat", "dump.smc", "out.sfc", "dat"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: dump.smc: no cut of it matches none.dat (4 cuts tried)" + eol());
	r = box.run({"--dat=two.dat", "dump.smc", "out.sfc", "dat"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: dump.smc: its cuts match different entries: \"copy\" rom "
	                 "\"copy.bin\" in two.dat (the copy) and \"data\" rom \"data.bin\" in two.dat "
	                 "(the data); cut the one you want with its size" + eol());
	// No out.sfc in the list: both refusals come without leaving an output behind.
	EXPECT_EQ(box.names(), (strings{"copy", "data", "dump.smc", "none.dat", "other", "two.dat"}));
}

// One cut that entries of different names list takes the first name in the
// DATs' order, and the others are named: in a note, in --info's text and in
// its JSON; the same name in another DAT is no other name.
TEST(Dat, OneCutOfSeveralNamesTakesTheFirstAndNamesTheOthers)
{
	const dump_cuts d;
	sandbox box;
	box.write("dump.smc", d.file);
	for (const char *name : {"Zeta (USA)", "Alpha (Europe)", "C"})
		box.write(name, d.copy);
	box.write("snes.dat", logiqx_of({box.path("Zeta (USA)").string(), box.path("Alpha (Europe)").string()}));
	box.write("more.dat", logiqx_of({box.path("Zeta (USA)").string(), box.path("C").string()}));
	const std::string note = "\"Zeta (USA).bin\" in snes.dat, the first of its names; also "
	                         "\"Alpha (Europe).bin\" in snes.dat, \"C.bin\" in more.dat";
	fs::create_directory(box.path("roms"));
	outcome r = box.run({"--dat=snes.dat", "--dat=more.dat", "dump.smc", "roms", "dat"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "mbtrim: dump.smc: " + note + eol());
	EXPECT_EQ(box.names("roms"), strings{"Zeta (USA).bin"});
	r = box.run({"--split", "--dat=snes.dat", "--dat=more.dat", "dump.smc", "a.bin", "b.bin", "dat"});
	EXPECT_EQ(r.err, "mbtrim: dump.smc: " + note + eol());
	r = box.run({"--info", "--dat=snes.dat", "--dat=more.dat", "dump.smc"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out.ends_with("  the size dat takes " + note + eol())) << r.out;
	r = box.run({"--info", "--json", "--dat=snes.dat", "--dat=more.dat", "dump.smc"});
	EXPECT_NE(r.out.find(",\"also\":[{\"dat\":\"snes.dat\",\"rom\":\"Alpha (Europe).bin\"},"
	                     "{\"dat\":\"more.dat\",\"rom\":\"C.bin\"}]}"),
	          std::string::npos)
	    << r.out;
	r = box.run({"--info", "--json", "--dat=more.dat", "dump.smc"});
	EXPECT_NE(r.out.find("\"also\":[{\"dat\":\"more.dat\",\"rom\":\"C.bin\"}]"), std::string::npos);
	r = box.run({"--info", "--dat=snes.dat", "dump.smc"});
	EXPECT_NE(r.out.find("  the size dat takes \"Zeta (USA).bin\" in snes.dat, the first of its names; "
	                     "also \"Alpha (Europe).bin\" in snes.dat" + eol()),
	          std::string::npos);
	// Where another cut matches too, the size dat takes none.
	box.write("data", d.data);
	box.write("one.dat", logiqx_of({box.path("C").string()}));
	box.write("mixed.dat", logiqx_of({box.path("Zeta (USA)").string(), box.path("Alpha (Europe)").string(),
	                                  box.path("data").string()}));
	for (const char *dat : {"--dat=one.dat", "--dat=mixed.dat"}) {
		r = box.run({"--info", "--json", dat, "dump.smc"});
		EXPECT_EQ(r.out.find("\"also\""), std::string::npos) << r.out;
		r = box.run({"--info", dat, "dump.smc"});
		EXPECT_EQ(r.out.find("the size dat takes"), std::string::npos) << r.out;
	}
}

// A DAT of one game whose rom, named rom, is the file's bytes: Logiqx XML, or
// ClrMamePro text, whose strings hold any byte as it is.
std::string dat_naming(const std::string &file, const std::string &rom, bool text = false)
{
	// In the XML branch quoteattr adds the quotes around the name itself, so the format has none
	// there. The text branch writes the name between quotes as it is, so a name passed that way
	// must hold no quote or backslash. The game is called g in both.
	return python("import sys, zlib, hashlib\n"
	              "from xml.sax.saxutils import quoteattr\n"
	              "d = open(sys.argv[1], \"rb\").read()\n"
	              "sums = (len(d), zlib.crc32(d), hashlib.sha1(d).hexdigest())\n"
	              "if sys.argv[3] == \"1\":\n"
	              "    print(\"game ( name g rom ( name \\\"%s\\\" size %d crc %08x sha1 %s ) )\" % "
	              "((sys.argv[2],) + sums))\n"
	              "else:\n"
	              "    print(\"<datafile><game name=\\\"g\\\"><rom name=%s size=\\\"%d\\\" "
	              "crc=\\\"%08x\\\" sha1=\\\"%s\\\"/></game></datafile>\" % "
	              "((quoteattr(sys.argv[2]),) + sums))\n",
	              {file, rom, text ? "1" : "0"});
}

// The dump, its copy, and a folder to cut into.
void folder_ready(sandbox &box, const dump_cuts &d)
{
	box.write("dump.smc", d.file);
	box.write("copy", d.copy);
	fs::create_directory(box.path("roms"));
}

// Between a folder and a name in messages.
std::string separator()
{
	return windows_build() ? "\\" : "/";
}

// Into a folder, the cut takes its rom's name there, made in the folder the
// kernel opened; a name from a download that is not fit for a file, or that
// another file holds, writes nothing anywhere.
TEST(Dat, FolderOutputTakesTheRomNameOnlyWhereItIsFitAndFree)
{
	const dump_cuts d;
	const struct {
		std::string rom, why;  // why empty: written
	} names[] = {
	    {"Super Game (USA).sfc", ""},
	    {"スーパーゲーム.sfc", ""},
	    {"Smile \xf0\x9f\x98\x80.sfc", ""},  // spelled as a reference, &#x1F600;
	    {"", "is empty"},
	    {"..", "names a folder, not a file"},
	    {"../out.sfc", "holds a / or \\: a path, not a name"},
	    {"/tmp/out.sfc", "holds a / or \\: a path, not a name"},
	    {"sub\\out.sfc", "holds a / or \\: a path, not a name"},
	    {"a\x01" "b.sfc", "holds a control character"},
	    {"a\x7f" "b.sfc", "holds a control character"},
	    {"a\xc2\x80" "b.sfc", "holds a control character"},  // C1, as UTF-8
	    {"a\xc2\x9f" "b.sfc", "holds a control character"},
	    {"a\xc2\xa0" "b.sfc", ""},  // a no-break space
	    {"a\n" "b.sfc", "holds a control character"},
	    {"a\t" "b.sfc", "holds a control character"},
	    {"CON.sfc", windows_build() ? "is a Windows device name" : ""},
	    {"con", windows_build() ? "is a Windows device name" : ""},
	    {"COM0.sfc", windows_build() ? "is a Windows device name" : ""},
	    {"lpt0", windows_build() ? "is a Windows device name" : ""},
	    {"COM\xc2\xb9.sfc", windows_build() ? "is a Windows device name" : ""},  // COM¹
	    {"LPT\xc2\xb3", windows_build() ? "is a Windows device name" : ""},
	    {"CONIN$", windows_build() ? "is a Windows device name" : ""},
	    {"conout$.txt", windows_build() ? "is a Windows device name" : ""},
	    {"COM10.sfc", ""},
	    {"LPT\xc2\xb4.sfc", ""},
	    {"a:b.sfc", windows_build() ? "holds a character that Windows names cannot" : ""},
	};
	for (const auto &c : names) {
		SCOPED_TRACE(c.rom);
		sandbox box;
		folder_ready(box, d);
		// No XML holds a \x01; a line end or tab is a reference there,
		// which some readers of XML make a space.
		bool text = c.rom.find('\x01') != std::string::npos;
		std::string dat = dat_naming(box.path("copy").string(), c.rom, text);
		if (std::size_t at = dat.find("\xf0\x9f\x98\x80"); at != std::string::npos)
			dat.replace(at, 4, "&#x1F600;");
		box.write("snes.dat", dat);
		outcome r = box.run({"--dat=snes.dat", "dump.smc", "roms", "dat"});
		if (c.why.empty()) {
			expect_success(r);
			EXPECT_EQ(box.names("roms"), strings{c.rom});
			EXPECT_TRUE(same_bytes(box.read("roms/" + c.rom), d.copy));
			continue;
		}
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find(": the DAT's rom name " + c.why + "; nothing written"), std::string::npos)
		    << r.err;
		EXPECT_EQ(box.names("roms"), strings{});
		EXPECT_EQ(box.names(), (strings{"copy", "dump.smc", "roms", "snes.dat"}));
	}
}

// With --fit-names a DAT's name that Windows or Linux cannot hold is made fit
// by one rule on both, and each name changed is told; without it, the
// refusal says how to go on.
TEST(Dat, FitNamesMakesADatsNameFitByOneRuleOnEverySystem)
{
	const dump_cuts d;
	const std::string sep = separator();
	const struct {
		std::string rom, fit, why;  // fit as rom: no note
	} names[] = {
	    {"Beta Racer: Turbo (Europe).sfc", "Beta Racer - Turbo (Europe).sfc",
	     "holds a character that Windows names cannot"},
	    {"a:b", "a - b", "holds a character that Windows names cannot"},
	    {"a<b>c\"d|e?f*g.sfc", "a_b_c_d_e_f_g.sfc", "holds a character that Windows names cannot"},
	    {"../sub\\x.sfc", ".._sub_x.sfc", "holds a / or \\: a path, not a name"},
	    {"a\x01" "b\xc2\x85" "c\x7f.sfc", "a_b_c_.sfc", "holds a control character"},
	    {"Zeta Shooter Inc.", "Zeta Shooter Inc", "ends in a dot or a space, which Windows drops"},
	    {"name . .", "name", "ends in a dot or a space, which Windows drops"},
	    {"CON.sfc", "CON_.sfc", "is a Windows device name"},
	    {"con", "con_", "is a Windows device name"},
	    {"COM\xc2\xb9.bin", "COM\xc2\xb9_.bin", "is a Windows device name"},
	    {"CONIN$", "CONIN$_", "is a Windows device name"},
	    {"Super Game (USA).sfc", "Super Game (USA).sfc", ""},
	    {"ゲーム：改.sfc", "ゲーム：改.sfc", ""},  // a full-width colon is a letter to both
	};
	for (const auto &c : names) {
		SCOPED_TRACE(c.rom);
		sandbox box;
		folder_ready(box, d);
		bool text = c.why == "holds a control character";  // as in the table above
		box.write("snes.dat", dat_naming(box.path("copy").string(), c.rom, text));
		outcome r = box.run({"--fit-names", "--dat=snes.dat", "dump.smc", "roms", "dat"});
		EXPECT_EQ(r.status, 0) << r.err;
		if (c.why.empty())
			EXPECT_EQ(r.err, "");
		else if (c.why != "holds a control character")
			EXPECT_EQ(r.err, "mbtrim: roms" + sep + c.fit + ": named so for the DAT's \"" + c.rom +
			                     "\", which " + c.why + eol());
		else
			EXPECT_NE(r.err.find(": named so for the DAT's 'a'$'\\001''b'"), std::string::npos) << r.err;
		EXPECT_EQ(box.names("roms"), strings{c.fit});
		EXPECT_TRUE(same_bytes(box.read("roms/" + c.fit), d.copy));
	}
	// A name no rule makes fit is refused with the option as without it.
	for (std::string rom : {"..", " . "}) {
		SCOPED_TRACE(rom);
		sandbox box;
		folder_ready(box, d);
		box.write("snes.dat", dat_naming(box.path("copy").string(), rom, true));
		outcome r = box.run({"--fit-names", "--dat=snes.dat", "dump.smc", "roms", "dat"});
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(r.err.ends_with("; nothing written" + eol())) << r.err;
		EXPECT_EQ(box.names("roms"), strings{});
	}
}

TEST(Dat, UnfitNameSaysHowToGoOn)
{
	const dump_cuts d;
	sandbox box;
	box.write("my dump.smc", d.file);
	box.write("copy", d.copy);
	fs::create_directory(box.path("roms"));
	box.write("snes.dat", dat_naming(box.path("copy").string(), "a/b: c.sfc"));
	outcome r = box.run({"--dat=snes.dat", "my dump.smc", "roms", "dat"});
	EXPECT_EQ(r.status, 1);
	const std::string sep = separator();
	const std::string dump = windows_build() ? "\"my dump.smc\"" : "'my dump.smc'";
	const std::string fit = windows_build() ? "\"roms\\a_b - c.sfc\"" : "'roms/a_b - c.sfc'";
	EXPECT_EQ(r.err, "mbtrim: roms" + sep + "a/b: c.sfc: the DAT's rom name holds a / or \\: a path, "
	                 "not a name; nothing written: give the output's name, as in mbtrim "
	                 "--dat=\u2026 " + dump + " " + fit + " dat, or --fit-names to name it so" + eol());
	EXPECT_EQ(box.names("roms"), strings{});
	expect_success(box.run({"--dat=snes.dat", "my dump.smc", "roms/a_b - c.sfc", "dat"}));
	EXPECT_TRUE(same_bytes(box.read("roms/a_b - c.sfc"), d.copy));
}

// A rom name of megabytes is shortened in messages, its start and end kept
// whole characters, and kept whole in JSON.
TEST(Dat, LongNameIsShortenedInMessagesAndWholeInJson)
{
	const dump_cuts d;
	sandbox box;
	folder_ready(box, d);
	std::string rom = "x";  // one byte more, so that the halves fall inside a character
	for (int i = 0; i < 400000; ++i)
		rom += "スーパー";
	rom += ".sfc";
	std::string crc = python("import sys, zlib\n"
	                         "print(\"%08x\" % zlib.crc32(open(sys.argv[1], \"rb\").read()), end=\"\")\n",
	                         {box.path("copy").string()});
	// ClrMamePro text, which both systems read alike.
	box.write("big.dat", "game ( name g rom ( name \"" + rom + "\" size " + std::to_string(d.copy.size()) +
	                         " crc " + crc + " ) )\n");
	// 128 bytes each side, to the nearest whole character within them.
	std::string ten;
	for (int i = 0; i < 10; ++i)
		ten += "スーパー";
	const std::string shown = "x" + ten + "スー\u2026ー" + ten + ".sfc";
	outcome r = box.run({"--info", "--dat=big.dat", "dump.smc"});
	EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
	EXPECT_LT(r.out.size(), 4000u);
	EXPECT_NE(r.out.find("  matches \"g\" rom \"" + shown + "\" in big.dat: "), std::string::npos) << r.out;
	r = box.run({"--info", "--json", "--dat=big.dat", "dump.smc"});
	EXPECT_NE(r.out.find(",\"rom\":\"" + rom + "\","), std::string::npos);
	r = box.run({"--dat=big.dat", "dump.smc", "roms", "dat"});  // too long for any file system
	EXPECT_EQ(r.status, 1);
	EXPECT_LT(r.err.size(), 1000u);
	const std::string sep = separator();
	EXPECT_TRUE(r.err.starts_with("mbtrim: roms" + sep + shown + ": ")) << r.err;
	EXPECT_EQ(box.names("roms"), strings{});
}

// An XML DAT is read a piece at a time: rom names spelled in characters of
// three bytes and in references that some readers change (to a character
// past U+FFFF, to a tab) are read as they are spelled, where a read ends
// inside one of them too. Each name is a line's most, and the lines cross
// reads, so that reads of any length end in a reference.
TEST(Dat, XmlNamesAcrossReadsAreReadAsTheyAreSpelled)
{
	const dump_cuts d;
	sandbox box;
	box.write("dump.smc", d.copy);
	box.write("copy", d.copy);
	const std::string one = dat_naming(box.path("copy").string(), "x" + times("ポ!", 12));
	const std::string game = one.substr(one.find("<game"), one.find("</datafile>") - one.find("<game"));
	std::string dat = "<datafile>\n";
	for (char c : times(game + "\n", 600) + "</datafile>\n")
		dat += c == '!' ? "&#x1F600;&#x9;" : std::string(1, c);
	box.write("names.dat", dat);
	outcome r = box.run({"--info", "--json", "--dat=names.dat", "dump.smc"});
	EXPECT_EQ(r.status, 0) << r.err;
	const std::string rom = ",\"rom\":\"x" + times("ポ\xf0\x9f\x98\x80\\u0009", 12) + "\",";
	std::size_t found = 0;
	for (std::size_t at = 0; (at = r.out.find(rom, at)) != std::string::npos; at += rom.size())
		++found;
	EXPECT_EQ(found, 600u) << r.out.substr(0, 2000);
}

TEST(Dat, FolderOutputLeavesAFileUnderTheNameAsItIs)
{
	const dump_cuts d;
	// The second case is one byte longer than the cut, to catch a comparison that stops at the
	// cut's end; the third has the cut's length but other bytes, to catch one that trusts the
	// size. Only an exact equal counts as success, and even then the file stays as it was.
	const struct {
		const char *what;
		std::string there;  // what the name already holds; "link" for a link
		int status;
	} cases[] = {
	    {"the same cut", d.copy, 0},
	    {"the cut and more", d.copy + "x", 1},
	    {"other bytes", std::string(d.copy.size(), 'x'), 1},
	    {"a link", "link", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sandbox box;
		box.write("dump.smc", d.file);
		box.write("copy", d.copy);
		box.write("theirs", "another file's bytes");
		fs::create_directory(box.path("roms"));
		// A link to the very cut: followed, it would pass for the cut there.
		// Windows opens through a link as through any name, to read it only.
		if (c.there == "link" && windows_build())
			continue;
		// The target of a link is resolved from the folder that holds the link, so "../copy" leads
		// from roms to the copy in the sandbox.
		if (c.there == "link")
			fs::create_symlink("../copy", box.path("roms/game.sfc"));
		else
			box.write("roms/game.sfc", c.there);
		box.write("snes.dat", dat_naming(box.path("copy").string(), "game.sfc"));
		outcome r = box.run({"--dat=snes.dat", "dump.smc", "roms", "dat"});
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(box.names("roms"), strings{"game.sfc"});
		EXPECT_EQ(box.read("theirs"), "another file's bytes");
		// For the link, "there" is just a marker and not the content, so there is nothing to
		// compare.
		if (c.there != "link") {
			EXPECT_EQ(box.read("roms/game.sfc"), c.there);
		}
	}
}

// An N64 dump in any of its byte orders: --info tells which, --swap puts it
// in order, and a DAT of the big-endian image knows the others by it.
TEST(Dat, N64DumpsInEveryOrderAreKnownByTheImageInOrder)
{
	std::string z64 = std::string("\x80\x37\x12\x40", 4) + random_bytes(megabit - 4, 9);
	std::string v64 = z64, n64 = z64;
	for (std::size_t i = 0; i < z64.size(); i += 4) {
		std::swap(v64[i], v64[i + 1]);
		std::swap(v64[i + 2], v64[i + 3]);
		std::reverse(n64.begin() + static_cast<std::ptrdiff_t>(i),
		             n64.begin() + static_cast<std::ptrdiff_t>(i + 4));
	}
	const struct {
		const char *name;
		std::string bytes, said, words;
		const char *swap;
	} dumps[] = {
	    {"game.z64", z64, "an N64 image in big-endian order", "the whole file", nullptr},
	    {"game.v64", v64, "an N64 image in swapped 16-bit words; --swap=2 gives the big-endian order",
	     "the image put in order by --swap=2", "--swap"},
	    {"game.n64", n64, "an N64 image in reversed 32-bit words; --swap=4 gives the big-endian order",
	     "the image put in order by --swap=4", "--swap=4"},
	};
	for (const auto &c : dumps) {
		SCOPED_TRACE(c.name);
		sandbox box;
		box.write(c.name, c.bytes);
		box.write("z64", z64);
		box.write("n64.dat", logiqx_of({box.path("z64").string()}));
		outcome r = box.run({"--info", "--dat=n64.dat", c.name});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find(", " + c.said + "; fits 1 Mbit"), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("  matches \"z64\" rom \"z64.bin\" in n64.dat: " + c.words + eol()),
		          std::string::npos)
		    << r.out;
		if (c.swap) {
			r = box.run({"--info", "--json", "--sums", c.name});
			std::string order = std::string("\"order\":\"swap") + (c.swap[6] ? "4" : "2") + "\"";
			EXPECT_NE(r.out.find("\"header\":0," + order), std::string::npos) << r.out;
			EXPECT_NE(r.out.find("{\"what\":\"image\",\"bytes\":131072,\"fill\":null," + order),
			          std::string::npos)
			    << r.out;
		}
		expect_success(box.run({"--dat=n64.dat", c.name, "cut.z64", "dat"}));
		EXPECT_TRUE(same_bytes(box.read("cut.z64"), z64));
		// Into a folder, a file under the DAT's name is the cut only in order:
		// once written, a run again finds it done; the dump's own bytes are not.
		fs::create_directory(box.path("roms"));
		for (int run = 0; run < 2; ++run)
			expect_success(box.run({"--dat=n64.dat", c.name, "roms", "dat"}));
		EXPECT_TRUE(same_bytes(box.read("roms/z64.bin"), z64));
		fs::create_directory(box.path("raw"));
		box.write("raw/z64.bin", c.bytes);
		r = box.run({"--dat=n64.dat", c.name, "raw", "dat"});
		EXPECT_EQ(r.status, c.swap ? 1 : 0) << r.err;
		EXPECT_TRUE(same_bytes(box.read("raw/z64.bin"), c.bytes));
		if (c.swap) {
			expect_success(box.run({c.swap, c.name, "swapped.z64", "1"}));
			EXPECT_TRUE(same_bytes(box.read("swapped.z64"), z64));
		}
	}
}

TEST(Dat, NearMissAndNoMatchFailAsGrepDoes)
{
	const dump_cuts d;
	sandbox box;
	box.write("dump.smc", d.file);
	box.write("copy", d.copy);
	box.write("other", "nothing like it");
	box.write("near.dat", logiqx_of({box.path("copy").string()}, "sha1"));
	box.write("none.dat", logiqx_of({box.path("other").string()}));
	outcome r = box.run({"--info", "--dat=near.dat", "--dat", "none.dat", "dump.smc"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("  near miss \"copy\" rom \"copy.bin\" in near.dat: the image after a "
	                     "512-byte copier header, one copy of 2, but its SHA-1 differs" + eol()),
	          std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("  no match in none.dat ("), std::string::npos) << r.out;
	// A DAT made for headerless images says so, where its skipper would help.
	box.write("skip.dat", "<datafile><header><clrmamepro header=\"snes.xml\"/></header></datafile>");
	r = box.run({"--info", "--dat=skip.dat", "dump.smc"});
	EXPECT_NE(r.out.find("  no match in skip.dat (4 cuts tried; it names a header skipper, "
	                     "\"snes.xml\")" + eol()),
	          std::string::npos)
	    << r.out;
	// --dat implies --sums: the candidates' lines are there too.
	EXPECT_NE(r.out.find("  copy: "), std::string::npos) << r.out;

	r = box.run({"--info", "--json", "--dat=near.dat", "dump.smc"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find(",\"matches\":[],\"near_misses\":[{\"dat\":\"near.dat\",\"game\":\"copy\","
	                     "\"rom\":\"copy.bin\",\"what\":\"copy\",\"bytes\":524288,\"fill\":null,"
	                     "\"status\":null,\"differs\":\"SHA-1\"}],\"tried\":"),
	          std::string::npos)
	    << r.out;
	// The MD5 is summed only for an entry that has one, and then confirms too.
	box.write("md5.dat", logiqx_of({box.path("copy").string()}, "md5"));
	r = box.run({"--info", "--dat=md5.dat", "dump.smc"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("  near miss \"copy\" rom \"copy.bin\" in md5.dat: the image after a "
	                     "512-byte copier header, one copy of 2, but its MD5 differs" + eol()),
	          std::string::npos)
	    << r.out;
}

TEST(Dat, BatchTellsHowManyMatchedAndGoesOnPastAMissingFile)
{
	const dump_cuts d;
	sandbox box;
	box.write("a.smc", d.file);
	box.write("b.smc", d.copy);
	box.write("copy", d.copy);
	box.write("snes.dat", logiqx_of({box.path("copy").string()}));
	// The missing file is in the middle to show that the run goes on to b.smc. It still counts in
	// the total, giving 2 of 3, and fails the run. a.smc matches by one of its copies, b.smc as a
	// whole file.
	outcome r = box.run({"--info", "--dat=snes.dat", "a.smc", "missing.smc", "b.smc"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: missing.smc: No such file or directory" + eol() +
	                     "mbtrim: 2 of 3 files matched" + eol());
	r = box.run({"--info", "--dat=snes.dat", "a.smc", "b.smc"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "mbtrim: 2 of 2 files matched" + eol());
}

TEST(Dat, ThatCannotBeReadEndsTheRunSayingWhere)
{
	const struct {
		const char *what;
		std::string text, err;
		int status;
	} cases[] = {
	    {"malformed", "<datafile>\n<game name=\"a\">\n  <rom name=\"x\" size=1/>\n",
	     "mbtrim: bad.dat:3:22: not well-formed (", 1},  // then the parser's words
	    {"a NUL in a name", "game ( name g\n rom ( name \"a" + std::string(1, '\0') +
	                            "../b\" size 4 crc 00000001 ) )\n",
	     "mbtrim: bad.dat:2: a name or value that holds a NUL byte" + eol(), 1},
	    {"a byte that is no UTF-8",
	     "<datafile><game name=\"g\"><rom name=\"a\xff" "b\" size=\"4\" crc=\"00000001\"/></game></datafile>\n",
	     "mbtrim: bad.dat:1:38: not well-formed (invalid token)" + eol(), 1},
	    {"a control character as it is",
	     "<datafile><game name=\"g\"><rom name=\"a\x01" "b\" size=\"4\" crc=\"00000001\"/></game></datafile>\n",
	     "mbtrim: bad.dat:1:38: not well-formed (invalid token)" + eol(), 1},
	    {"a reference to no character",
	     "<datafile><game name=\"g\"><rom name=\"a&#xD800;b\" size=\"4\" crc=\"00000001\"/></game></datafile>\n",
	     "mbtrim: bad.dat:1:38: reference to invalid character number" + eol(), 1},
	    {"a reference to a control character",
	     "<datafile>\n<game name=\"&#1;\"><rom name=\"a\" size=\"4\" crc=\"00000001\"/></game></datafile>\n",
	     "mbtrim: bad.dat:2:13: reference to invalid character number" + eol(), 1},
	    {"a reference to a control character, many reads in",
	     "<datafile>\n" + times("<game name=\"ゲーム\"><rom name=\"a\" size=\"4\" crc=\"00000001\"/></game>\n", 2000) +
	         "<game name=\"ゲーム&#1;\"/></datafile>\n",
	     "mbtrim: bad.dat:2002:16: reference to invalid character number" + eol(), 1},
	    {"another format", "[CREDITS]\n",
	     "mbtrim: bad.dat: a RomCenter DAT, which mbtrim does not read: use its Logiqx XML or "
	     "ClrMamePro version" + eol(), 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sandbox box;
		box.write("dump.bin", "data");
		box.write("bad.dat", c.text);
		outcome r = box.run({"--info", "--dat=bad.dat", "dump.bin"});
		EXPECT_EQ(r.status, c.status);
		EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with(eol()) &&
		            r.err.find('\n') == r.err.size() - 1)
		    << r.err;
		EXPECT_EQ(r.out, "");
	}
	sandbox box;
	box.write("dump.bin", "data");
	box.write("odd.dat", "<datafile><game name=\"g\"><rom name=\"r\" size=\"x\" crc=\"1\"/>"
	                     "<rom name=\"s\" size=\"4\" crc=\"zz\"/></game></datafile>");
	outcome r = box.run({"--info", "--dat=odd.dat", "dump.bin"});
	EXPECT_EQ(r.status, 1);  // nothing matched
	EXPECT_EQ(r.err, "mbtrim: odd.dat: warning: 2 entries left out, as a size, crc or hash does "
	                 "not parse (the first: \"g\" rom \"r\")" + eol());
}

// An XML DAT that stops before its root element ends, or nests elements
// deeper than any DAT does, is refused with its line on every system; one
// that this system's reader cannot read says what of it is not read.
TEST(Dat, XmlCutShortOrTooDeepIsRefusedWithItsLine)
{
	const dump_cuts d;
	sandbox box;
	box.write("dump.smc", d.copy);
	box.write("copy", d.copy);
	const std::string dat = logiqx_of({box.path("copy").string()});
	const std::string game = dat.substr(dat.find("<game"), dat.find("</datafile>") - dat.find("<game"));
	auto nested = [&game](int levels) {
		return "<datafile>\n" + times("<a>", levels - 1) + times("</a>", levels - 1) + "\n" + game +
		       "</datafile>\n";
	};
	const struct {
		const char *what;
		std::string text, err;  // err empty: matched
	} cases[] = {
	    {"cut after a game", dat.substr(0, dat.find("</datafile>")), "bad.dat:4:1: no element found"},
	    {"cut at a game's end", dat.substr(0, dat.find("</datafile>") - 1), "bad.dat:3:"},
	    {"64 deep", nested(64), ""},
	    {"65 deep", nested(65), "bad.dat:2:"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		box.write("bad.dat", c.text);
		outcome r = box.run({"--info", "--dat=bad.dat", "dump.smc"});
		if (c.err.empty()) {
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_NE(r.out.find("  matches \"copy\" rom \"copy.bin\" in bad.dat"), std::string::npos) << r.out;
			continue;
		}
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(r.err.starts_with("mbtrim: " + c.err)) << r.err;
		std::string why = c.what[0] == '6' ? ": elements nested more than 64 deep" : ": no element found";
		EXPECT_TRUE(r.err.ends_with(why + eol())) << r.err;
		EXPECT_EQ(r.out, "");
	}
	// Read on Linux; where the system's reader cannot, it says what.
	const struct {
		std::string text, unread;
	} unread[] = {
	    {"<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [<!ELEMENT datafile ANY>]>\n" +
	         dat.substr(dat.find("<datafile>")),
	     "its DTD subset"},
	    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + dat.substr(dat.find("<datafile>")),
	     "its encoding, \"ISO-8859-1\""},
	};
	for (const auto &c : unread) {
		SCOPED_TRACE(c.unread);
		box.write("other.dat", c.text);
		outcome r = box.run({"--info", "--dat=other.dat", "dump.smc"});
		EXPECT_TRUE(r.status == 0 || windows_build()) << r.err;
		if (r.status == 0)
			continue;  // expat's, and a reader that reads it
		EXPECT_TRUE(r.err.starts_with("mbtrim: other.dat:") &&
		            r.err.ends_with(": the system's XML reader cannot read " + c.unread + eol()))
		    << r.err;
	}
}

// A DAT over its bound is refused by its size before a byte of it is read;
// one that fails to be read part way ends the run, as one over a read's
// worth of bytes is read through to its end.
TEST(Dat, IsReadThroughOrRefusedWhole)
{
	const dump_cuts d;
	sandbox box;
	box.write("dump.smc", d.copy);
	box.write("copy", d.copy);
	std::string dat = logiqx_of({box.path("copy").string()});
	std::string filler;
	while (filler.size() <= 1 << 20)
		filler += "<game name=\"f\"><rom name=\"f\" size=\"1\" crc=\"00000000\"/></game>\n";
	box.write("big.dat", dat.insert(dat.find("<game"), filler));
	outcome r = box.run({"--info", "--dat=big.dat", "dump.smc"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("  matches \"copy\" rom \"copy.bin\" in big.dat: the whole file"), std::string::npos)
	    << r.out;
	box.write("huge.dat", "");
	fs::resize_file(box.path("huge.dat"), (std::uint64_t{1} << 30) + 1);
	launch unread = windows_build() ? launch{} : with_faults("read:huge.dat@1=" + std::to_string(EIO));
	r = box.run({"--info", "--dat=huge.dat", "dump.smc"}, unread);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: huge.dat: holds more than 8192 Mbit, more than any file of its kind" + eol());
	if (windows_build())
		return;  // the injector is for the Linux build
	r = box.run({"--info", "--dat=big.dat", "dump.smc"}, with_faults("read:big.dat@2=" + std::to_string(EIO)));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: big.dat: cannot read: " + std::string(strerror(EIO)) + eol());
	EXPECT_EQ(r.out, "");
}

// A DAT's text with the sums of file put in where its template asks for them,
// as Python's %(size)d, %(crc)08x, %(sha1)s and %(md5)s.
std::string dat_of(const std::string &file, const std::string &text)
{
	return python("import sys, zlib, hashlib\n"
	              "d = open(sys.argv[1], \"rb\").read()\n"
	              "sys.stdout.write(sys.argv[2] % {\"size\": len(d), \"crc\": zlib.crc32(d), "
	              "\"sha1\": hashlib.sha1(d).hexdigest(), \"md5\": hashlib.md5(d).hexdigest()})\n",
	              {file, text});
}

// MAME's list of machines is a DAT like any other: its <machine> elements,
// with what else they hold, are games, beside <game> elements where a DAT
// has both, in XML and in text.
TEST(Dat, MachinesAreGamesBesideGames)
{
	sandbox box;
	box.write("a.bin", random_bytes(1000, 3));
	box.write("b.bin", random_bytes(2000, 4));
	auto entry = [&box](const std::string &file, const std::string &element) {
		return dat_of(box.path(file).string(),
		              "<" + element + " name=\"" + file + " set\" sourcefile=\"x.cpp\"><description>x"
		              "</description><year>1990</year><rom name=\"" + file + "\" size=\"%(size)d\" "
		              "crc=\"%(crc)08x\" sha1=\"%(sha1)s\" region=\"maincpu\" offset=\"0\"/><rom name=\"n\" "
		              "size=\"5\" status=\"nodump\"/><device_ref name=\"z80\"/><chip type=\"cpu\" "
		              "name=\"Z80\"/></" + element + ">\n");
	};
	auto text = [&box](const std::string &file, const std::string &word) {
		return dat_of(box.path(file).string(), word + " ( name \"" + file + " set\" rom ( name " + file +
		                                           " size %(size)d crc %(crc)08x ) )\n");
	};
	box.write("mame.xml", "<?xml version=\"1.0\"?>\n<mame build=\"0.1\">\n" + entry("a.bin", "machine") +
	                          "</mame>\n");
	box.write("both.xml", "<datafile>\n" + entry("a.bin", "machine") + entry("b.bin", "game") + "</datafile>\n");
	box.write("both.dat", text("a.bin", "machine") + text("b.bin", "game"));
	const struct {
		const char *dat;
		strings files;
	} cases[] = {{"mame.xml", {"a.bin"}}, {"both.xml", {"a.bin", "b.bin"}}, {"both.dat", {"a.bin", "b.bin"}}};
	for (const auto &c : cases)
		for (const std::string &file : c.files) {
			SCOPED_TRACE(std::string(c.dat) + " " + file);
			outcome r = box.run({"-i", std::string("--dat=") + c.dat, file});
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_NE(r.out.find("  matches \"" + file + " set\" rom \"" + file + "\" in " + c.dat +
			                     ": the whole file" + eol()),
			          std::string::npos)
			    << r.out;
			EXPECT_EQ(r.err, "");
		}
}

// An entry with no size is matched by its CRC32 alone, and one with no CRC32
// by its size and SHA-1, each said so; a SHA-1 that differs from an entry
// known by its size is no match, and from one known by its CRC32 a near
// miss.
TEST(Dat, EntryWithNoSizeOrNoCrcIsMatchedByWhatItHas)
{
	sandbox box;
	box.write("a.bin", random_bytes(1000, 5));
	const std::string wrong(40, '0');
	box.write("some.dat", dat_of(box.path("a.bin").string(),
	                             "<datafile>\n<game name=\"c\"><rom name=\"crc.bin\" crc=\"%(crc)08x\"/></game>\n"
	                             "<game name=\"s\"><rom name=\"sha1.bin\" size=\"%(size)d\" sha1=\"%(sha1)s\"/></game>\n"
	                             "<game name=\"w\"><rom name=\"wrong.bin\" size=\"%(size)d\" sha1=\"" + wrong +
	                                 "\"/></game>\n<game name=\"n\"><rom name=\"near.bin\" crc=\"%(crc)08x\" sha1=\"" +
	                                 wrong + "\"/></game>\n</datafile>\n"));
	outcome r = box.run({"-i", "--dat=some.dat", "a.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	const std::string lines = "  matches \"c\" rom \"crc.bin\" in some.dat: the whole file, by its CRC32 alone" +
	                          eol() + "  matches \"s\" rom \"sha1.bin\" in some.dat: the whole file, by its size "
	                          "and SHA-1" + eol() + "  near miss \"n\" rom \"near.bin\" in some.dat: the whole "
	                          "file, by its CRC32 alone, but its SHA-1 differs" + eol();
	EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("wrong.bin"), std::string::npos) << r.out;
	r = box.run({"-i", "--json", "--dat=some.dat", "a.bin"});
	EXPECT_NE(r.out.find("\"rom\":\"crc.bin\",\"what\":\"file\",\"bytes\":1000,\"fill\":null,\"status\":null,"
	                     "\"by\":\"crc32\"}"),
	          std::string::npos)
	    << r.out;
	EXPECT_NE(r.out.find("\"rom\":\"sha1.bin\",\"what\":\"file\",\"bytes\":1000,\"fill\":null,\"status\":null,"
	                     "\"by\":\"size+sha1\"}"),
	          std::string::npos)
	    << r.out;
	// The size dat takes a cut known by its CRC32 alone.
	const std::string bare = random_bytes(300000, 6), chip = bare + std::string(524288 - 300000, '\xff');
	box.write("bare.bin", bare);
	box.write("chip", chip);
	box.write("chip.dat", dat_of(box.path("chip").string(),
	                             "game ( name g rom ( name chip.bin crc %(crc)08x ) )\n"));
	expect_success(box.run({"--dat=chip.dat", "bare.bin", "out.bin", "dat"}));
	EXPECT_TRUE(same_bytes(box.read("out.bin"), chip));
}

// A folder given as a DAT is each .dat and .xml file in it, in the byte
// order of their names, each named below the folder; nothing else in it is
// read, and a folder with none, or a DAT in it that cannot be read, ends the
// run saying which.
TEST(Dat, FolderIsEachDatInIt)
{
	sandbox box;
	box.write("a.bin", random_bytes(1000, 8));
	box.write("other", "nothing like it");
	for (const char *folder : {"dats", "dats/sub.dat", "empty"})
		fs::create_directory(box.path(folder));
	box.write("dats/b.dat", dat_naming(box.path("other").string(), "o.bin", true));
	box.write("dats/A.XML", dat_naming(box.path("a.bin").string(), "a.rom"));
	box.write("dats/c.txt", "not read");
	box.write("dats/sub.dat/d.dat", "not read");
	box.write("empty/e.txt", "not read");
	const std::string in = "dats" + separator();
	outcome r = box.run({"-i", "--dat=dats", "a.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("  matches \"g\" rom \"a.rom\" in " + in + "A.XML: the whole file" + eol() +
	                     "  no match in " + in + "b.dat ("),
	          std::string::npos)
	    << r.out;
	EXPECT_EQ(r.err, "");
	r = box.run({"-i", "--dat=empty", "a.bin"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: empty: a folder that holds no .dat or .xml file" + eol());
	EXPECT_EQ(r.out, "");
	box.write("dats/c.Dat", "<datafile>\n<game name=\"a\" size=1/>\n");
	r = box.run({"-i", "--dat=dats", "a.bin"});
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(r.err.starts_with("mbtrim: " + in + "c.Dat:2:") && r.err.find('\n') == r.err.size() - 1)
	    << r.err;
	EXPECT_EQ(r.out, "");
}

// A zip archive of members, given as name and bytes, made by Python; with
// size or crc, the first member's says that in both its headers.
std::string zip_of(const strings &members, const std::string &size = "", const std::string &crc = "")
{
	return python("import sys, io, zipfile, struct\n"
	              "b = io.BytesIO()\n"
	              "with zipfile.ZipFile(b, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
	              "    for i in range(3, len(sys.argv), 2): z.writestr(sys.argv[i], sys.argv[i + 1])\n"
	              "d = bytearray(b.getvalue())\n"
	              "c = d.find(b\"PK\\x01\\x02\")\n"
	              "for field, local, central in ((sys.argv[1], 22, 24), (sys.argv[2], 14, 16)):\n"
	              "    if field: d[local:local + 4] = d[c + central:c + central + 4] = "
	              "struct.pack(\"<I\", int(field, 0))\n"
	              "sys.stdout.buffer.write(bytes(d))\n",
	              [&] {
		              strings args{size, crc};
		              args.insert(args.end(), members.begin(), members.end());
		              return args;
	              }());
}

// A zip archive given as a DAT is each .dat and .xml member in it, named
// below the archive; one with none, a member over a DAT's bound by the size
// it says, or one damaged, ends the run saying which.
TEST(Dat, ZipArchiveIsEachDatInIt)
{
	sandbox box;
	box.write("a.bin", random_bytes(1000, 9));
	box.write("other", "nothing like it");
	const std::string a = dat_naming(box.path("a.bin").string(), "a.rom");
	const std::string other = dat_naming(box.path("other").string(), "o.bin", true);
	box.write("snes.zip", zip_of({"readme.txt", "not read", "o.dat", other, "sub/", "", "sub/a.XML", a}));
	outcome r = box.run({"-i", "--dat=snes.zip", "a.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("  no match in snes.zip/o.dat (3 cuts tried)" + eol() +
	                     "  matches \"g\" rom \"a.rom\" in snes.zip/sub/a.XML: the whole file" + eol()),
	          std::string::npos)
	    << r.out;
	EXPECT_EQ(r.err, "");
	const struct {
		const char *what;
		std::string zip, err;
	} refused[] = {
	    {"no DAT in it", zip_of({"readme.txt", "x"}), "mbtrim: bad.zip: a zip archive that holds no .dat or .xml member"},
	    {"over the bound", zip_of({"a.dat", a}, "0x40000001"),
	     "mbtrim: bad.zip/a.dat: holds more than 8192 Mbit, more than any file of its kind"},
	    {"damaged", zip_of({"a.dat", a}, "", "0x12345678"), "mbtrim: bad.zip/a.dat: a damaged zip archive: "},
	    {"a DAT in it that is not well-formed", zip_of({"a.dat", "<datafile>\n<game name=\"a\" size=1/>\n"}),
	     "mbtrim: bad.zip/a.dat:2:"},
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(c.what);
		box.write("bad.zip", c.zip);
		r = box.run({"-i", "--dat=bad.zip", "a.bin"});
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(r.err.starts_with(c.err) && r.err.find('\n') == r.err.size() - 1) << r.err;
		EXPECT_EQ(r.out, "");
	}
}

}  // namespace
