#pragma once
// What a run is asked to do: one kind of request for each action, each
// holding only what that action takes. The command line fills them; the
// plan and the commands read them.

#include "formats.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mbtrim {

enum class command { cut, split, join };   // what an image is cut for
enum class measure { given, automatic, data, matched };  // numbers, auto, data or dat
enum class fill { none, pad, mirror };

// What --skip passes over: so many bytes, or a copier header found there.
struct offset {
	std::uint64_t bytes = 0;
	bool header = false;
};

// How an image is cut: the whole cut, or each chip of a set.
struct cut_options {
	command of = command::cut;
	std::uint64_t size = 0;  // bytes, when given; of each chip of a set
	measure sized = measure::given;
	fill fill_with = fill::none;  // what fills the cut where the input ends first
	unsigned char pad = 0xff;
	bool lossless = false;  // refuse a cut that would drop data
	bool truncate = false;  // a set may drop data past its chips
	bool fit_names = false; // a DAT's name unfit for a file made fit
	offset skip;
	std::size_t lanes = 1;  // bytes of a set's data bus
	unsigned swap = 0;      // bytes of each word reversed: 2 or 4, or 0 for none
	bool sums = false;      // print the checksums of each output
	format from = format::bin;    // what each input is read as
	bool guess_from = true;       // without --from: tell where an input looks like another
	format to = format::bin;      // what each output is written as
	std::uint64_t record = 0;     // data bytes a record, 0 for the format's own
	std::uint64_t base = 0;       // the address of each output's first byte
};

struct cut_request {
	const char *input = nullptr;
	const char *output = nullptr;
	cut_options how;
	std::vector<const char *> dats;  // with the size dat, to find the cut in
	// With the size dat, every input where there are several, each cut into
	// the folder output; empty for one.
	std::vector<const char *> collection = {};
};

struct split_request {
	const char *input = nullptr;
	std::vector<const char *> outputs;  // the chips, bank after bank
	cut_options how;
	std::vector<const char *> dats;  // with the size dat, to find the image in
};

struct join_request {
	std::vector<const char *> inputs;  // the chips, bank after bank
	const char *output = nullptr;
	cut_options how;
};

struct info_request {
	std::vector<const char *> files;
	offset skip;
	bool json = false;
	bool sums = false;  // the checksums of every size each file could be
	std::vector<const char *> dats;  // to look them up in
	format from = format::bin;       // and each FILE read as, from base
	bool guess_from = true;          // without --from: tell what each looks like
	std::uint64_t base = 0;
	unsigned char pad = 0xff;        // what fills the gaps between records
	std::size_t jobs = 0;            // files read at a time; 0 for as many as the processors
	bool quick = false;              // zip members taken by what the archive stores, unread
};

struct usage_request {
	std::optional<std::string> bad;  // the argument at fault, if one is
	std::string why;                 // and what is wrong
	// Every operand that the user may have meant as the output, where one is
	// missing or out of place.
	std::vector<const char *> maybe_outputs;
	bool info_asked = false;  // standard output was to hold --info's data
};

struct help_request {};
struct version_request {};

using request = std::variant<cut_request, split_request, join_request, info_request,
                             usage_request, help_request, version_request>;

}  // namespace mbtrim
