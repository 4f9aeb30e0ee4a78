// File names as users have them: Japanese, accented, and the devices Windows
// reserves.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

TEST(Names, JapaneseAndAccentedNamesForInputFolderAndOutput)
{
	struct named {
		std::string input, folder, output;
	};
	for (const named &c : {named{"ポケモン.rom", "ゼルダの伝説", "カット.rom"},
	                       named{"Zelda (J) [!].rom", "Pokémon", "out é.rom"}}) {
		SCOPED_TRACE(c.output);
		sandbox box;
		std::string rom = random_bytes(2 * megabit);
		box.write(c.input, rom);
		fs::create_directory(box.path(c.folder));
		std::string out = c.folder + "/" + c.output;
		for (std::string size : {"02", "01"}) {  // a new output, then a replaced one
			outcome r = box.run({c.input, out, size});
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(r.err, "");
			// The size is in megabits, so "02" must keep the whole 2 megabit input and "01" its
			// first half. The second run also shows that no tail of the longer first output
			// survives.
			EXPECT_TRUE(same_bytes(box.read(out), rom.substr(0, std::stoul(size) * megabit)));
			EXPECT_EQ(strings{fs::directory_iterator(box.path(c.folder))->path().filename().string()},
			          strings{c.output});
		}
	}
}

TEST(Names, DiagnosticNamesTheFileAsTyped)
{
	sandbox box;
	// Nothing was written to the sandbox, so the input cannot be found, and its name must come
	// back in the message byte for byte.
	outcome r = box.run({"ゼルダの伝説 é.rom", "カット.rom", "01"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: ゼルダの伝説 é.rom: No such file or directory" + eol());
	// A run that fails on its input must not leave an output behind.
	EXPECT_EQ(box.names(), strings{});
}

TEST(Names, WindowsDevicesAreWrittenInPlace)
{
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build's reserved names";
	for (std::string device : {"NUL", "nul", "Nul.rom", "nul.txt", "\\\\.\\NUL"}) {
		SCOPED_TRACE(testing::Message() << "device: " << testing::PrintToString(device));
		for (std::string size : {"01", "00"}) {
			sandbox box;
			box.write("game.rom", random_bytes(megabit));
			outcome r = box.run({"game.rom", device, size});
			EXPECT_EQ(r.status, 0) << device << ": " << r.err;
			EXPECT_EQ(r.err, "");
			// Writing to a device adds no directory entry, so a second name here would mean that
			// an ordinary file was created, either under the device's name or as a leftover.
			EXPECT_EQ(box.names(), strings{"game.rom"}) << device;
		}
	}
}

}  // namespace
