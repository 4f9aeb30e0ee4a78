#pragma once

// The image analysis: what an image holds, read by offset in fixed memory,
// most of its bytes once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "errors.hpp"
#include "records.hpp"
#include "sums.hpp"

#include <system_error>

namespace mbtrim {

struct image {
	std::uint64_t bytes = 0;
	// The smallest bytes / 2^k (k >= 1) that the image repeats, if any.
	std::optional<std::uint64_t> mirror;
	// 0x00 or 0xFF when the first copy ends in it.
	std::optional<unsigned char> fill;
	// Just past the last byte of the first copy that is not fill.
	std::uint64_t data_end = 0;
	// The smallest chip, 2^j kilobits, that holds all the data.
	std::uint64_t fits = 0;
};

// Works out what the bytes bytes of fd from offset start hold. fd is read by
// offset only, so it must be a file.
failure analyse(int fd, std::uint64_t start, std::uint64_t bytes, image &im);

// A header that a copier or an emulator format puts before the image: a
// guess from the size and a few bytes, never certain.
struct header {
	std::uint64_t bytes = 0;  // 0 when none is found
	std::string what;         // "a 512-byte copier header"
};
failure find_header(int fd, std::uint64_t start, std::uint64_t bytes, header &h);

// What a file holds: the image over all of it, the header that find_header
// found, and the image after the header, which is the whole when there is
// none.
struct dump {
	image whole;
	header head;
	image body;
	// An N64 image, told by its first four bytes, and the --swap that gives
	// its big-endian order: 0 where it is in that order already.
	bool n64 = false;
	unsigned order = 0;
	// What --from would read the bytes as where they look like it: records,
	// with where they put bytes or why they cannot be read, or an SMD file.
	format looks = format::bin;
	std::vector<record_range> ranges;
	std::optional<record_error> unreadable;
};
failure analyse_dump(int fd, std::uint64_t start, std::uint64_t bytes, const header &head, dump &d);

// A byte string that the image may really be, for its checksums: bytes of
// the file from offset from on, then fill_count bytes of fill.
struct candidate {
	const char *what;
	std::uint64_t from = 0, bytes = 0, fill_count = 0;
	std::optional<unsigned char> fill = std::nullopt;  // a chip's, even where none was needed
	unsigned order = 0;  // the --swap that makes it, for an N64 image put in order
};

// A candidate and its sums.
struct summed {
	candidate what;
	sums s;
};

// The file, the image after a header, its first copy, its data and the
// chip it fits, in that order, each once.
std::vector<candidate> candidates(const dump &d);

}  // namespace mbtrim
