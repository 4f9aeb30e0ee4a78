#pragma once
// XML read as a stream of elements, by the system's parser: no DTD and no
// external entity is ever loaded, and entity expansion and the depth of
// elements are bounded, as a file from the internet needs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mbtrim::platform {

using xml_attributes = std::vector<std::pair<std::string_view, std::string_view>>;

struct xml_events {
	// A start tag, with its attributes as they stand after entities.
	std::function<void(std::string_view name, const xml_attributes &attributes)> start;
	std::function<void(std::string_view name)> end;
};

// Where a document stops being well-formed, and why.
struct xml_error {
	std::uint64_t line = 0, column = 0;
	std::string reason;
};

// No DAT nests more than a few elements deep.
constexpr std::size_t xml_deepest = 64;

// Reads the UTF-8 (or declared) document text; false, with e, where it is not
// well-formed, ends before its root element does, or nests more than
// xml_deepest elements deep.
bool read_xml(std::string_view text, const xml_events &on, xml_error &e);

}  // namespace mbtrim::platform
