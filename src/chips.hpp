#pragma once

// Chip sets: one image dealt out to several chips, by address or by byte
// lane, with its 16- or 32-bit words swapped or not, and chips woven back
// into one image.

#include "errors.hpp"
#include "records.hpp"
#include "sums.hpp"

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

namespace mbtrim {

struct layout {
	std::size_t chips = 1;  // in the set
	std::size_t lanes = 1;  // bytes of the data bus: 1, 2 or 4
	std::uint64_t chip = 0;  // bytes in each chip
	unsigned swap = 0;       // the bytes of every word of 2 or 4 reversed, or none

	// The bytes of the image that one chip of each lane holds together.
	std::uint64_t bank() const { return chip * lanes; }
	std::uint64_t image() const { return chip * chips; }
};

// Reverses the bytes of each word of word bytes (2 or 4) of the first n
// bytes of bytes; n is a multiple of the word.
void swap_words(unsigned char *bytes, std::size_t n, unsigned word);

// Deals n bytes into w lanes: byte i goes to the end of lanes[i % w].
void unweave(const unsigned char *bytes, std::size_t n, std::size_t w, unsigned char *const *lanes);

// The inverse: n bytes taken in turn from the w lanes.
void weave(const unsigned char *const *lanes, std::size_t n, std::size_t w, unsigned char *bytes);

// Writes an image, given in order, to the chips of a set as its bytes come:
// what it holds at a time is a piece's worth, however large the chips.
class dealer {
public:
	dealer(const layout &set, std::vector<int> chips) : set_(set), chips_(std::move(chips)) {}

	// Takes the next n bytes of the image, and swaps them in place if asked:
	// whole words, but at the image's end.
	// n is a whole number of words but for the image's last bytes.
	std::error_code put(unsigned char *bytes, std::size_t n);

	// The chip whose write failed.
	std::size_t at_fault() const { return fault_; }

	// Hashes each chip as it is written, one hash for each.
	void sum_into(std::vector<hash> &chips) { sums_ = &chips; }
	// Writes each chip as records, through one writer for each.
	void encode_into(record_writer_set &chips) { records_ = &chips; }
	// Once the image is taken: the end of each chip's records.
	std::error_code finish();

private:
	std::error_code deal_bank(const unsigned char *bytes, std::size_t n);
	std::error_code write(std::size_t chip, const unsigned char *bytes, std::size_t n);

	layout set_;
	std::vector<int> chips_;
	std::uint64_t done_ = 0;              // bytes of the image taken
	std::vector<unsigned char> scratch_;  // the lanes of the piece at hand
	std::size_t fault_ = 0;
	std::vector<hash> *sums_ = nullptr;
	record_writer_set *records_ = nullptr;
};

}  // namespace mbtrim
