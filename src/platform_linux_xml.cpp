// Linux: XML through expat, which loads no external entity unless asked and
// bounds how far entities may amplify a document.

#include "platform_xml.hpp"

#include <expat.h>

#include <memory>

namespace mbtrim::platform {

namespace {

struct parser_deleter {
	void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};

void XMLCALL started(void *data, const XML_Char *name, const XML_Char **attrs)
{
	const auto &on = *static_cast<const xml_events *>(data);
	xml_attributes list;
	for (; attrs[0]; attrs += 2)
		list.emplace_back(attrs[0], attrs[1]);
	if (on.start)
		on.start(name, list);
}

void XMLCALL ended(void *data, const XML_Char *name)
{
	const auto &on = *static_cast<const xml_events *>(data);
	if (on.end)
		on.end(name);
}

}  // namespace

bool read_xml(std::string_view text, const xml_events &on, xml_error &e)
{
	std::unique_ptr<XML_ParserStruct, parser_deleter> p(XML_ParserCreate(nullptr));
	if (!p) {
		e = {0, 0, "out of memory"};
		return false;
	}
	XML_SetUserData(p.get(), const_cast<xml_events *>(&on));
	XML_SetElementHandler(p.get(), started, ended);
	XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
	// A piece at a time: XML_Parse takes an int's worth.
	constexpr std::size_t piece = 1 << 20;
	for (std::size_t at = 0;;) {
		std::size_t n = std::min(piece, text.size() - at);
		bool last = at + n == text.size();
		if (XML_Parse(p.get(), text.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
			e = {XML_GetCurrentLineNumber(p.get()), XML_GetCurrentColumnNumber(p.get()) + 1,
			     XML_ErrorString(XML_GetErrorCode(p.get()))};
			return false;
		}
		at += n;
		if (last)
			return true;
	}
}

}  // namespace mbtrim::platform
