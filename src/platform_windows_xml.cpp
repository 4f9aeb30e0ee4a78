// Windows: XML through the system's XmlLite, which resolves no external
// entity without a resolver and bounds entity expansion. It is loaded from
// the system when a DAT is first read, as MinGW has no import library for it.

#include "errors.hpp"
#include "platform_windows.hpp"
#include "platform_xml.hpp"

#include <initguid.h>
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

namespace mbtrim::platform {

namespace {

template <class T>
struct released {
	T *p = nullptr;
	~released()
	{
		if (p)
			p->Release();
	}
};

using create_reader = HRESULT(WINAPI *)(REFIID, void **, IMalloc *);

create_reader reader_maker()
{
	static const create_reader make = [] {
		HMODULE lib = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
		return lib ? reinterpret_cast<create_reader>(
		                 reinterpret_cast<void *>(GetProcAddress(lib, "CreateXmlReader")))
		           : nullptr;
	}();
	return make;
}

// Some XmlLite readers (Wine's) make a character reference to a tab or a
// line end in an attribute a space, as they rightly do the characters
// themselves, where XML keeps the character referred to; and they keep
// only the low 16 bits of one past U+FFFF. Before the reader, the first
// are made references to private characters of their own, given back
// after it, and the others, in a UTF-8 document, the characters
// themselves; so that a name holds what the DAT spells. A private
// character of those in the DAT itself comes back as a control character
// too: a name holding it is refused, never let through.
constexpr char32_t stand_in_base = 0xE000;

std::string utf8_of(char32_t c)
{
	return {static_cast<char>(0xf0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3f)),
	        static_cast<char>(0x80 | (c >> 6 & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
}

// What stands for the reference of value in a UTF-8 document or another;
// empty where the reference stays as it is.
std::string read_here_as(char32_t value, bool utf8)
{
	char ref[16] = "";
	if (value == '\t' || value == '\n' || value == '\r')
		std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(stand_in_base + value));
	else if (utf8 && value > 0xffff)
		return utf8_of(value);
	return ref;
}

bool xml_char(std::uint64_t c)
{
	return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
	       (c >= 0x10000 && c <= 0x10ffff);
}

// The number of the character reference "&#" at at, and its end past the
// ';'; false where it does not read as one, which the reader refuses
// itself. A number past 64 bits is one past any character.
bool reference_at(std::string_view text, std::size_t at, std::uint64_t &value, std::size_t &end)
{
	std::size_t from = at + 2;
	bool hex = from < text.size() && text[from] == 'x';
	from += hex;
	std::size_t to = std::min(text.size(), text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", from));
	if (to == from || to == text.size() || text[to] != ';')
		return false;
	auto [stop, ec] = std::from_chars(text.data() + from, text.data() + to, value, hex ? 16 : 10);
	if (ec == std::errc::result_out_of_range)
		value = UINT64_MAX;
	end = to + 1;
	return true;
}

// The text with the references that the reader would change made what it
// reads rightly; empty where it has none. Where one names a character that
// XML does not have, which some readers (Wine's) take, invalid is its place
// (in a comment too, where it is no reference: a DAT that holds one there is
// refused, never one read otherwise than it says).
std::string as_read_here(std::string_view text, bool utf8, std::size_t &invalid)
{
	std::string out;
	std::size_t done = 0, end = 0;
	std::uint64_t value = 0;
	invalid = std::string_view::npos;
	for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
		if (!reference_at(text, at, value, end))
			continue;
		if (!xml_char(value)) {
			invalid = at;
			return {};
		}
		std::string instead = read_here_as(static_cast<char32_t>(value), utf8);
		if (instead.empty())
			continue;
		out.append(text.substr(done, at - done)).append(instead);
		done = end;
	}
	if (done == 0)
		return {};
	return out.append(text.substr(done));
}

// Where a UTF-8 document's bytes stop being characters that XML has, or
// npos: some readers (Wine's) take a control character, or read a byte that
// is no part of a character as U+FFFD, where XML refuses the document.
std::size_t not_xml_at(std::string_view text)
{
	for (std::size_t at = 0; at < text.size();) {
		auto b = static_cast<unsigned char>(text[at]);
		std::size_t n = b < 0x80 ? 1 : utf8_length(text.substr(at));
		if (n == 0 || (b < 0x20 && !xml_char(b)) ||
		    (b == 0xef && (text.substr(at, 3) == "\xef\xbf\xbe" || text.substr(at, 3) == "\xef\xbf\xbf")))
			return at;
		at += n;
	}
	return std::string_view::npos;
}

// An attribute's value with its stand-ins, in UTF-8, given back.
std::string given_back(std::string value)
{
	for (char c : {'\t', '\n', '\r'}) {
		const char stand_in[] = {'\xee', '\x80', static_cast<char>(0x80 + c), '\0'};
		for (std::size_t at = 0; (at = value.find(stand_in, at)) != std::string::npos;)
			value.replace(at, 3, 1, c);
	}
	return value;
}

std::string text_of(IXmlReader *r, bool name)
{
	const wchar_t *s = nullptr;
	UINT n = 0;
	HRESULT hr = name ? r->GetLocalName(&s, &n) : r->GetValue(&s, &n);
	return FAILED(hr) || !s ? std::string() : narrow(std::wstring(s, n));
}

// An element's start, and its end at once where it is empty.
HRESULT element(IXmlReader *r, const xml_events &on)
{
	std::string name = text_of(r, true);
	bool empty = r->IsEmptyElement();
	std::vector<std::pair<std::string, std::string>> kept;
	for (HRESULT hr = r->MoveToFirstAttribute(); hr == S_OK; hr = r->MoveToNextAttribute())
		kept.emplace_back(text_of(r, true), given_back(text_of(r, false)));
	r->MoveToElement();
	xml_attributes attrs;
	for (const auto &[k, v] : kept)
		attrs.emplace_back(k, v);
	if (on.start)
		on.start(name, attrs);
	if (empty && on.end)
		on.end(name);
	return S_OK;
}

// The encoding the XML declaration names, if it names one.
std::string_view declared_encoding(std::string_view text)
{
	if (text.starts_with("\xef\xbb\xbf"))
		text.remove_prefix(3);
	if (!text.starts_with("<?xml"))
		return {};
	std::string_view decl = text.substr(0, text.find("?>"));
	std::size_t open = decl.find_first_of("\"'", std::min(decl.size(), decl.find("encoding")));
	std::size_t close = open == std::string_view::npos ? open : decl.find(decl[open], open + 1);
	return close == std::string_view::npos ? std::string_view() : decl.substr(open + 1, close - open - 1);
}

bool is_named(std::string_view encoding, std::string_view name)
{
	return std::equal(encoding.begin(), encoding.end(), name.begin(), name.end(), [](char a, char b) {
		return std::toupper(static_cast<unsigned char>(a)) == b;
	});
}

bool has_dtd_subset(std::string_view text)
{
	std::size_t at = std::min(text.size(), text.find("<!DOCTYPE"));
	std::size_t end = text.find_first_of("[>", at);
	return end != std::string_view::npos && text[end] == '[';
}

// Why the reader stopped: in words where its code means a part of the
// document that it does not read.
std::string why_stopped(std::string_view text, HRESULT hr)
{
	auto code = static_cast<unsigned long>(hr);
	bool not_read = hr == E_NOTIMPL || code == MX_E_ENCODING || code == MX_E_ENCODINGSWITCH ||
	                code == MX_E_ENCODINGSIGNATURE || code == WC_E_ENCNAME || code == XML_E_INVALIDENCODING;
	std::string_view encoding = declared_encoding(text);
	if (not_read && !encoding.empty() && !is_named(encoding, "UTF-8") && !is_named(encoding, "UTF-16"))
		return "the system's XML reader cannot read its encoding, \"" + std::string(encoding) + "\"";
	if (hr == E_NOTIMPL && has_dtd_subset(text))
		return "the system's XML reader cannot read its DTD subset";
	char words[48];
	std::snprintf(words, sizeof words, "not well-formed (XmlLite error 0x%08lX)", code);
	return words;
}

// The line and column of a place in the text, for an error there.
xml_error at_place(std::string_view text, std::size_t at, std::string reason)
{
	std::string_view before = text.substr(0, at);
	std::size_t start = before.rfind('\n') + 1;  // 0 where there is none
	auto column = std::count_if(before.begin() + static_cast<std::ptrdiff_t>(start), before.end(),
	                            [](char c) { return (c & 0xc0) != 0x80; });
	return {static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1,
	        static_cast<std::uint64_t>(column) + 1, std::move(reason)};
}

// A node's place, as the reader tells it.
struct place {
	UINT line = 0, column = 0;
	auto operator<=>(const place &) const = default;
};

place place_of(IXmlReader *r)
{
	place p;
	r->GetLineNumber(&p.line);
	r->GetLinePosition(&p.column);
	return p;
}

// Reads the nodes to the end of the document. Some readers (Wine's), at the
// end of a document that stops inside its root, give the same node again
// and again, or an end tag that is not there, placed at or before the tag
// read last: either is the end.
bool read_nodes(IXmlReader *r, std::string_view text, const xml_events &on, xml_error &e)
{
	HRESULT hr;
	XmlNodeType type, last = XmlNodeType_None;
	place was, tag;
	std::size_t depth = 0;
	bool rooted = false;
	while ((hr = r->Read(&type)) == S_OK) {
		place at = place_of(r);
		if ((type == last && at == was) || (type == XmlNodeType_EndElement && at <= tag))
			break;
		last = type;
		was = at;
		if (type == XmlNodeType_Element && depth == xml_deepest) {
			e = {at.line, at.column, "elements nested more than " + std::to_string(xml_deepest) + " deep"};
			return false;
		}
		if (type == XmlNodeType_Element) {
			rooted = true;
			depth += !r->IsEmptyElement();
			hr = element(r, on);
			tag = at;
		} else if (type == XmlNodeType_EndElement) {
			--depth;
			tag = at;
			if (on.end)
				on.end(text_of(r, true));
		}
		if (FAILED(hr))
			break;
	}
	place stopped = place_of(r);
	if (SUCCEEDED(hr) && (depth > 0 || !rooted))
		e = at_place(text, text.size(), "no element found");
	else if (FAILED(hr))
		e = {stopped.line, stopped.column, why_stopped(text, hr)};
	return SUCCEEDED(hr) && depth == 0 && rooted;
}

// The text as the reader is to have it, in changed where that differs;
// false, with e, where the reader would take what XML refuses.
bool for_the_reader(std::string_view text, std::string &changed, xml_error &e)
{
	std::string_view encoding = declared_encoding(text);
	bool utf8 = !text.starts_with("\xff\xfe") && !text.starts_with("\xfe\xff") &&
	            (encoding.empty() || is_named(encoding, "UTF-8"));
	if (std::size_t at = utf8 ? not_xml_at(text) : std::string_view::npos; at != std::string_view::npos) {
		e = at_place(text, at, "not well-formed (invalid token)");
		return false;
	}
	std::size_t invalid;
	changed = as_read_here(text, utf8, invalid);
	if (invalid != std::string_view::npos) {
		e = at_place(text, invalid, "reference to invalid character number");
		return false;
	}
	return true;
}

// The document whole, as far as in bounds it: the references that some
// readers change are mended in the text before the reader has it.
bool read_whole(const xml_feed &in, std::string &text, xml_error &e)
{
	constexpr std::size_t piece = 1 << 20;
	for (;;) {
		std::size_t had = text.size();
		text.resize(had + piece);
		long long n = in(text.data() + had, piece, e.reason);
		text.resize(had + static_cast<std::size_t>(std::max(n, 0LL)));
		if (n <= 0) {
			e.line = e.column = 0;
			return n == 0;
		}
	}
}

bool read_text(std::string_view text, const xml_events &on, xml_error &e)
{
	create_reader make = reader_maker();
	released<IXmlReader> r;
	released<IStream> in;
	if (!make || FAILED(make(IID_IXmlReader, reinterpret_cast<void **>(&r.p), nullptr))) {
		e = {0, 0, "cannot load the system's XML reader (xmllite.dll)"};
		return false;
	}
	std::string changed;
	if (!for_the_reader(text, changed, e))
		return false;
	std::string_view read = changed.empty() ? text : changed;
	in.p = SHCreateMemStream(reinterpret_cast<const BYTE *>(read.data()), static_cast<UINT>(read.size()));
	// A reader that has no bound for entity expansion (Wine's) expands no
	// entity a DTD declares either.
	HRESULT bound = r.p->SetProperty(XmlReaderProperty_MaxEntityExpansion, 100000);
	if (!in.p || FAILED(r.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse)) ||
	    FAILED(r.p->SetProperty(XmlReaderProperty_XmlResolver, 0)) ||
	    (FAILED(bound) && bound != E_NOTIMPL) || FAILED(r.p->SetInput(in.p))) {
		e = {0, 0, "cannot start the system's XML reader"};
		return false;
	}
	return read_nodes(r.p, text, on, e);
}

}  // namespace

bool read_xml(const xml_feed &in, const xml_events &on, xml_error &e)
{
	std::string text;
	return read_whole(in, text, e) && read_text(text, on, e);
}

}  // namespace mbtrim::platform
