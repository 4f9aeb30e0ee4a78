/*
 * Builds what the program says when something fails, and reports failed writes and closes as error
 * codes. Its own reasons get an error category beside the system's. Names pass through quoted,
 * which splits them into runs by next_character, which in turn uses utf8_length to tell whole
 * characters from stray bytes.
 */
#include "errors.hpp"

#include <unistd.h>

#include <cstdlib>

namespace mbtrim {

std::error_code make_error_code(reason r)
{
	// Error categories are compared by address, and each error_code refers to its category, so one
	// static object serves every call.
	static const class reason_category : public std::error_category {
	public:
		const char *name() const noexcept override { return "mbtrim"; }
		std::string message(int r) const override
		{
			switch (static_cast<reason>(r)) {
			case reason::moved:
				return "File was moved or replaced during the run";
			case reason::nothing_to_repeat:
				return "Empty, nothing to mirror";
			case reason::cannot_reread:
				return "Cannot be read again to mirror it";
			case reason::changed:
				return "File changed while it was read";
			case reason::foreign_descriptor:
				return "Another process's descriptor, which this one does not share";
			case reason::busy:
				return "Another run of mbtrim is naming files in this folder";
			}
			return "Unknown error";
		}
	} category;
	return {static_cast<int>(r), category};
}

std::size_t utf8_length(std::string_view s)
{
	if (s.empty())
		return 0;
	unsigned char lead = static_cast<unsigned char>(s[0]);
	if (lead < 0x80)
		return 1;
	std::size_t n;
	char32_t c, least;
	// 0xc0 and 0xc1 could only begin overlong forms, so two-byte leads start at 0xc2.
	if (lead >= 0xc2 && lead <= 0xdf)
		n = 2, c = lead & 0x1f, least = 0x80;
	else if ((lead & 0xf0) == 0xe0)
		n = 3, c = lead & 0x0f, least = 0x800;
	else if (lead >= 0xf0 && lead <= 0xf4)
		n = 4, c = lead & 0x07, least = 0x10000;
	else
		return 0;
	if (s.size() < n)
		return 0;
	for (std::size_t i = 1; i < n; ++i) {
		unsigned char b = static_cast<unsigned char>(s[i]);
		if ((b & 0xc0) != 0x80)
			return 0;
		c = c << 6 | (b & 0x3f);
	}
	// least refuses a character spelled in more bytes than it needs: e0 80 af decodes to 0x2f,
	// below 0x800. Surrogates and values past U+10FFFF are refused too.
	if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
		return 0;
	return n;
}

namespace {

// The length of the character or stray byte that s starts with, and whether
// it would act on a terminal: C0, DEL, and C1 as UTF-8 or as a raw byte
// (0x9B opens a control sequence on terminals that take 8-bit ones).
std::size_t next_character(std::string_view s, bool &control)
{
	// s must not be empty.
	unsigned char c = static_cast<unsigned char>(s[0]);
	std::size_t n = utf8_length(s);
	if (n == 0) {
		control = c >= 0x80 && c <= 0x9f;
		return 1;
	}
	control = (n == 1 && (c < 0x20 || c == 0x7f)) ||
	          (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[1]) < 0xa0);
	return n;
}

// A run of control characters in bash's $'...' form.
std::string escaped(std::string_view run)
{
	static constexpr char octal[] = "01234567";
	std::string s = "$'";
	for (char byte : run) {
		auto c = static_cast<unsigned char>(byte);
		switch (c) {
		case '\n': s += "\\n"; break;
		case '\t': s += "\\t"; break;
		case '\r': s += "\\r"; break;
		default:
			// Always three digits, so that a digit after it is not taken into the escape: 0x1b
			// becomes \033. The run holds only control characters, so no quote or backslash needs
			// care here.
			s += '\\';
			s += octal[c >> 6];
			s += octal[(c >> 3) & 7];
			s += octal[c & 7];
		}
	}
	return s + "'";
}

std::string single_quoted(std::string_view run)
{
	std::string s = "'";
	// Nothing can be escaped inside single quotes, so a quote closes them, stands escaped and
	// opens them again: it's becomes 'it'\''s'.
	for (char c : run)
		s += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return s + "'";
}

}  // namespace

std::string quoted(std::string_view name)
{
	std::string s;
	bool plain = !name.empty();
	for (std::string_view rest = name; !rest.empty();) {
		bool control, next;
		std::size_t len = next_character(rest, control);
		// Lengthens the run while the next character is of the same kind; a newline between a and
		// b gives 'a'$'\n''b', which bash joins into one word.
		while (len < rest.size() && (next_character(rest.substr(len), next), next == control))
			len += next_character(rest.substr(len), next);
		plain = plain && !control;
		s += control ? escaped(rest.substr(0, len)) : single_quoted(rest.substr(0, len));
		rest.remove_prefix(len);
	}
	// Without control characters the name goes out bare, even with spaces or quotes in it.
	if (plain)
		return std::string(name);
	return s.empty() ? "''" : s;
}

std::string shortened(std::string_view name)
{
	if (name.size() <= name_bound)
		return std::string(name);
	auto inside = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xc0) == 0x80; };
	// Of 300 bytes, 0 to 127 and 172 to 299 are kept. A cut inside a character moves head back or
	// tail forward, dropping that character whole.
	std::size_t head = name_bound / 2, tail = name.size() - name_bound / 2;
	while (head > 0 && inside(head))
		--head;
	while (tail < name.size() && inside(tail))
		++tail;
	std::string s(name.substr(0, head));
	s += "\u2026";
	s += name.substr(tail);
	return s;
}

std::string diagnostic(std::string_view what, std::string_view why)
{
	return "mbtrim: " + quoted(what) + ": " + std::string(why) + "\n";
}

void internal_error(std::string_view what)
{
	std::string line = "mbtrim: internal error: " + std::string(what) + "\n";
	std::fwrite(line.data(), 1, line.size(), stderr);
	std::abort();
}

std::error_code write_text(std::FILE *to, std::string_view text)
{
	// The flush matters: buffered text may meet a full disk only there.
	if (std::fwrite(text.data(), 1, text.size(), to) != text.size() || std::fflush(to) != 0) {
		// errno is read before any other call can change it.
		std::error_code ec = last_error();
		std::clearerr(to);
		return ec;
	}
	return {};
}

std::error_code unique_fd::close()
{
	// The descriptor is given up before closing, so a second call or the destructor does nothing.
	// Linux frees the number even when close fails, and closing it again could hit a file opened
	// since.
	int fd = std::exchange(fd_, -1);
	if (fd >= 0 && ::close(fd) != 0)
		return last_error();
	return {};
}

}  // namespace mbtrim
