#pragma once
// Windows: an XML document's text mended as it passes to a reader that does
// not read all of it as XML says (Wine's XmlLite), and what the mending
// changed given back after it; for platform_windows_xml.cpp alone.

#include "errors.hpp"
#include "platform_xml.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace mbtrim::platform::mending {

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

inline std::string utf8_of(char32_t c)
{
	return {static_cast<char>(0xf0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3f)),
	        static_cast<char>(0x80 | (c >> 6 & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
}

// What stands for the reference of value in a UTF-8 document or another;
// empty where the reference stays as it is.
inline std::string read_here_as(char32_t value, bool utf8)
{
	char ref[16] = "";
	if (value == '\t' || value == '\n' || value == '\r')
		std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(stand_in_base + value));
	else if (utf8 && value > 0xffff)
		return utf8_of(value);
	return ref;
}

inline bool xml_char(std::uint32_t c)
{
	return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
	       (c >= 0x10000 && c <= 0x10ffff);
}

// The length of the UTF-8 character that lead starts, 0 where it starts none.
inline std::size_t wanted(unsigned char lead)
{
	return lead < 0x80 ? 1 : lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
}

// The value of c as a digit of base, or -1.
inline int digit_of(char c, int base)
{
	int d = c >= '0' && c <= '9' ? c - '0'
	        : c >= 'a' && c <= 'f' ? c - 'a' + 10
	        : c >= 'A' && c <= 'F' ? c - 'A' + 10
	                               : -1;
	return d < base ? d : -1;
}

// A place in the text, as people count it: lines, and characters in a line.
struct spot {
	std::uint64_t line = 1, column = 1;
	xml_error error(std::string reason) const { return {line, column, std::move(reason)}; }
};

// The text as the reader is to have it, mended a byte at a time as it
// passes: the references that some readers change are made what they read
// rightly, and what XML refuses that some readers (Wine's) take is refused
// here, with its place. What a read cuts short, a reference or a UTF-8
// character, waits for the next.
class mender {
public:
	explicit mender(bool utf8) : utf8_(utf8) {}

	// The bytes of in onto out; false, with e, at the first that XML refuses.
	bool mend(std::string_view in, std::string &out, xml_error &e)
	{
		for (char c : in) {
			if ((utf8_ && !character(static_cast<unsigned char>(c), e)) || !reference(c, out, e))
				return false;
			doctype(c);
			at_.column += (c & 0xc0) != 0x80;
			if (c == '\n')
				at_ = {at_.line + 1, 1};
		}
		return true;
	}

	// What is held at the end of the text onto out: no reference, or a
	// character cut short, which XML refuses.
	bool end(std::string &out, xml_error &e)
	{
		out += ref_;
		ref_.clear();
		if (!char_.empty())
			e = char_at_.error("not well-formed (invalid token)");
		return char_.empty();
	}

	bool utf8() const { return utf8_; }

	// The place of the next byte.
	spot here() const { return at_; }

	// Whether the text's first "<!DOCTYPE" opens a subset: a '[' before its '>'.
	bool dtd_subset() const { return doctype_ == doctype_word.size() + 1; }

private:
	static constexpr std::string_view doctype_word = "<!DOCTYPE";

	// Some readers (Wine's) take a control character, or read a byte that is
	// no part of a character as U+FFFD, where XML refuses the document.
	bool character(unsigned char b, xml_error &e)
	{
		if (char_.empty() && b < 0x80 && (b >= 0x20 || xml_char(b)))
			return true;
		if (char_.empty() && wanted(b) < 2) {
			e = at_.error("not well-formed (invalid token)");
			return false;
		}
		if (char_.empty())
			char_at_ = at_;
		char_ += static_cast<char>(b);
		std::size_t n = wanted(static_cast<unsigned char>(char_[0]));
		if (char_.size() < n && (char_.size() == 1 || (b & 0xc0) == 0x80))
			return true;
		bool whole = utf8_length(char_) == n && char_ != "\xef\xbf\xbe" && char_ != "\xef\xbf\xbf";
		char_.clear();
		if (!whole)
			e = char_at_.error("not well-formed (invalid token)");
		return whole;
	}

	// A character reference is held from its '&' to its ';', then handed on
	// as the reader is to have it; where one names a character that XML does
	// not have, which some readers (Wine's) take, it is refused at its '&'
	// (in a comment too, where it is no reference: a DAT that holds one there
	// is refused, never one read otherwise than it says). Leading zeros and
	// digits past any character are not held: the number is the same.
	bool reference(char c, std::string &out, xml_error &e)
	{
		if (ref_.empty() && c != '&') {
			out += c;
			return true;
		}
		bool hex = ref_.size() > 2 && ref_[2] == 'x';
		std::size_t digits = ref_.size() - std::min<std::size_t>(ref_.size(), hex ? 3 : 2);
		int d = ref_.size() < 2 || (ref_.size() == 2 && c == 'x') ? -1 : digit_of(c, hex ? 16 : 10);
		if (ref_.empty() || (ref_ == "&" && c == '#') || (ref_ == "&#" && c == 'x')) {
			if (ref_.empty())
				ref_at_ = at_, value_ = 0;
			ref_ += c;
		} else if (d >= 0) {
			if (value_ <= 0x10ffff && (value_ > 0 || d > 0 || digits == 0))
				ref_ += c;
			value_ = std::min<std::uint32_t>(value_ * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
		} else if (c == ';' && digits > 0) {
			if (!xml_char(value_)) {
				e = ref_at_.error("reference to invalid character number");
				return false;
			}
			std::string instead = read_here_as(value_, utf8_);
			out += instead.empty() ? ref_ + ';' : instead;
			ref_.clear();
		} else {  // no reference: as it is, and c as it comes
			out += ref_;
			ref_.clear();
			return reference(c, out, e);
		}
		return true;
	}

	void doctype(char c)
	{
		if (doctype_ < doctype_word.size())
			doctype_ = c == doctype_word[doctype_] ? doctype_ + 1 : c == '<';
		else if (doctype_ == doctype_word.size() && (c == '[' || c == '>'))
			doctype_ += c == '[' ? 1 : 2;
	}

	bool utf8_;
	spot at_, char_at_, ref_at_;
	std::string char_, ref_;  // a character, a reference, begun
	std::uint32_t value_ = 0;
	std::size_t doctype_ = 0;  // how much of the word is matched; past it, whether '[' came first
};

// An attribute's value with its stand-ins, in UTF-8, given back.
inline std::string given_back(std::string value)
{
	for (char c : {'\t', '\n', '\r'}) {
		const char stand_in[] = {'\xee', '\x80', static_cast<char>(0x80 + c), '\0'};
		for (std::size_t at = 0; (at = value.find(stand_in, at)) != std::string::npos;)
			value.replace(at, 3, 1, c);
	}
	return value;
}

}  // namespace mbtrim::platform::mending
