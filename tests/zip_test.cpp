// The zip reader, in this process: archives made here by Python's zipfile
// and the zip command are listed as zipfile lists them and each member read
// back to the bytes zipfile reads; archives damaged by hand are refused in
// words.

#include "harness.hpp"
#include "writers.hpp"
#include "zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using mbtrim::zip_error;
using mbtrim::zip_member;

// What each script starts with: run in the sandbox, with helpers that make
// bytes and an archive of one member, and that change a.zip by hand.
const std::string preamble = R"(import os, random, struct, subprocess, sys, zipfile, zlib
os.chdir(sys.argv[1])
def data(n, seed=1): return random.Random(seed).randbytes(n)
def get(): return bytearray(open("a.zip", "rb").read())
def put(b): open("a.zip", "wb").write(bytes(b))
def one(method=zipfile.ZIP_STORED, body=bytes(range(256)) * 4):
    with zipfile.ZipFile("a.zip", "w", method) as z: z.writestr("a.bin", body)
def poke(at, fmt, *v):
    b = get(); struct.pack_into(fmt, b, at, *v); put(b)
def central(): return get().index(b"PK\1\2")
def end(): return get().rindex(b"PK\5\6")
def hand(name, body=b"", flags=0, extra=b"", sizes=None):
    crc, n = zlib.crc32(body), len(body)
    csize, size = sizes or (n, n)
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, flags, 0, 0, 0, crc, n, n, len(name), 0)
    entry = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, flags, 0, 0, 0, crc, csize, size,
                        len(name), len(extra), 0, 0, 0, 0, 0)
    directory = entry + name + extra
    at = len(local) + len(name) + n
    put(local + name + body + directory + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1,
                                                       len(directory), at, 0))
)";

// What zipfile makes of a.zip: a line for each member, its bytes in
// want/N where it has any, and "ok". A script may list a.zip itself before
// it changes it in a way that zipfile does not read.
const std::string listing = R"(
def listing():
    global listed
    listed = True
    os.makedirs("want", exist_ok=True)
    z = zipfile.ZipFile("a.zip")
    for n, i in enumerate(z.infolist()):
        print(i.filename.encode().hex(), i.file_size, i.compress_size, i.CRC, i.compress_type, int(i.is_dir()))
        if i.file_size and i.compress_type in (0, 8):
            open("want/%d" % n, "wb").write(z.read(i))
listed = False
)";

// Gives two lowercase digits a byte, the form bytes.hex() prints in listing(), so that names in
// any script, or with spaces in them, compare as plain text: "a b" becomes "612062".
std::string hex_of(const std::string &s)
{
	std::string hex;
	char pair[3];
	// The loop variable is unsigned because a plain char may be signed: 0xe3 would then reach %x
	// as ffffffe3, and snprintf would cut that to "ff" to fit pair.
	for (unsigned char c : s) {
		std::snprintf(pair, sizeof pair, "%02x", c);
		hex += pair;
	}
	return hex;
}

// Builds the line that listing() prints for the same member. The order of the fields, the single
// spaces and the newline must stay as they are in its print call, since the two listings are
// compared byte for byte. The last field is 1 for a folder and 0 otherwise, as int(i.is_dir())
// gives there.
std::string line_of(const zip_member &m)
{
	return hex_of(m.name) + " " + std::to_string(m.size) + " " + std::to_string(m.compressed) + " " +
	       std::to_string(m.crc) + " " + std::to_string(m.method) + " " + std::to_string(m.folder) + "\n";
}

// The archive a.zip in the sandbox, open, with its size.
struct archive {
	// The script that makes a.zip has to have run before this, as the file is opened and measured
	// once, here. A file that cannot be opened throws, which ends the test at that point instead
	// of letting it go on with a bad descriptor.
	explicit archive(const sandbox &box) : fd(open(box.path("a.zip").c_str(), O_RDONLY | O_CLOEXEC))
	{
		struct stat st {};
		if (fd < 0 || fstat(fd, &st) != 0)
			throw std::runtime_error("cannot open a.zip");
		size = static_cast<std::uint64_t>(st.st_size);
	}
	~archive() { close(fd); }
	// The destructor closes fd, so a copy would close the same descriptor a second time, by when
	// the number might belong to another file.
	archive(const archive &) = delete;
	archive &operator=(const archive &) = delete;

