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

// Where a document's bytes come from, a piece at a time: up to len of them
// into buf, 0 at the end, or -1 where no more can be had, with why.
using xml_feed = std::function<long long(char *buf, std::size_t len, std::string &why)>;

// Reads the UTF-8 (or declared) document from in as it comes, a piece at a
// time, holding no more of it than a piece; false, with e, where it is not
// well-formed, ends before its root element does, nests more than
// xml_deepest elements deep, or where in fails, placed nowhere.
bool read_xml(const xml_feed &in, const xml_events &on, xml_error &e);

}  // namespace mbtrim::platform
