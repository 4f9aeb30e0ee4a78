#pragma once

// The command line: options and operands to a request, and the texts that
// tell how to write one.

#include "units.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mbtrim {

// What the command line asks for.
struct request {
	enum class action { cut, split, join, info, help, version, usage };
	enum class fill { none, pad, mirror };
	enum class measure { given, fits, data };  // a size in numbers, auto or data

	action what = action::cut;
	std::optional<std::string> bad;  // with usage: the argument at fault, if one is
	std::string why;                 // and what is wrong
	const char *input = nullptr;
	const char *output = nullptr;
	// With usage: every operand that the user may have meant as the output,
	// where one is missing or out of place.
	std::vector<const char *> maybe_outputs;
	std::uint64_t size = 0;        // bytes, when given; of each chip of a set
	measure sized = measure::given;
	fill shorter = fill::none;     // what to do when the input ends before size
	unsigned char pad = 0xff;
	bool lossless = false;         // refuse a cut that would drop data
	bool truncate = false;         // a set may drop data past its chips
	std::uint64_t skip = 0;        // bytes of the input to pass over first
	bool skip_header = false;      // and a header found there
	std::size_t lanes = 1;         // bytes of a set's data bus
	bool swap = false;             // swap the bytes of each 16-bit word
	std::vector<const char *> files;  // with info, the FILEs; a split's OUTPUTs; a join's INPUTs
	bool json = false;
	bool sums = false;  // print the checksums of each file, or of each output
	bool info = false;  // with usage: whether --info was asked for
};

request parse_args(int argc, char **argv);


}  // namespace mbtrim
