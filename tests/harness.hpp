#pragma once

#include <sys/types.h>

#include "dealt.hpp"
#include "units.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// What a finished run of the command left: its exit status (or 128 + the signal
// that killed it) and the bytes it wrote to standard output and standard error.
struct outcome {
	int status;
	std::string out;
	std::string err;
};

// How the command is started. By default it meets signals as a user's shell
// would leave them, and its standard output and error are captured.
struct launch {
	int in = -1;   // becomes its standard input
	int out = -1;  // becomes its standard output, in place of the capture
	int err = -1;  // becomes its standard error, in place of the capture
	std::vector<int> closed = {}; // descriptors it starts without
	std::vector<std::string> env = {};// NAME=value added to its environment
	std::vector<int> ignored = {};// signals it starts with ignored
	std::vector<int> blocked = {};// signals it starts with blocked
	long long file_size_limit = -1;  // bytes, as ulimit -f sets it
	uid_t uid = static_cast<uid_t>(-1);  // whom it runs as, when the tests run as root
	gid_t gid = static_cast<gid_t>(-1);
	std::vector<gid_t> groups = {};
	bool preload_faults = false;  // loads the fault injector, set up by env
};

// A fresh folder to run the command in, removed with everything in it afterwards.
// The command runs with this folder as its working directory.
class sandbox {
public:
	sandbox();
	~sandbox();
	sandbox(const sandbox &) = delete;
	sandbox &operator=(const sandbox &) = delete;

	fs::path path(const std::string &name) const { return dir_ / name; }
	void write(const std::string &name, const std::string &bytes) const;
	std::string read(const std::string &name) const;
	std::vector<std::string> names(const std::string &folder = "") const;  // sorted

	pid_t start(const std::vector<std::string> &args, const launch &how = {}) const;
	outcome finish(pid_t pid) const;
	outcome run(const std::vector<std::string> &args, const launch &how = {}) const
	{
		return finish(start(args, how));
	}

private:
	fs::path root_;
	fs::path dir_;
};

std::string slurp(const fs::path &p);

// Waits, boundedly, until the sandbox holds more than usual entries: a file
// that the command made has joined them.
bool wait_for_temporary(const sandbox &box, std::size_t usual);

// The read end of a pipe that already holds all the bytes, its write end closed.
int filled_pipe(const std::string &bytes);

// Feeds bytes through a pipe in small pieces, so that reads come back short,
// until they are all written or the reader is gone; then closes it.
void feed(int fd, const std::string &bytes);

// Runs the command with a pipe as its standard input, fed bytes as it reads.
outcome run_fed(const sandbox &box, const std::vector<std::string> &args, const std::string &bytes,
                launch how = {});

// A command's standard output, or "" if it failed.
std::string command_output(const std::string &cmd);
// Runs Python with the script (no single quotes in it) and args after it, and
// gives what it printed.
std::string python(const std::string &script, const std::vector<std::string> &args);

// n random bytes whose last is data (0x42), so that the data runs to the end.
std::string data(std::size_t n, unsigned seed = 3);
// s, n times over.
std::string times(const std::string &s, int n);

// Waits, boundedly, until the reader of a pipe has taken all it holds.
bool drained(int fd);

// A cut from the FIFO "feed" in the sandbox, held open mid-copy: the test has
// written a few bytes and waited until the command has read them, so that its
// output is open. finish lets it run to its end.
class held_cut {
public:
	held_cut(const sandbox &box, const std::string &output, const launch &how = {})
		: held_cut(box, std::vector<std::string>{"feed", output, "04"}, how)
	{
	}
	// Any run that reads "feed" among its arguments.
	held_cut(const sandbox &box, const std::vector<std::string> &args, const launch &how = {});
	held_cut(const held_cut &) = delete;
	held_cut &operator=(const held_cut &) = delete;

	bool started() const { return started_; }
	pid_t pid() const { return pid_; }
	outcome finish();

private:
	const sandbox &box_;
	pid_t pid_;
	int fd_;
	bool started_;
};

// Where a case's input comes from: the file game.rom in the sandbox, that
// file as standard input, or a pipe that holds all of it.
enum class source { file, redirected, pipe };
inline constexpr source every_source[] = {source::file, source::redirected, source::pipe};
const char *name_of(source from);

// Writes bytes to game.rom and runs the command with args, in which "IN"
// stands for the input as from names it.
outcome run_from(const sandbox &box, source from, const std::string &bytes,
                 std::vector<std::string> args, launch how = {});

// A run that went well: exit 0, and not a word on standard output or error.
void expect_success(const outcome &r);

// The first size bytes of rom repeated from its start, as --mirror makes them.
std::string mirrored(const std::string &rom, std::size_t size);

// Compares file contents, saying where they part rather than printing them.
testing::AssertionResult same_bytes(const std::string &got, const std::string &want);
std::string random_bytes(std::size_t n, unsigned seed = 1);

// How a table row's bytes are made. The test body calls it, so that
// registering the tests, which every test process does, makes none.
using recipe = std::function<std::string()>;

// A table row's name, from what PrintTo says of it: each run of characters
// other than ASCII letters and digits becomes one underscore. gtest refuses
// two rows of a table under one name.
std::string row_label(const std::string &words);
// The same for a row named by an operand, each of its characters kept or
// spelled out, so that "4 " and " 4" do not meet under one name.
std::string spelled_label(const std::string &text);
// row_label as INSTANTIATE_TEST_SUITE_P's name generator.
struct row_name {
	template <class T>
	std::string operator()(const testing::TestParamInfo<T> &info) const
	{
		return row_label(testing::PrintToString(info.param));
	}
};

// A file in memory holding bytes, read from its start, for in-process tests.
int memory_file(const std::string &bytes);
// A count of bytes as a size operand: 0x and hex digits.
std::string hex_size(std::size_t bytes);

// A launch with the fault injector loaded and the faults given, a
// comma-separated list as tests/faults.c reads it. With named, the file
// system is also made to refuse unnamed files, so that the cut is written
// under a temporary name.
launch with_faults(std::string faults, bool named = false, launch how = {});

// Whether another user could start the command: a build in a private folder
// is out of that user's reach.
bool command_runs_as(uid_t uid, gid_t gid);

// Whether MBTRIM_WINDOWS says the command under test is the Windows build.
bool windows_build();

// The sandbox's folder tmp with a 16 MiB tmpfs mounted on it, for runs that
// must meet a file system near full; empty where none can be (not root, or
// the Windows build). The test unmounts it.
std::string small_tmpfs(const sandbox &box);

// The command's text line end.
const std::string &eol();
inline std::string usage_line()
{
	return "mbtrim.exe <inputrom> <outputrom> <size>" + eol();
}
inline const std::string open_error = "error while opening filestreams";
using mbtrim::megabit;
