// Collections: folders walked by --info, in name order, their files read on
// a pool of threads and each told in its turn, as a user runs it.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

constexpr std::size_t K = 1024;

// The line --info gives of a file of n bytes that fits a chip of n.
std::string fits(const std::string &shown, const std::string &words)
{
	return shown + ": " + words + eol();
}

// A name below a folder as the command shows it: after the system's
// separator.
std::string below(const std::string &folder, const std::string &name)
{
	return folder + (windows_build() ? "\\" : "/") + name;
}

// A folder of a few files, one in a folder below, in an order that name
// order puts otherwise than they were made.
void lay_out(const sandbox &box)
{
	fs::create_directories(box.path("roms/b"));
	box.write("roms/c.bin", data(2 * K, 1));
	box.write("roms/b/inner.bin", data(4 * K, 2));
	box.write("roms/a.bin", data(K, 3));
	box.write("roms/\xe3\x83\x9d.bin", data(8 * K, 4));  // ポ
}

// What --info tells of them, the folder named as given.
std::string walked(const std::string &roms)
{
	std::string sep = roms.ends_with('/') ? "" : windows_build() ? "\\" : "/";
	return fits(roms + sep + "a.bin", "1024 bytes (8 Kbit); fits 8 Kbit") +
	       fits(below(roms + sep + "b", "inner.bin"), "4096 bytes (32 Kbit); fits 32 Kbit") +
	       fits(roms + sep + "c.bin", "2048 bytes (16 Kbit); fits 16 Kbit") +
	       fits(roms + sep + "\xe3\x83\x9d.bin", "8192 bytes (64 Kbit); fits 64 Kbit");
}

