#pragma once
// A collection as --info takes it: each operand a file, or a folder walked
// in the byte order of its names, its folders in turn where they stand
// among them. Links to files are read; a link to a folder is not walked, so
// that no walk goes round; FIFOs, devices and sockets are passed over.

#include "platform_files.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mbtrim {

// One entry of a collection: a file to read, named by the folder it is in,
// or by the operand; or one passed over, or a folder that could not be read.
struct collected {
	std::string shown{};  // as messages name it: the operand, then the names below it
	std::shared_ptr<const platform::folder> dir{};  // none for an operand
	std::string name{};                             // in dir, or the operand
	std::optional<platform::entry_kind> passed{};   // not read, and why
	std::error_code unreadable{};                   // a folder that could not be listed
	bool too_deep = false;                        // a folder nested past folders_deepest
};

// A name below a folder as messages show it: after the system's separator.
std::string below(const std::string &folder, const std::string &name);

// No collection nests folders deeper than this; each level holds one open.
constexpr std::size_t folders_deepest = 128;

class collection_walk {
public:
	explicit collection_walk(const char *operand);
	// The next entry in order; false once there is none.
	bool next(collected &c);

private:
	struct level {
		std::shared_ptr<const platform::folder> dir{};
		std::string shown{};
		std::vector<platform::folder_entry> entries{};
		std::size_t at = 0;
	};
	bool enter(const std::shared_ptr<const platform::folder> &dir, const std::string &shown,
	           collected &c);

	std::vector<level> levels_;
	std::optional<collected> first_;  // what the operand itself gives first
};

}  // namespace mbtrim
