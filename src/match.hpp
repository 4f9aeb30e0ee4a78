#pragma once
// Matching a dump against DATs: every candidate of the analysis looked up by
// size and CRC32, and confirmed by every other hash the entry has.

#include "analysis.hpp"
#include "cli.hpp"
#include "dat.hpp"
#include "errors.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

struct input;

struct dat_match {
	const dat *in = nullptr;
	const dat_rom *rom = nullptr;
	candidate what;
	// Size and CRC32 agree but another hash does not: which one, else none.
	const char *differs = nullptr;
};

// Reads what the bytes bytes of fd from start hold: its header, its image,
// and with with_sums the sums of each candidate whose bytes no earlier one
// has, whose hashes run while the analysis reads.
failure read_dump(int fd, std::uint64_t start, std::uint64_t bytes, bool with_sums, dump &d,
                  std::optional<std::vector<summed>> &sums);

// Reads each DAT file whole and as a DAT; false with the file and what went
// wrong, at the first that cannot be.
bool load_dats(const std::vector<const char *> &files, std::vector<dat> &dats, std::string &file,
               dat_error &e);

// Looks each summed candidate, whose bytes are the file fd's from start on,
// up in each DAT. The hashes only an entry has (MD5, SHA-256) are taken
// then, reading the candidate again.
failure match_candidates(int fd, std::uint64_t start, const std::vector<summed> &candidates,
                         const std::vector<dat> &dats, std::vector<dat_match> &found);

// A file's candidates looked up: what was found, among how many cuts tried.
struct dat_lookup {
	const std::vector<dat> *dats = nullptr;
	std::vector<dat_match> found;
	std::size_t tried = 0;
	// Where the matches make one cut: the first of found to name it, in the
	// DATs' order, and those that name it otherwise, by index in found.
	std::optional<std::size_t> taken;
	std::vector<std::size_t> also;
};

// Settles l's taken and also; the reason where its matches make no one cut,
// and then neither.
std::string settle_one_cut(dat_lookup &l);

// As load_dats, telling on standard error what fails and what a DAT left out.
bool load_dats_telling(const std::vector<const char *> &files, std::vector<dat> &dats);

// The one cut of an input that the DATs list, and its name there.
struct dat_cut {
	std::string rom;
	std::string also;   // the note naming the cut's other names, if any
	stretch bytes;      // of the input, by offset
	unsigned swap = 0;  // its words reversed as written: 2 or 4, or 0
};

// The size dat: passes over how's offset, reads the input, and settles how
// on the one cut the DATs list: its offset from there, its size, and its
// fill made with --pad. A reason where none or several cuts match.
std::string settle_on_dat_cut(const std::vector<dat> &dats, input &in, cut_options &how,
                              dat_cut &cut);

// Whether any of found is a match, not a near miss.
bool matched(const std::vector<dat_match> &found);

}  // namespace mbtrim
