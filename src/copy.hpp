#pragma once

// The copy: a prefix of the input, then padding or repeats if asked for.

#include <cstdint>
#include "errors.hpp"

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

}  // namespace mbtrim