TEST(Collection, FolderIsWalkedInNameOrderWhateverTheJobs)
{
	sandbox box;
	lay_out(box);
	for (std::string jobs : {"--jobs=1", "--jobs=3", "--jobs=16"}) {
		SCOPED_TRACE(jobs);
		outcome r = box.run({"-i", jobs, "roms"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, walked("roms"));
		EXPECT_EQ(r.err, "");
	}
	outcome r = box.run({"-i", "roms/", "roms/a.bin"});
	EXPECT_EQ(r.out, walked("roms/") + fits("roms/a.bin", "1024 bytes (8 Kbit); fits 8 Kbit"));
}

// Many files, more than the pool holds at once: each told in its turn.
TEST(Collection, ManyFilesComeOutInTheirOrder)
{
	sandbox box;
	fs::create_directory(box.path("many"));
	std::string want;
	for (int i = 0; i < 300; ++i) {
		char name[32];
		std::snprintf(name, sizeof name, "f%03d.bin", i);
		box.write(std::string("many/") + name, data(K + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
		want += fits(below("many", name), std::to_string(K + i) + " bytes");
	}
	outcome r = box.run({"-i", "--jobs=8", "many"});
	EXPECT_EQ(r.status, 0) << r.err;
	strings lines, wanted;
	auto each_line = [](const std::string &text, auto take) {
		for (std::size_t at = 0, end; (end = text.find(eol(), at)) != std::string::npos;
		     at = end + eol().size())
			take(text.substr(at, end - at));
	};
	each_line(r.out, [&](const std::string &line) { lines.push_back(line); });
	each_line(want, [&](const std::string &line) { wanted.push_back(line.substr(0, line.find(" ("))); });
	ASSERT_EQ(lines.size(), wanted.size());
	for (std::size_t i = 0; i < lines.size(); ++i)
		EXPECT_TRUE(lines[i].starts_with(wanted[i])) << lines[i] << " / " << wanted[i];
}

// A link to a file is read; a link to a folder is not walked, so a loop
// ends; a FIFO, a socket and a device are passed over without a wait; a
// link that leads nowhere is a file that cannot be read.
TEST(Collection, LinksFifosAndSocketsAreTakenAsTheyShould)
{
	if (windows_build())
		GTEST_SKIP() << "Windows has no FIFOs or sockets in a folder";
	sandbox box;
	fs::create_directories(box.path("roms/sub"));
	box.write("roms/sub/game.bin", data(K));
	fs::create_symlink("sub/game.bin", box.path("roms/a-link.bin"));
	fs::create_symlink("..", box.path("roms/sub/up"));
	fs::create_symlink("missing.bin", box.path("roms/broken.bin"));
	ASSERT_EQ(mkfifo(box.path("roms/fifo").c_str(), 0600), 0);
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::string where = box.path("roms/sock").string();
	ASSERT_LT(where.size(), sizeof addr.sun_path);
	where.copy(addr.sun_path, where.size());
	ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
	fs::create_symlink("/dev/null", box.path("roms/null"));
	outcome r = box.run({"-i", "roms"});
	close(s);
	EXPECT_EQ(r.status, 1);
	const std::string game = "1024 bytes (8 Kbit); fits 8 Kbit";
	EXPECT_EQ(r.out, fits("roms/a-link.bin", game) + fits("roms/sub/game.bin", game));
	EXPECT_EQ(r.err, "mbtrim: roms/broken.bin: No such file or directory\n"
	                 "mbtrim: roms/fifo: is a FIFO, passed over\n"
	                 "mbtrim: roms/null: is a device, passed over\n"
	                 "mbtrim: roms/sock: is a socket, passed over\n"
	                 "mbtrim: roms/sub/up: is a link to a folder, which is not walked\n");
}

// With DATs, the run matches every file of the folder, and says how many.
TEST(Collection, FolderAgainstADatCountsEveryFile)
{
	sandbox box;
	lay_out(box);
	std::string dat = python(
	    "import sys, zlib, hashlib\n"
	    "print(\"<?xml version=\\\"1.0\\\"?><datafile>\")\n"
	    "for f in sys.argv[1:]:\n"
	    "    d = open(f, \"rb\").read()\n"
	    "    print(\"<game name=\\\"g\\\"><rom name=\\\"r.bin\\\" size=\\\"%d\\\" crc=\\\"%08x\\\" "
	    "sha1=\\\"%s\\\"/></game>\" % (len(d), zlib.crc32(d), hashlib.sha1(d).hexdigest()))\n"
	    "print(\"</datafile>\")\n",
	    {box.path("roms/a.bin").string(), box.path("roms/c.bin").string()});
	box.write("some.dat", dat);
	outcome r = box.run({"-i", "--dat=some.dat", "roms"});
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(r.err.ends_with("mbtrim: 2 of 4 files matched" + eol())) << r.err;
	std::size_t a = r.out.find(below("roms", "a.bin: ")),
	            inner = r.out.find(below(below("roms", "b"), "inner.bin: ")),
	            c = r.out.find(below("roms", "c.bin: "));
	EXPECT_TRUE(a < inner && inner < c) << r.out;
	std::size_t matches = 0;
	for (std::size_t at = 0; (at = r.out.find("  matches ", at)) != std::string::npos; ++at)
		++matches;
	EXPECT_EQ(matches, 2u) << r.out;
}

// On a terminal, a batch shows its progress on one line of standard error,
// rewritten in place and cleared at the end, where a last line counts the
// files; never where standard error is no terminal, nor with --json.
TEST(Collection, ProgressIsShownOnATerminalOnly)
{
	if (windows_build())
		GTEST_SKIP() << "the terminal is a pty here";
	if (command_output("script -qc true /dev/null && echo yes") != "yes\n")
		GTEST_SKIP() << "script cannot open a terminal here (no /dev/pts)";
	sandbox box;
	lay_out(box);
	box.write("roms/b/no-such", "");
	fs::remove(box.path("roms/b/no-such"));
	fs::create_symlink("gone", box.path("roms/d.bin"));
	auto on_a_terminal = [&](const std::string &options) {
		return command_output("cd '" + box.path("").string() + "' && script -qec \"" MBTRIM_DEFAULT " -i " +
		                      options + " roms >/dev/null\" /dev/null; true");
	};
	std::string seen = on_a_terminal("--jobs=1");
	EXPECT_NE(seen.find("\r1 of 5 files, "), std::string::npos) << seen;
	EXPECT_TRUE(seen.ends_with("mbtrim: 4 files read, 1 could not be read\r\n")) << seen;
	EXPECT_EQ(on_a_terminal("--jobs=1 --json").find(" files, "), std::string::npos);
	outcome r = box.run({"-i", "roms"});
	EXPECT_EQ(r.err, "mbtrim: roms/d.bin: No such file or directory\n");
}

// A Logiqx DAT of each (rom name, bytes) given.
std::string dat_of(const std::vector<std::pair<std::string, std::string>> &roms, const sandbox &box)
{
	strings args;
	for (std::size_t i = 0; i < roms.size(); ++i) {
		box.write("dat-in-" + std::to_string(i), roms[i].second);
		args.push_back(roms[i].first);
		args.push_back(box.path("dat-in-" + std::to_string(i)).string());
	}
	return python("import sys, zlib, hashlib\n"
	              "print(\"<?xml version=\\\"1.0\\\"?><datafile>\")\n"
	              "for name, f in zip(sys.argv[1::2], sys.argv[2::2]):\n"
	              "    d = open(f, \"rb\").read()\n"
	              "    print(\"<game name=\\\"g\\\"><rom name=\\\"%s\\\" size=\\\"%d\\\" "
	              "crc=\\\"%08x\\\" sha1=\\\"%s\\\"/></game>\" % (name, len(d), zlib.crc32(d), "
	              "hashlib.sha1(d).hexdigest()))\n"
	              "print(\"</datafile>\")\n",
	              args);
}

// The size dat of a collection writes each file that a DAT lists into the
// folder under its rom name, its cut made (here: after a copier header);
// one that matches nothing is told and not written, one whose name holds
// other bytes is refused and the rest go on, and a second run finds each
// already there.
TEST(Collection, SizeDatCutsEachFileThatMatchedIntoTheFolder)
{
	sandbox box;
	const std::string alpha = data(4 * K, 1), beta = data(8 * K, 2), other = data(2 * K, 3);
	fs::create_directories(box.path("roms/sub"));
	fs::create_directory(box.path("good"));
	box.write("roms/a.smc", std::string(512, '\0') + alpha);
	box.write("roms/sub/b.bin", beta);
	box.write("roms/unknown.bin", data(100, 4));
	box.write("loose.bin", other);
	box.write("good/Other.bin", "not the cut");
	box.write("x.dat", dat_of({{"Alpha.sfc", alpha}, {"Beta.bin", beta}, {"Other.bin", other}}, box));
	outcome r = box.run({"--dat=x.dat", "roms", "loose.bin", "good", "dat"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "mbtrim: " + below("roms", "unknown.bin") + ": no cut of it matches x.dat (3 cuts tried)" +
	                     eol() + "mbtrim: " + below("good", "Other.bin") +
	                     ": is there already, and holds other than the cut; nothing written" + eol() +
	                     "mbtrim: 2 of 4 files matched" + eol());
	EXPECT_EQ(box.names("good"), (strings{"Alpha.sfc", "Beta.bin", "Other.bin"}));
	EXPECT_TRUE(same_bytes(box.read("good/Alpha.sfc"), alpha));
	EXPECT_TRUE(same_bytes(box.read("good/Beta.bin"), beta));
	EXPECT_EQ(box.read("good/Other.bin"), "not the cut");
	fs::remove(box.path("good/Other.bin"));
	r = box.run({"--dat=x.dat", "roms/a.smc", "roms/sub", "loose.bin", "good", "dat"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "mbtrim: 3 of 3 files matched" + eol());
	EXPECT_TRUE(same_bytes(box.read("good/Other.bin"), other));
	r = box.run({"--dat=x.dat", "roms", "x.dat", "dat"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: x.dat: is no folder, which the size dat of a collection writes into" + eol());
}

// A zip archive, told by its first bytes whatever its name, is read as its
// members, each named within it and identified as a file is: a headered
// member and an overdumped one match the DAT by their cuts. A member of
// another method is told by what the archive stores; a damaged member is
// told and not matched; an archive within is a member like any other;
// --quick reads no member.
TEST(Collection, ZipMembersAreReadAsFiles)
{
	sandbox box;
	const std::string alpha = data(4 * K, 1), beta = data(8 * K, 2), gamma = data(2 * K, 3);
	box.write("a", alpha);
	box.write("b", beta);
	box.write("c", gamma);
	box.write("x.dat", dat_of({{"Alpha.sfc", alpha}, {"Beta.bin", beta}, {"Gamma.bin", gamma}}, box));
	python("import zipfile, sys\n"
	       "a, b, c = (open(f, \"rb\").read() for f in sys.argv[2:5])\n"
	       "inner = zipfile.ZipFile(sys.argv[1] + \"/inner.zip\", \"w\"); inner.writestr(\"x\", a); inner.close()\n"
	       "z = zipfile.ZipFile(sys.argv[1] + \"/set.dat.bak\", \"w\", zipfile.ZIP_DEFLATED)\n"
	       "z.writestr(\"dir/\", b\"\")\n"
	       "z.writestr(\"dir/alpha.smc\", bytes(512) + a)\n"
	       "z.writestr(\"beta.bin\", b + b)\n"
	       "z.writestr(\"gamma.bin\", c, zipfile.ZIP_LZMA)\n"
	       "z.write(sys.argv[1] + \"/inner.zip\", \"inner.zip\", zipfile.ZIP_STORED)\n"
	       "z.close()\n"
	       "z = zipfile.ZipFile(sys.argv[1] + \"/bad.zip\", \"w\"); z.writestr(\"a.bin\", a); z.close()\n"
	       "d = bytearray(open(sys.argv[1] + \"/bad.zip\", \"rb\").read()); d[100] ^= 1\n"
	       "open(sys.argv[1] + \"/bad.zip\", \"wb\").write(d)\n",
	       {box.path("").string(), box.path("a").string(), box.path("b").string(), box.path("c").string()});
	outcome r = box.run({"-i", "--dat=x.dat", "set.dat.bak", "bad.zip"});
	EXPECT_EQ(r.status, 1);
	const std::string set = "set.dat.bak/";
	for (const std::string &line : strings{set + "dir/alpha.smc: 4608 bytes", "  matches \"g\" rom \"Alpha.sfc\"",
	                         set + "beta.bin: 16384 bytes", "  matches \"g\" rom \"Beta.bin\"",
	                         set + "gamma.bin: 2048 bytes, crc32 ",
	                         " as the archive stores it; not read (compressed by method 14)",
	                         "  matches \"g\" rom \"Gamma.bin\" in x.dat: the whole file",
	                         set + "inner.zip: "})
		EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
	EXPECT_EQ(r.out.find("dir/:"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("bad.zip"), std::string::npos) << r.out;
	EXPECT_NE(r.err.find("mbtrim: bad.zip/a.bin: "), std::string::npos) << r.err;
	EXPECT_TRUE(r.err.ends_with("mbtrim: 3 of 5 files matched" + eol())) << r.err;

	r = box.run({"-i", "--quick", "--dat=x.dat", "set.dat.bak"});
	EXPECT_NE(r.out.find(set + "beta.bin: 16384 bytes, crc32 "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("not read (--quick)"), std::string::npos) << r.out;
	EXPECT_TRUE(r.err.ends_with("mbtrim: 1 of 4 files matched" + eol())) << r.err;
}

// The members of an archive are files of the collection: each that a DAT
// lists is cut into the folder, its header passed over; one of a method
// that is not read cannot be cut, and is told; nothing else is written.
TEST(Collection, SizeDatCutsTheMembersOfAnArchive)
{
	sandbox box;
	const std::string alpha = data(4 * K, 1), beta = data(8 * K, 2);
	fs::create_directory(box.path("good"));
	box.write("a", alpha);
	box.write("b", beta);
	box.write("x.dat", dat_of({{"Alpha.sfc", alpha}, {"Beta.bin", beta}}, box));
	python("import zipfile, sys\n"
	       "a, b = (open(f, \"rb\").read() for f in sys.argv[2:4])\n"
	       "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
	       "z.writestr(\"../alpha.smc\", bytes(512) + a)\n"
	       "z.writestr(\"beta.bin\", b, zipfile.ZIP_LZMA)\n"
	       "z.close()\n",
	       {box.path("set.zip").string(), box.path("a").string(), box.path("b").string()});
	outcome r = box.run({"--dat=x.dat", "set.zip", "good", "dat"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: set.zip/beta.bin: the member \"beta.bin\" is compressed by method 14, "
	                 "which is not read" + eol() + "mbtrim: 1 of 2 files matched" + eol());
	EXPECT_EQ(box.names("good"), strings{"Alpha.sfc"});
	EXPECT_TRUE(same_bytes(box.read("good/Alpha.sfc"), alpha));
	EXPECT_EQ(box.names(), (strings{"a", "b", "dat-in-0", "dat-in-1", "good", "set.zip", "x.dat"}));
}

// A member's name is only ever shown, quoted where it would act on the
// terminal, whatever it spells: a path, a drive, a control character.
TEST(Collection, MemberNamesAreOnlyShown)
{
	if (windows_build())
		GTEST_SKIP() << "quoting differs on Windows";
	sandbox box;
	python("import zipfile, sys\n"
	       "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
	       "z.writestr(\"../up.bin\", bytes(100)); z.writestr(\"C:\\\\x.bin\", bytes(10))\n"
	       "z.writestr(\"a\\x1b[31m.bin\", bytes(20))\n"
	       "z.close()\n",
	       {box.path("evil.zip").string()});
	outcome r = box.run({"-i", "evil.zip"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "evil.zip/../up.bin: 100 bytes, 4 copies of 25 bytes, blank, all 0x00; fits 1 Kbit\n"
	                 "evil.zip/C:\\x.bin: 10 bytes, 2 copies of 5 bytes, blank, all 0x00; fits 1 Kbit\n"
	                 "'evil.zip/a'$'\\033''[31m.bin': 20 bytes, 4 copies of 5 bytes, blank, all 0x00; fits 1 Kbit\n");
	EXPECT_EQ(box.names(), strings{"evil.zip"});
}

// A member is read out only where its size, as the archive declares it,
// leaves the temporary folder its room: a small archive of a large member
// fills nothing.
TEST(Spool, ZipMemberLeavesTheFileSystemItsRoom)
{
	sandbox box;
	std::string tmp = small_tmpfs(box);
	if (tmp.empty())
		GTEST_SKIP() << "needs root, to mount a small tmpfs";
	python("import zipfile, sys\n"
	       "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
	       "z.writestr(\"big.bin\", bytes(20 << 20)); z.writestr(\"small.bin\", bytes(1000))\n"
	       "z.close()\n",
	       {box.path("set.zip").string()});
	outcome r = box.run({"-i", "set.zip"}, {.env = {"TMPDIR=" + tmp}});
	bool empty = fs::is_empty(tmp);
	umount(tmp.c_str());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: set.zip/big.bin: cannot keep a copy in " + tmp + ": it would take 20971520 "
	                 "bytes and leave less than a tenth of its file system, or 1 GiB, free; set TMPDIR "
	                 "to a folder with room\n");
	EXPECT_TRUE(r.out.starts_with("set.zip/small.bin: 1000 bytes")) << r.out;
	EXPECT_TRUE(empty);
}

TEST(Collection, JobsAreACountOfOneTo1024)
{
	sandbox box;
	box.write("a.bin", data(K));
	for (std::string bad : {"--jobs=0", "--jobs=1025", "--jobs=x", "--jobs=4k", "--jobs="}) {
		SCOPED_TRACE(bad);
		outcome r = box.run({"-i", bad, "a.bin"});
		EXPECT_EQ(r.status, 2);
		EXPECT_TRUE(r.err.starts_with("mbtrim: " + bad + ": invalid count, want 1 to 1024" + eol()))
		    << r.err;
	}
	outcome r = box.run({"--jobs=2", "a.bin", "b.bin", "1"});
	EXPECT_EQ(r.status, 2);
	EXPECT_TRUE(r.err.starts_with("mbtrim: --jobs: only with --info" + eol())) << r.err;
}

}  // namespace
