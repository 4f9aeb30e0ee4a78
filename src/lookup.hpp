#pragma once
// What a lookup of a dump's candidates in DATs found: the values that the
// match makes and the writers word.

#include "analysis.hpp"
#include "dat.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace mbtrim {

// A candidate of a dump that a DAT lists, by size and CRC32.
struct dat_match {
	const dat *in = nullptr;
	const dat_rom *rom = nullptr;
	candidate what;
	// Size and CRC32 agree but another hash does not: which one, else none.
	const char *differs = nullptr;
};

// Why the matches of a dump make no one cut: none matched, or two cuts of it
// match different entries, first and second in found.
struct no_one_cut {
	bool cuts_differ = false;
	std::size_t first = 0, second = 0;
};

// A dump's candidates looked up: what was found, among how many cuts tried.
struct dat_lookup {
	const std::vector<dat> *dats = nullptr;
	std::vector<dat_match> found;
	std::size_t tried = 0;
	// Where the matches make one cut: the first of found to name it, in the
	// DATs' order, and those that name it otherwise, by index in found;
	// else why they make none.
	std::optional<std::size_t> taken;
	std::vector<std::size_t> also;
	no_one_cut none;
};

}  // namespace mbtrim
