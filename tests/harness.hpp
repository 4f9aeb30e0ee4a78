#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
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
	std::vector<std::string> names() const;  // sorted

	// in_fd, when given, becomes the command's standard input.
	pid_t start(const std::vector<std::string> &args, int in_fd = -1) const;
	outcome finish(pid_t pid) const;
	outcome run(const std::vector<std::string> &args, int in_fd = -1) const
	{
		return finish(start(args, in_fd));
	}

private:
	fs::path root_;
	fs::path dir_;
};

std::string slurp(const fs::path &p);

// Compares file contents, saying where they part rather than printing them.
testing::AssertionResult same_bytes(const std::string &got, const std::string &want);
std::string random_bytes(std::size_t n, unsigned seed = 1);

// Whether MBTRIM_WINDOWS says the command under test is the Windows build.
bool windows_build();

// The command's text line end.
const std::string &eol();
inline std::string usage_line()
{
	return "mbtrim.exe <inputrom> <outputrom> <size>" + eol();
}
inline const std::string open_error = "error while opening filestreams";
inline constexpr std::size_t megabit = 131072;
