// The copy: a prefix of the input, then padding or repeats if asked for.

#include "platform.hpp"
#include "strip.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace mbtrim {

namespace {

// One buffer for a whole copy, page-aligned: reads into a buffer that starts
// just past a page boundary ran at a third of the speed.
class buffer {
public:
	static constexpr std::size_t size = 128 * 1024;

	unsigned char *data()
	{
		auto at = reinterpret_cast<std::uintptr_t>(storage_.get());
		return storage_.get() + (page - at % page) % page;
	}

private:
	static constexpr std::size_t page = 4096;
	std::unique_ptr<unsigned char[]> storage_ =
		std::make_unique_for_overwrite<unsigned char[]>(size + page);
};

std::size_t chunk(std::uint64_t left)
{
	return left < buffer::size ? static_cast<std::size_t>(left) : buffer::size;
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

}  // namespace

copy_result copy_prefix(int in, int out, std::uint64_t size)
{
	std::uint64_t left = size;
	copy_result r = platform::kernel_copy(in, out, left);
	if (r.where != fault::none)
		return r;
	buffer bank;
	// Count what arrives rather than trusting positions or sizes: pipes and
	// devices have neither, and a short read is not the end of a pipe.
	while (left > 0) {
		ssize_t got = read(in, bank.data(), chunk(left));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return {fault::read, last_error(), size - left};
		if (got == 0)
			break;
		if (std::error_code ec = write_all(out, bank.data(), static_cast<std::size_t>(got)))
			return {fault::write, ec, size - left};
		left -= static_cast<std::uint64_t>(got);
	}
	return {fault::none, {}, size - left};
}

copy_result fill(int out, std::uint64_t count, unsigned char value)
{
	buffer bank;
	std::memset(bank.data(), value, chunk(count));
	for (std::uint64_t done = 0; done < count;) {
		std::size_t n = chunk(count - done);
		if (std::error_code ec = write_all(out, bank.data(), n))
			return {fault::write, ec, done};
		done += n;
	}
	return {fault::none, {}, count};
}

copy_result repeat(int from, std::uint64_t start, std::uint64_t period, int out,
                   std::uint64_t count)
{
	buffer bank;
	for (std::uint64_t done = 0; done < count;) {
		std::uint64_t at = done % period;
		std::size_t want = chunk(std::min(period - at, count - done));
		long long got = platform::read_at(from, bank.data(), want, start + at);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return {fault::read, last_error(), done};
		if (got == 0)  // the first copy is shorter than it was
			return {fault::read, make_error_code(reason::cannot_reread), done};
		if (std::error_code ec = write_all(out, bank.data(), static_cast<std::size_t>(got)))
			return {fault::write, ec, done};
		done += static_cast<std::uint64_t>(got);
	}
	return {fault::none, {}, count};
}

}  // namespace mbtrim