	// Hands the reader's quick check the first bytes of the file and its full size. pread leaves
	// the descriptor's position alone, so this can be called before or after other reads.
	bool looks_like_zip() const
	{
		unsigned char head[mbtrim::looks_like_zip_wants];
		ssize_t n = pread(fd, head, sizeof head, 0);
		// A file shorter than the buffer gives a smaller n, and just those bytes are offered. The
		// test for n >= 0 comes first because -1 cast to size_t would claim a huge length.
		return n >= 0 && mbtrim::looks_like_zip(head, static_cast<std::size_t>(n), size);
	}

	int fd;
	std::uint64_t size;
};

// What read_zip_member wrote of m to out, a file in memory it empties
// first, or its fault's words.
std::string read_out(const archive &a, const zip_member &m, int out)
{
	// Both calls are needed: ftruncate does not move the file position, so after a member of 1000
	// bytes the next one would be written from offset 1000, behind a gap of zeros.
	if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0)
		throw std::runtime_error("cannot empty the file in memory");
	// An error that converts to true is a refusal. The "refused: " put before its words is what
	// both tests look for, and whatever had been written to out by then is ignored.
	if (zip_error e = mbtrim::read_zip_member(a.fd, m, out))
		return "refused: " + mbtrim::zip_error_text(e);
	// The length is the position the writes left behind, which started at 0 above. This counts on
	// read_zip_member writing through the descriptor's own position: were it to write by offset,
	// the position would stay 0 and each member would seem empty.
	std::string bytes(static_cast<std::size_t>(lseek(out, 0, SEEK_CUR)), '\0');
	if (pread(out, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
		throw std::runtime_error("cannot read the file in memory");
	return bytes;
}

// One row of the table of archives that must be read. The script has to leave a.zip in the
// sandbox, and runs after preamble and listing, so it can use the helpers of both.
struct made {
	std::string what;
	std::string script;

	// googletest finds this by argument lookup and prints the row by its title; without it a
	// failure would show the raw bytes of the struct.
	friend void PrintTo(const made &c, std::ostream *os) { *os << c.what; }
};

class Zip : public testing::TestWithParam<made> {};

TEST_P(Zip, ListsAndReadsEachMemberAsZipfileDoes)
{
	sandbox box;
	// A script that called listing() itself has set listed, so it is not called again on an
	// archive changed since. Because "ok" is printed last, its absence shows that the script
	// stopped part way, whatever lines came before.
	std::string want = python(preamble + listing + GetParam().script + "if not listed: listing()\nprint(\"ok\")\n",
	                          {box.path("").string()});
	ASSERT_TRUE(want.ends_with("ok\n")) << want;
	// Takes off the three bytes of "ok\n", leaving the listing alone. For the archive with no
	// member that leaves an empty string, which matches an empty got.
	want.resize(want.size() - 3);
	archive a(box);
	EXPECT_TRUE(a.looks_like_zip());
	std::vector<zip_member> members;
	zip_error e = mbtrim::read_zip_directory(a.fd, a.size, members);
	ASSERT_FALSE(e) << mbtrim::zip_error_text(e);
	std::string got;
	for (const zip_member &m : members)
		got += line_of(m);
	EXPECT_TRUE(same_bytes(got, want));  // a diff of 70000 lines would take gigabytes
	// One file in memory serves all the members, as read_out empties it before each; the table has
	// an archive of 70000.
	int out = memory_file("");
	// n is the place in the directory, and listing() names its files by the same count, so want/3
	// holds the bytes of members[3]. This holds as long as both readers keep the directory's
	// order.
	for (std::size_t n = 0; n < members.size(); ++n) {
		const zip_member &m = members[n];
		SCOPED_TRACE(m.name);
		// Members of a method that is not read are still listed, with their method number, and are
		// refused when their data is asked for. The others in the same archive must be read all
		// the same: c.bin, deflated, comes after a bzip2 and an LZMA member.
		if (!mbtrim::zip_readable(m)) {
			EXPECT_EQ(read_out(a, m, out), "refused: the member \"" + m.name + "\" is compressed by method " +
			                              std::to_string(m.method) + ", which is not read");
			continue;
		}
		fs::path bytes = box.path("want/" + std::to_string(n));
		// listing() writes no file for a member of size 0, such as an empty file or a folder, so
		// the expected bytes are then the empty string and want/N is not opened.
		EXPECT_TRUE(same_bytes(read_out(a, m, out), m.size ? slurp(bytes) : ""));
	}
	close(out);
}

// Scripts that edit a.zip in place keep its length, so the offsets in its records stay true:
// "cafX-box" and the CP437 bytes put in its place are 8 bytes each, and replace() changes both the
// local header and the directory. In the row of 70000, past the 65535 that a 16-bit count holds,
// the 70 members whose number divides by 1000 have data, and the rest are empty.
INSTANTIATE_TEST_SUITE_P(
	Table, Zip,
	testing::Values(
		made{"stored", R"(
with zipfile.ZipFile("a.zip", "w") as z:
    z.writestr("a.bin", data(1000)); z.writestr("b.bin", data(200000, 2))
)"},
		// Random bytes in stored blocks, and zeros that inflate a thousand fold.
		made{"deflated", R"(
with zipfile.ZipFile("a.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("a.bin", data(200000)); z.writestr("b.bin", bytes(3000000))
    z.writestr("c.bin", data(1000) * 500)
)"},
		made{"by the zip command, with a folder and a comment", R"(
os.mkdir("d"); open("d/x.bin", "wb").write(data(5000) * 20); open("y.bin", "wb").write(data(100))
subprocess.run(["zip", "-q", "-r", "-z", "a.zip", "d", "y.bin"], input=b"a comment\n", check=True)
)"},
		// Sizes in a data descriptor, and zip64's fields in the local header.
		made{"by the zip command from a pipe", R"(
subprocess.run(["zip", "-q", "a.zip", "-"], input=data(50000) * 2, check=True)
)"},
		made{"zip64 forced on each member", R"(
with zipfile.ZipFile("a.zip", "w") as z:
    with z.open("a.bin", "w", force_zip64=True) as f: f.write(data(3000))
    z.compression = zipfile.ZIP_DEFLATED
    with z.open("b.bin", "w", force_zip64=True) as f: f.write(data(100) * 100)
)"},
		made{"zip64's end record, the end record's fields at their most", R"(
open("y.bin", "wb").write(data(3000))
subprocess.run(["zip", "-q", "-fz", "a.zip", "y.bin"], check=True)
poke(end() + 4, "<HHHHII", 0xffff, 0xffff, 0xffff, 0xffff, 0xffffffff, 0xffffffff)
)"},
		made{"70000 members, past what the end record counts", R"(
with zipfile.ZipFile("a.zip", "w") as z:
    for n in range(70000): z.writestr("f%d" % n, b"" if n % 1000 else data(n % 7 + 1))
)"},
		made{"members of other methods", R"(
with zipfile.ZipFile("a.zip", "w") as z:
    z.writestr("a.bin", data(100) * 30, zipfile.ZIP_BZIP2); z.writestr("b.bin", data(4000), zipfile.ZIP_LZMA)
    z.writestr("c.bin", data(4000), zipfile.ZIP_DEFLATED)
)"},
		made{"empty members and a folder", R"(
with zipfile.ZipFile("a.zip", "w") as z:
    z.writestr("empty.bin", b""); z.writestr("deflated.bin", b"", zipfile.ZIP_DEFLATED)
    z.writestr("folder/", b""); z.writestr("folder/a.bin", data(10))
)"},
		made{"a comment of 64 KiB", R"(
with zipfile.ZipFile("a.zip", "w") as z: z.writestr("a.bin", data(10)); z.comment = data(65535)
)"},
		// zipfile takes the last signature as the end record, whether its
		// comment ends the archive or not.
		made{"a comment that holds an end record's signature", R"(
with zipfile.ZipFile("a.zip", "w") as z: z.writestr("a.bin", data(10)); z.comment = b"x" * 40
listing(); put(get().replace(b"x" * 40, b"PK\5\6" + b"x" * 36))
)"},
		made{"a CP437 name", R"(
with zipfile.ZipFile("a.zip", "w") as z: z.writestr("cafX-box.bin", data(10))
put(get().replace(b"cafX-box", b"caf\x82-\xc4\xb3\xdb"))
)"},
		made{"a Japanese name", R"(
with zipfile.ZipFile("a.zip", "w") as z: z.writestr("ゲーム/カセット.bin", data(10))
)"},
		made{"no member", R"(
with zipfile.ZipFile("a.zip", "w") as z: z.comment = b"nothing"
)"}),
	row_name{});

struct damaged {
	std::string what;
	// Run after preamble without listing, so it must print nothing. Most rows edit the directory
	// entry by offset from central(): 16 is the CRC32, 20 the compressed size, 24 the size, 28 the
	// name's length and 42 the local header's offset. The numbers are little-endian, so one byte
	// of 0xd9 at 16 turns b70b4c26 into b70b4cd9.
	std::string script;
	// The whole message, without read_out's "refused: ". Its numbers follow from the bytes the
	// script makes: one() stores 1024 bytes after a header of 30 and a name of 5, so the directory
	// starts at 1059, or 0x423; its one entry takes 46 + 5 = 51 bytes, which puts the end record
	// at 1110, or 0x456.
	std::string text;
	int member = -1;  // the member read to meet it; -1 where the directory shows it

	friend void PrintTo(const damaged &c, std::ostream *os) { *os << c.what; }
};

class ZipRefusal : public testing::TestWithParam<damaged> {};

TEST_P(ZipRefusal, IsWorded)
{
	const damaged &c = GetParam();
	sandbox box;
	ASSERT_EQ(python(preamble + c.script + "print(\"ok\")\n", {box.path("").string()}), "ok\n");
	archive a(box);
	// Damage must not make the file pass for something other than a zip: even with its end record
	// cut off it is still recognised, so that the user is told what is wrong with it.
	EXPECT_TRUE(a.looks_like_zip());
	std::vector<zip_member> members;
	zip_error e = mbtrim::read_zip_directory(a.fd, a.size, members);
	// Faults seen from the directory alone must stop the listing. With two members of 100 bytes
	// said to be 110, the first runs from 35 to 145, past the second's header at 135. A wrong
	// CRC32 shows up when the data is read, so such rows name a member.
	if (c.member < 0) {
		// "read" stands in when no error came back, so that a damaged archive wrongly accepted
		// fails with a plain word against the expected text.
		EXPECT_EQ(e ? mbtrim::zip_error_text(e) : "read", c.text);
		// A refused directory hands over no members, not even those before the faulty entry, as
		// where entry 2 overlaps entry 1.
		EXPECT_TRUE(members.empty());
		return;
	}
	ASSERT_FALSE(e) << mbtrim::zip_error_text(e);
	// Stops the test before the index below could run past the end of the list.
	ASSERT_GT(members.size(), static_cast<std::size_t>(c.member));
	int out = memory_file("");
	EXPECT_EQ(read_out(a, members[static_cast<std::size_t>(c.member)], out), "refused: " + c.text);
	close(out);
}

// Begins the messages about archives that contradict themselves. The rows for an encrypted member,
// a bzip2 member and a spanned archive leave it out: those archives may be whole, and are refused
// as kinds that are not read.
const std::string damaged_zip = "a damaged zip archive: ";

// The stored archive of one() has its directory at 0x423 and its end
// record at 0x456.
INSTANTIATE_TEST_SUITE_P(
	Table, ZipRefusal,
	testing::Values(
		damaged{"a CRC32 changed", "one(); poke(central() + 16, \"<B\", 0xd9)\n",
		        damaged_zip + "the CRC32 of the member \"a.bin\" is b70b4c26, not the b70b4cd9 it says", 0},
		damaged{"a member that inflates past its size",
		        "one(zipfile.ZIP_DEFLATED); poke(central() + 24, \"<I\", 100)\n",
		        damaged_zip + "the member \"a.bin\" inflates past its 100 bytes", 0},
		damaged{"a member that inflates short of its size",
		        "one(zipfile.ZIP_DEFLATED); poke(central() + 24, \"<I\", 2000)\n",
		        damaged_zip + "the member \"a.bin\" inflates to 1024 bytes, not its 2000 bytes", 0},
		damaged{"deflate data cut short", "one(zipfile.ZIP_DEFLATED, data(3000))\n"
		        "c = central(); poke(c + 20, \"<I\", struct.unpack_from(\"<I\", get(), c + 20)[0] - 5)\n",
		        damaged_zip + "the data of the member \"a.bin\" ends before its deflate stream does", 0},
		damaged{"a reserved deflate block", "one(zipfile.ZIP_DEFLATED); poke(35, \"<B\", 0xff)\n",
		        damaged_zip + "the deflate stream of the member \"a.bin\" is damaged", 0},
		damaged{"a stored member of two sizes", "one(); poke(central() + 20, \"<I\", 1000)\n",
		        damaged_zip + "the member \"a.bin\" is stored, yet its two sizes differ", 0},
		damaged{"an encrypted member", "one(); poke(6, \"<H\", 1); poke(central() + 8, \"<H\", 1)\n",
		        "the member \"a.bin\" is encrypted, which is not read", 0},
		damaged{"a bzip2 member", "one(zipfile.ZIP_BZIP2)\n",
		        "the member \"a.bin\" is compressed by method 12, which is not read", 0},
		damaged{"no end record", "one(); put(get()[:-10])\n",
		        damaged_zip + "no end record of its directory in its last 64 KiB"},
		damaged{"an end record that points past the file", "one(); poke(end() + 16, \"<I\", 0x100000)\n",
		        damaged_zip + "its directory points past its end (51 bytes at offset 0x100000, where its "
		                      "end record is at 0x456)"},
		damaged{"more entries than the directory holds", "one(); poke(end() + 8, \"<HH\", 1000, 1000)\n",
		        damaged_zip + "its directory says 1000 entries, more than its 51 bytes can hold"},
		damaged{"two entries of one member", "one(); b = get(); c, e = central(), end()\n"
		        "b[e:e] = b[c:e]; struct.pack_into(\"<HHI\", b, e + e - c + 8, 2, 2, 2 * (e - c)); put(b)\n",
		        damaged_zip + "entries 1 and 2 of its directory overlap"},
		damaged{"a member whose data runs into the next", R"(
with zipfile.ZipFile("a.zip", "w") as z: z.writestr("a.bin", data(100)); z.writestr("b.bin", data(100))
poke(central() + 20, "<II", 110, 110)
)",
		        damaged_zip + "entries 1 and 2 of its directory overlap"},
		damaged{"a name over 64 KiB", "hand(b\"\\xc4\" * 65535)\n",
		        damaged_zip + "the name of entry 1 of its directory takes 196605 bytes, past 64 KiB"},
		damaged{"a name that runs past the directory", "one(); poke(central() + 28, \"<H\", 0xffff)\n",
		        damaged_zip + "entry 1 of its directory runs past the directory's end"},
		damaged{"a name said to be UTF-8 that is not", "hand(b\"a\\xff.bin\", flags=0x800)\n",
		        damaged_zip + "the name of entry 1 of its directory is said to be UTF-8 and is not"},
		damaged{"a local header of another name", "one(); poke(30, \"<B\", ord(\"b\"))\n",
		        damaged_zip + "the header of the member of entry 1 of its directory tells another member"},
		damaged{"no local header", "one(); poke(central() + 42, \"<I\", 1)\n",
		        damaged_zip + "entry 1 of its directory points at no member's header"},
		damaged{"a size of 4 GiB without zip64", "one(); poke(central() + 20, \"<I\", 0xffffffff)\n",
		        damaged_zip + "entry 1 of its directory says 4 GiB or more, without the zip64 field "
		                      "that holds it"},
		damaged{"a zip64 size that passes 64 bits",
		        "hand(b\"a.bin\", b\"x\", extra=struct.pack(\"<HHQ\", 1, 8, 2**64 - 10), "
		        "sizes=(0xffffffff, 1))\n",
		        damaged_zip + "the offset and size of entry 1 of its directory pass what 64 bits hold"},
		damaged{"an extra field that runs past its end",
		        "hand(b\"a.bin\", b\"x\", extra=struct.pack(\"<HHI\", 9, 16, 0))\n",
		        damaged_zip + "the extra field of entry 1 of its directory runs past its end"},
		damaged{"data past the start of the directory", "one(); poke(central() + 20, \"<II\", 5000, 5000)\n",
		        damaged_zip + "the data of entry 1 of its directory runs past the start of the directory, "
		                      "at offset 0x423"},
		damaged{"one part of a spanned archive", "one(); poke(end() + 4, \"<H\", 1)\n",
		        "one part of a zip archive split across disks, which is not read"},
		damaged{"a locator that points at no zip64 end record", R"(
open("y.bin", "wb").write(data(3000))
subprocess.run(["zip", "-q", "-fz", "a.zip", "y.bin"], check=True)
poke(end() + 4, "<HHHHII", 0xffff, 0xffff, 0xffff, 0xffff, 0xffffffff, 0xffffffff)
poke(get().rindex(b"PK\6\6"), "<I", 0)
)",
		        damaged_zip + "its zip64 end record is not where its locator points"}),
	row_name{});

}  // namespace
