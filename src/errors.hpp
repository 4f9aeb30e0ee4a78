#pragma once

// Errors: the system's through errno, the command's own reasons beside them,
// the one-line diagnostic that reports either, and the descriptor that owns
// an open file.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace mbtrim {

enum class reason { moved = 1, nothing_to_repeat, cannot_reread, changed, foreign_descriptor, busy };
std::error_code make_error_code(reason r);

inline std::error_code last_error()
{
	return {errno, std::generic_category()};
}

// An error and the step of the run that met it, where that is worth a word
// ("cannot write"); it reads "cannot write: No space left on device".
struct failure {
	std::error_code error;
	const char *step = nullptr;

	explicit operator bool() const { return static_cast<bool>(error); }
	std::string message() const
	{
		return step ? std::string(step) + ": " + error.message() : error.message();
	}
};

// Why the source could not do what was asked of an input: a step that
// failed; a copy it could not keep in a temporary folder (where), that
// stopped there after bytes to leave the file system room, or that would
// take bytes past that room; or a file longer than bytes, the most that any
// of its kind holds.
struct source_error {
	enum class kind { none, failed, cannot_keep, kept_full, no_room, too_big };
	kind what = kind::none;
	failure fault{};
	std::string where{};
	std::uint64_t bytes = 0;

	explicit operator bool() const { return what != kind::none; }
	static source_error of(failure f)
	{
		return f ? source_error{.what = kind::failed, .fault = f} : source_error{};
	}
};

// A read that failed: the step is named, unless the file ended early, which
// is news of its own.
inline failure read_failure(std::error_code ec)
{
	return {ec, ec && ec != make_error_code(reason::changed) ? "cannot read" : nullptr};
}

// A name for a diagnostic line: as it is, unless it is empty or holds a
// control character that would break the line or act on the terminal; then
// quoted, control characters in bash's $'...' form and the rest in '...'.
std::string quoted(std::string_view name);

// A name from elsewhere as a message shows it: past name_bound bytes, its
// start and its end with "\u2026" between, cut between characters. A name
// that Linux takes (255 bytes at most) is shown whole.
constexpr std::size_t name_bound = 256;
std::string shortened(std::string_view name);

// The length of the UTF-8 character that s starts with, or 0 where s is
// empty or starts with a byte that is not one.
std::size_t utf8_length(std::string_view s);

// "mbtrim: <what>: <why>" and a line end.
std::string diagnostic(std::string_view what, std::string_view why);

// A mistake of the program's own, not of its input or system: says so in
// one line on standard error and aborts, so that no user meets it as an
// ordinary failure. SIGABRT removes the run's files as any fatal signal does.
[[noreturn]] void internal_error(std::string_view what);

// Writes text to a stream and flushes it: the failure of either is the
// write's.
std::error_code write_text(std::FILE *to, std::string_view text);

// Owns a file descriptor.
class unique_fd {
public:
	explicit unique_fd(int fd = -1) : fd_(fd) {}
	~unique_fd() { close(); }
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
	unique_fd(unique_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
	unique_fd &operator=(unique_fd &&other) noexcept
	{
		std::swap(fd_, other.fd_);
		return *this;
	}

	int get() const { return fd_; }
	explicit operator bool() const { return fd_ >= 0; }

	// A failed close may be the first news of a failed write.
	std::error_code close();

private:
	int fd_;
};

}  // namespace mbtrim
