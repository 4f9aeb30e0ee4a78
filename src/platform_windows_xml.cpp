// Windows: XML through the system's XmlLite, which resolves no external
// entity without a resolver and bounds entity expansion. It is loaded from
// the system when a DAT is first read, as MinGW has no import library for it.

#include "platform_windows.hpp"
#include "platform_xml.hpp"

#include <initguid.h>
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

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
		kept.emplace_back(text_of(r, true), text_of(r, false));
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

}  // namespace

bool read_xml(std::string_view text, const xml_events &on, xml_error &e)
{
	create_reader make = reader_maker();
	released<IXmlReader> r;
	released<IStream> in;
	if (!make || FAILED(make(IID_IXmlReader, reinterpret_cast<void **>(&r.p), nullptr))) {
		e = {0, 0, "cannot load the system's XML reader (xmllite.dll)"};
		return false;
	}
	in.p = SHCreateMemStream(reinterpret_cast<const BYTE *>(text.data()), static_cast<UINT>(text.size()));
	// A reader that has no bound for entity expansion (Wine's) expands no
	// entity a DTD declares either.
	HRESULT bound = r.p->SetProperty(XmlReaderProperty_MaxEntityExpansion, 100000);
	if (!in.p || FAILED(r.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse)) ||
	    FAILED(r.p->SetProperty(XmlReaderProperty_XmlResolver, 0)) ||
	    (FAILED(bound) && bound != E_NOTIMPL) || FAILED(r.p->SetInput(in.p))) {
		e = {0, 0, "cannot start the system's XML reader"};
		return false;
	}
	HRESULT hr;
	XmlNodeType type;
	while ((hr = r.p->Read(&type)) == S_OK) {
		if (type == XmlNodeType_Element)
			hr = element(r.p, on);
		else if (type == XmlNodeType_EndElement && on.end)
			on.end(text_of(r.p, true));
		if (FAILED(hr))
			break;
	}
	if (hr == S_FALSE)
		return true;
	UINT line = 0, column = 0;
	r.p->GetLineNumber(&line);
	r.p->GetLinePosition(&column);
	char code[16];
	std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(hr));
	e = {line, column, std::string("not well-formed (XmlLite error 0x") + code + ")"};
	return false;
}

}  // namespace mbtrim::platform
