#pragma once

// The image analysis: what an image holds, read by offset in fixed memory,
// most of its bytes once.

#include <cstdint>
#include <optional>
#include <string>
#include "errors.hpp"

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

// A size for people: "4 Mbit", "3.5 Mbit", "768 Kbit", "7812 Kbit + 64
// bytes" or "100 bytes".
std::string size_in_words(std::uint64_t bytes);

// "1 byte", "100 bytes".
std::string count_of_bytes(std::uint64_t bytes);

// "1000000 bytes (7812 Kbit + 64 bytes)", or "100 bytes" where the words
// would say no more.
std::string bytes_in_words(std::uint64_t bytes);

// The report of one image, a line for people or a JSON object.
std::string describe_image(const std::string &name, const image &im);
std::string image_json(const std::string &name, const image &im);

}  // namespace mbtrim
