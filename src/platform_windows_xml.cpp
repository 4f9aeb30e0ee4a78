// Windows: XML through the system's XmlLite, which resolves no external
// entity without a resolver and bounds entity expansion. It reads the
// document as it comes, through a stream of the command's own over the feed,
// and is loaded from the system when a DAT is first read, as MinGW has no
// import library for it.

#include "platform_windows.hpp"
#include "platform_windows_mending.hpp"
#include "platform_xml.hpp"

#include <initguid.h>
#include <windows.h>
#include <objidl.h>
#include <xmllite.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace mbtrim::platform {

namespace {

using mending::mender;
using mending::spot;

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
		kept.emplace_back(text_of(r, true), mending::given_back(text_of(r, false)));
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

// The document for the reader as the feed brings it, through the mender: a
// COM stream of the command's own, that only reads, forward, a piece at a
// time. Where the feed fails or the mender refuses, it stops there, and its
// words are the document's error, whatever the reader says then.
class feed_stream final : public IStream {
public:
	explicit feed_stream(const xml_feed &in) : in_(in) {}

	const xml_error *failure() const { return failed_ ? &failure_ : nullptr; }
	std::string_view encoding() const { return encoding_; }
	bool dtd_subset() const { return mend_ && mend_->dtd_subset(); }

	// An error placed past the end of the text, read through to it.
	xml_error past_end(std::string reason)
	{
		while (more())
			given_ = ready_.size();
		return (mend_ ? mend_->here() : spot()).error(std::move(reason));
	}

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
	{
		if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISequentialStream) &&
		    !IsEqualIID(iid, IID_IStream)) {
			*out = nullptr;
			return E_NOINTERFACE;
		}
		*out = static_cast<IStream *>(this);
		AddRef();
		return S_OK;
	}
	ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
	ULONG STDMETHODCALLTYPE Release() override
	{
		ULONG left = --refs_;
		if (left == 0)
			delete this;
		return left;
	}

	// As much of the text as the reader asks for; of a UTF-8 document, to
	// its last ASCII byte, where there is one: some readers (Wine's), where
	// a read ends in another byte, keep a byte from its start in place of
	// that one, for the next read, and so read other characters than the
	// text's.
	HRESULT STDMETHODCALLTYPE Read(void *buf, ULONG len, ULONG *got) override
	{
		std::size_t n = 0;
		try {
			while (ready_.size() - given_ <= len && more()) {
			}
			std::size_t held = ready_.size() - given_;
			n = std::min<std::size_t>(len, held);
			std::size_t ascii = n < held && mend_->utf8() ? n : 0;
			while (ascii > 0 && static_cast<unsigned char>(ready_[given_ + ascii - 1]) >= 0x80)
				--ascii;
			n = ascii > 0 ? ascii : n;
			std::memcpy(buf, ready_.data() + given_, n);
			given_ += n;
		} catch (const std::bad_alloc &) {
			stop({0, 0, "out of memory"});
		}
		if (got)
			*got = static_cast<ULONG>(n);
		return failed_ ? E_FAIL : n > 0 || len == 0 ? S_OK : S_FALSE;
	}

	HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return STG_E_ACCESSDENIED; }
	HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE Stat(STATSTG *, DWORD) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

