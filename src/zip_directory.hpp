#pragma once
// The entries of a zip archive's directory, for zip.cpp, which finds it.

#include "zip.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mbtrim {

// Where the directory lies, and how many entries it says it holds: each
// takes at least an entry's fixed bytes of it.
struct zip_directory_place {
	std::uint64_t at = 0, bytes = 0, entries = 0;
};

// The members of the directory at place, checked against their local
// headers and one another.
zip_error read_zip_entries(int fd, const zip_directory_place &place, std::vector<zip_member> &members);

// A member's name as UTF-8: as it is where flagged so (false where it is
// not UTF-8), else read as CP437.
bool zip_name(std::string_view raw, bool utf8, std::string &name);

}  // namespace mbtrim
