#pragma once

// The copy: a prefix of the input, then padding or repeats if asked for.

#include "errors.hpp"

#include <cstdint>
#include <optional>
#include <system_error>

namespace mbtrim {

enum class fault { none, read, write };  // which side a failure belongs to

struct copy_result {
	fault where = fault::none;
	failure error;
	std::uint64_t copied = 0;
};

// Copies the first size bytes of in, or all of it if shorter, to out.
copy_result copy_prefix(int in, int out, std::uint64_t size);

// Reads count bytes of in, or all of it if shorter, and keeps none of them.
copy_result discard(int in, std::uint64_t count);

// Writes count bytes of value to out.
copy_result write_fill(int out, std::uint64_t count, unsigned char value);

// Writes count more bytes to out by repeating the copied bytes that the
// prefix just took from in. A file input is read again; a pipe cannot be, so
// its copy is read back from out, when out_readable says it can be.
copy_result mirror(int in, int out, bool out_readable, std::uint64_t copied,
                   std::uint64_t count);

// The bytes a cut of size bytes of in would hold, read into memory a piece at
// a time: in from where it stands, then the pad byte or repeats of what in
// gave, if asked for. Repeats read in again by offset, so in must be a file.
class cut_reader {
public:
	cut_reader(int in, std::uint64_t size, std::optional<unsigned char> pad, bool mirror);

	// Fills buf with the next len bytes of the cut, or with what is left of
	// it: copied then falls short of len only at its end.
	copy_result read(unsigned char *buf, std::size_t len);

private:
	copy_result repeat(unsigned char *buf, std::size_t len);

	int in_;
	std::uint64_t size_, given_ = 0;
	std::optional<unsigned char> pad_;
	bool mirror_;
	long long start_;            // where in stood at first
	bool ended_ = false;         // whether in has given all it holds
	std::uint64_t period_ = 0;   // what in gave, once it ended
};

}  // namespace mbtrim
