#include "errors.hpp"

#include <unistd.h>

namespace mbtrim {

std::error_code make_error_code(reason r)
{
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
			}
			return "Unknown error";
		}
	} category;
	return {static_cast<int>(r), category};
}

namespace {

bool control(unsigned char c)
{
	return c < 0x20 || c == 0x7f;
}

// A run of control characters in bash's $'...' form.
std::string escaped(std::string_view run)
{
	static constexpr char octal[] = "01234567";
	std::string s = "$'";
	for (unsigned char c : run) {
		switch (c) {
		case '\n': s += "\\n"; break;
		case '\t': s += "\\t"; break;
		case '\r': s += "\\r"; break;
		default:
			s += '\\';
			s += octal[c >> 6];
			s += octal[(c >> 3) & 7];
			s += octal[c & 7];
		}
	}
	return s + "'";
}

}  // namespace

std::string quoted(std::string_view name)
{
	bool plain = !name.empty();
	for (unsigned char c : name)
		plain = plain && !control(c);
	if (plain)
		return std::string(name);
	std::string s;
	while (!name.empty()) {
		std::size_t n = 0;
		if (control(static_cast<unsigned char>(name[0]))) {
			while (n < name.size() && control(static_cast<unsigned char>(name[n])))
				++n;
			s += escaped(name.substr(0, n));
		} else {
			while (n < name.size() && !control(static_cast<unsigned char>(name[n])))
				++n;
			s += '\'';
			for (char c : name.substr(0, n))
				s += c == '\'' ? std::string("'\\''") : std::string(1, c);
			s += '\'';
		}
		name.remove_prefix(n);
	}
	return s.empty() ? "''" : s;
}

std::string diagnostic(std::string_view what, std::string_view why)
{
	return "mbtrim: " + quoted(what) + ": " + std::string(why) + "\n";
}

std::error_code write_text(std::FILE *to, std::string_view text)
{
	if (std::fwrite(text.data(), 1, text.size(), to) != text.size() || std::fflush(to) != 0) {
		std::error_code ec = last_error();
		std::clearerr(to);
		return ec;
	}
	return {};
}

std::error_code unique_fd::close()
{
	int fd = std::exchange(fd_, -1);
	if (fd >= 0 && ::close(fd) != 0)
		return last_error();
	return {};
}

}  // namespace mbtrim
