// The copy: a prefix of the input, then padding or repeats if asked for.

#include "copy.hpp"
#include "errors.hpp"
#include "platform.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace mbtrim {

namespace {

// One buffer for a whole copy, on the stack and page-aligned: reads into a
// buffer that starts just past a page boundary ran at a third of the speed.
constexpr std::size_t bank_size = 128 * 1024;
struct alignas(4096) block {
	unsigned char bytes[bank_size];
};

std::size_t chunk(std::uint64_t left)
{
	return left < bank_size ? static_cast<std::size_t>(left) : bank_size;
}

// The kernel's copy reads one file and writes the other in one call, so its
// error tells which: these belong to the file being written.
fault blame(const std::error_code &ec)
{
	using e = std::errc;
	if (ec == e::no_space_on_device || ec == e::file_too_large || ec == e::read_only_file_system ||
	    ec == e::broken_pipe)
		return fault::write;
#ifdef EDQUOT
	if (ec.value() == EDQUOT && ec.category() == std::generic_category())
		return fault::write;
#endif
	return fault::read;
}

// A pipe or device may take fewer bytes than asked.
std::error_code write_all(int fd, const unsigned char *buf, std::size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return last_error();
		if (n == 0)  // retrying would spin; no disk takes nothing for ever
			return std::make_error_code(std::errc::io_error);
		buf += n;
		len -= static_cast<std::size_t>(n);
	}
	return {};
}

// Writes count bytes to out, repeating the period bytes of from that start at
// offset start; a failure to read from is blamed on from_side.
copy_result repeat(int from, fault from_side, std::uint64_t start, std::uint64_t period, int out,
                   std::uint64_t count)
{
	block bank;
	for (std::uint64_t done = 0; done < count;) {
		std::uint64_t at = done % period;
		std::size_t want = chunk(std::min(period - at, count - done));
		long long got = platform::read_at(from, bank.bytes, want, start + at);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return {from_side, last_error(), done};
		if (got == 0)  // the first copy is shorter than it was
			return {from_side, make_error_code(reason::cannot_reread), done};
		if (std::error_code ec = write_all(out, bank.bytes, static_cast<std::size_t>(got)))
			return {fault::write, ec, done};
		done += static_cast<std::uint64_t>(got);
	}
	return {fault::none, {}, count};
}

}  // namespace

copy_result copy_prefix(int in, int out, std::uint64_t size)
{
	platform::kernel_moved k = platform::kernel_copy(in, out, size);
	if (k.error)
		return {blame(k.error), k.error, k.bytes};
	std::uint64_t left = size - k.bytes;
	block bank;
	// Count what arrives rather than trusting positions or sizes: pipes and
	// devices have neither, and a short read is not the end of a pipe.
	while (left > 0) {
		ssize_t got = read(in, bank.bytes, chunk(left));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return {fault::read, last_error(), size - left};
		if (got == 0)
			break;
		if (std::error_code ec = write_all(out, bank.bytes, static_cast<std::size_t>(got)))
			return {fault::write, ec, size - left};
		left -= static_cast<std::uint64_t>(got);
	}
	return {fault::none, {}, size - left};
}

copy_result fill(int out, std::uint64_t count, unsigned char value)
{
	block bank;
	std::memset(bank.bytes, value, chunk(count));
	for (std::uint64_t done = 0; done < count;) {
		std::size_t n = chunk(count - done);
		if (std::error_code ec = write_all(out, bank.bytes, n))
			return {fault::write, ec, done};
		done += n;
	}
	return {fault::none, {}, count};
}

copy_result mirror(int in, int out, bool out_readable, std::uint64_t copied,
                   std::uint64_t count)
{
	if (copied == 0)
		return {fault::read, make_error_code(reason::nothing_to_repeat), 0};
	long long at = platform::position(in);
	if (at >= 0 && static_cast<std::uint64_t>(at) >= copied)
		return repeat(in, fault::read, static_cast<std::uint64_t>(at) - copied, copied, out, count);
	// The output holds the first copy from its start.
	if (out_readable)
		return repeat(out, fault::write, 0, copied, out, count);
	return {fault::read, make_error_code(reason::cannot_reread), 0};
}

}  // namespace mbtrim