private:
	// Small enough that a DAT's long name crosses reads in a test.
	static constexpr std::size_t piece = 16 << 10;

	~feed_stream() = default;  // by Release alone

	void stop(xml_error why)
	{
		failed_ = true;
		failure_ = std::move(why);
		ready_.clear();
		given_ = 0;
	}

	// The next piece of the text mended for the reader, after what ready_
	// holds; false at the end, or where the feed or the mender stops. The mender is made once
	// the XML declaration is read, or a piece without one.
	bool more()
	{
		while (!ended_ && !failed_) {
			std::size_t had = raw_.size();
			raw_.resize(had + piece);
			long long n = in_(raw_.data() + had, piece, failure_.reason);
			raw_.resize(had + static_cast<std::size_t>(std::max(n, 0LL)));
			if (n < 0) {
				stop({0, 0, std::move(failure_.reason)});
				return false;
			}
			ended_ = n == 0;
			if (!mend_ && !ended_ && raw_.size() < piece && raw_.find("?>") == std::string::npos)
				continue;
			if (!mend_)
				start();
			ready_.erase(0, given_);
			given_ = 0;
			std::size_t had_ready = ready_.size();
			xml_error e;
			if (!mend_->mend(raw_, ready_, e) || (ended_ && !mend_->end(ready_, e)))
				stop(std::move(e));
			raw_.clear();
			if (ready_.size() > had_ready)
				return true;
		}
		return false;
	}

	void start()
	{
		encoding_ = declared_encoding(raw_);
		mend_.emplace(!raw_.starts_with("\xff\xfe") && !raw_.starts_with("\xfe\xff") &&
		              (encoding_.empty() || is_named(encoding_, "UTF-8")));
	}

	const xml_feed &in_;
	ULONG refs_ = 1;
	std::string raw_, ready_;  // from the feed, not yet mended; for the reader, given to given_
	std::size_t given_ = 0;
	std::optional<mender> mend_;
	std::string encoding_;
	bool ended_ = false, failed_ = false;
	xml_error failure_;
};

// Why the reader stopped: in words where its code means a part of the
// document that it does not read.
std::string why_stopped(const feed_stream &in, HRESULT hr)
{
	auto code = static_cast<unsigned long>(hr);
	bool not_read = hr == E_NOTIMPL || code == MX_E_ENCODING || code == MX_E_ENCODINGSWITCH ||
	                code == MX_E_ENCODINGSIGNATURE || code == WC_E_ENCNAME || code == XML_E_INVALIDENCODING;
	std::string_view encoding = in.encoding();
	if (not_read && !encoding.empty() && !is_named(encoding, "UTF-8") && !is_named(encoding, "UTF-16"))
		return "the system's XML reader cannot read its encoding, \"" + std::string(encoding) + "\"";
	if (hr == E_NOTIMPL && in.dtd_subset())
		return "the system's XML reader cannot read its DTD subset";
	char words[48];
	std::snprintf(words, sizeof words, "not well-formed (XmlLite error 0x%08lX)", code);
	return words;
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
bool read_nodes(IXmlReader *r, feed_stream &in, const xml_events &on, xml_error &e)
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
		e = in.past_end("no element found");
	else if (FAILED(hr))
		e = {stopped.line, stopped.column, why_stopped(in, hr)};
	return SUCCEEDED(hr) && depth == 0 && rooted;
}

}  // namespace

bool read_xml(const xml_feed &feed, const xml_events &on, xml_error &e)
{
	create_reader make = reader_maker();
	released<IXmlReader> r;
	if (!make || FAILED(make(IID_IXmlReader, reinterpret_cast<void **>(&r.p), nullptr))) {
		e = {0, 0, "cannot load the system's XML reader (xmllite.dll)"};
		return false;
	}
	released<feed_stream> in{new feed_stream(feed)};
	// A reader that has no bound for entity expansion (Wine's) expands no
	// entity a DTD declares either.
	HRESULT bound = r.p->SetProperty(XmlReaderProperty_MaxEntityExpansion, 100000);
	if (FAILED(r.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse)) ||
	    FAILED(r.p->SetProperty(XmlReaderProperty_XmlResolver, 0)) ||
	    (FAILED(bound) && bound != E_NOTIMPL) || FAILED(r.p->SetInput(in.p))) {
		e = {0, 0, "cannot start the system's XML reader"};
		return false;
	}
	bool read = read_nodes(r.p, *in.p, on, e);
	if (const xml_error *failed = in.p->failure()) {
		e = *failed;
		return false;
	}
	return read;
}

}  // namespace mbtrim::platform
