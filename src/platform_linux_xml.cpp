// Linux: XML through expat, which loads no external entity unless asked and
// bounds how far entities may amplify a document.

#include "platform_xml.hpp"

#include <expat.h>

#include <memory>
#include <string>

namespace mbtrim::platform {

namespace {

struct parser_deleter {
	void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};

// What the handlers share: the events, one list of attributes reused, and
// how deep the elements go, bounded.
struct reading {
	XML_Parser p;
	const xml_events &on;
	xml_attributes attributes;
	std::size_t depth = 0;
	xml_error too_deep;
};

void XMLCALL started(void *data, const XML_Char *name, const XML_Char **attrs)
{
	auto &r = *static_cast<reading *>(data);
	if (++r.depth > xml_deepest) {
		r.too_deep = {XML_GetCurrentLineNumber(r.p), XML_GetCurrentColumnNumber(r.p) + 1,
		              "elements nested more than " + std::to_string(xml_deepest) + " deep"};
		XML_StopParser(r.p, XML_FALSE);
		return;
	}
	r.attributes.clear();
	for (; attrs[0]; attrs += 2)
		r.attributes.emplace_back(attrs[0], attrs[1]);
	if (r.on.start)
		r.on.start(name, r.attributes);
}

void XMLCALL ended(void *data, const XML_Char *name)
{
	auto &r = *static_cast<reading *>(data);
	--r.depth;
	if (r.on.end)
		r.on.end(name);
}

// The parser's words for where it stopped: the depth's own, or expat's.
xml_error stopped(XML_Parser p, const reading &r)
{
	if (!r.too_deep.reason.empty())
		return r.too_deep;
	return {XML_GetCurrentLineNumber(p), XML_GetCurrentColumnNumber(p) + 1,
	        XML_ErrorString(XML_GetErrorCode(p))};
}

}  // namespace

bool read_xml(const xml_feed &in, const xml_events &on, xml_error &e)
{
	std::unique_ptr<XML_ParserStruct, parser_deleter> p(XML_ParserCreate(nullptr));
	if (!p) {
		e = {0, 0, "out of memory"};
		return false;
	}
	reading r{p.get(), on, {}, 0, {}};
	XML_SetUserData(p.get(), &r);
	XML_SetElementHandler(p.get(), started, ended);
	XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
	// Read into the parser's own buffer, a piece at a time.
	constexpr int piece = 64 << 10;
	for (;;) {
		void *buf = XML_GetBuffer(p.get(), piece);
		if (!buf) {
			e = {0, 0, "out of memory"};
			return false;
		}
		long long n = in(static_cast<char *>(buf), piece, e.reason);
		if (n < 0) {
			e.line = e.column = 0;
			return false;
		}
		if (XML_ParseBuffer(p.get(), static_cast<int>(n), n == 0) != XML_STATUS_OK) {
			e = stopped(p.get(), r);
			return false;
		}
		if (n == 0)
			return true;
	}
}

}  // namespace mbtrim::platform
