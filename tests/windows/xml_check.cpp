// The XML reader fed as a stream may feed it: a document in pieces of any
// length, so that a reference or a character falls across two reads, reads
// as it does whole; and a feed that fails part way, or after the root's end,
// is the document's error, in the feed's words, placed nowhere. Run under
// Wine; exits 1 on the first mismatch.

#include "platform_xml.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace mbtrim::platform;

struct outcome {
	bool read = false;
	std::string seen;  // each start tag and its attributes, a line each
	xml_error e;
};

// The text fed piece bytes at a time, failing once fail_at bytes are fed.
outcome read_in_pieces(const std::string &text, std::size_t piece, std::size_t fail_at = SIZE_MAX)
{
	std::size_t at = 0;
	xml_feed feed = [&](char *buf, std::size_t len, std::string &why) -> long long {
		if (at >= fail_at) {
			why = "cannot read: the feed's own words";
			return -1;
		}
		std::size_t n = std::min({len, piece, text.size() - at});
		std::memcpy(buf, text.data() + at, n);
		at += n;
		return static_cast<long long>(n);
	};
	outcome o;
	xml_events on;
	on.start = [&o](std::string_view name, const xml_attributes &attributes) {
		o.seen.append(name);
		for (const auto &[k, v] : attributes)
			o.seen.append(" ").append(k).append("=").append(v);
		o.seen += "\n";
	};
	o.read = read_xml(feed, on, o.e);
	return o;
}

}  // namespace

int main()
{
	std::string games;
	for (int i = 0; i < 400; ++i)
		games += "<game name=\"ポ&#x1F600;&#x9;&#65;" + std::to_string(i) + "\"><rom name=\"a\"/></game>\n";
	const std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n" + games + "</datafile>\n";
	int wrong = 0;
	outcome whole = read_in_pieces(text, SIZE_MAX);
	if (!whole.read || whole.seen.find("game name=ポ\xf0\x9f\x98\x80\tA7\n") == std::string::npos) {
		std::printf("whole: %s\n", whole.e.reason.c_str());
		++wrong;
	}
	for (std::size_t piece : {1, 2, 3, 7, 4093}) {
		outcome o = read_in_pieces(text, piece);
		if (!o.read || o.seen != whole.seen) {
			std::printf("in pieces of %zu: %s, at %llu:%llu\n", piece, o.e.reason.c_str(),
			            static_cast<unsigned long long>(o.e.line), static_cast<unsigned long long>(o.e.column));
			++wrong;
		}
	}
	for (std::size_t fail_at : {text.size() / 2, text.size()}) {
		outcome o = read_in_pieces(text, 4093, fail_at);
		if (o.read || o.e.reason != "cannot read: the feed's own words" || o.e.line != 0 || o.e.column != 0) {
			std::printf("failing at %zu: %s, at %llu:%llu\n", fail_at, o.e.reason.c_str(),
			            static_cast<unsigned long long>(o.e.line), static_cast<unsigned long long>(o.e.column));
			++wrong;
		}
	}
	std::printf("%d wrong\n", wrong);
	return wrong == 0 ? 0 : 1;
}
