// The copy: a prefix of the input, then padding or repeats if asked for.

#include "copy.hpp"
#include "errors.hpp"
#include "platform_io.hpp"

#include <algorithm>
#include <cstring>

namespace mbtrim {

namespace {

// The most a copy through the program holds at a time. Its buffer is made
// only when the kernel leaves bytes to copy, and no larger than they need: a
// small cut that the kernel makes whole starts no faster than one that
// touches 128 KiB of memory it never uses.
constexpr std::size_t bank_size = 128 * 1024;

const char *const cannot_read = "cannot read", *const cannot_write = "cannot write",
                 *const cannot_read_back = "cannot read it back";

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

// Reads len bytes of the endless repeat of the period bytes of from that
// start at offset start, from byte done of the repeat on; a failure to read
// from is blamed on from_side.
copy_result read_repeats(int from, fault from_side, std::uint64_t start, std::uint64_t period,
                         std::uint64_t done, unsigned char *buf, std::size_t len)
{
	for (std::size_t got = 0; got < len;) {
		std::uint64_t at = (done + got) % period;
		std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len - got, period - at));
		long long n = platform::read_at(from, buf + got, want, start + at);
		if (n < 0)
			return {from_side, {last_error(), from_side == fault::read ? cannot_read : cannot_read_back},
			        got};
		if (n == 0)  // the first copy is shorter than it was
			return {from_side, {make_error_code(reason::cannot_reread)}, got};
		got += static_cast<std::size_t>(n);
	}
	return {fault::none, {}, len};
}

// Writes count bytes to out, repeating the period bytes of from that start at
// offset start; a failure to read from is blamed on from_side.
copy_result repeat(int from, fault from_side, std::uint64_t start, std::uint64_t period, int out,
                   std::uint64_t count)
{
	platform::page_buffer bank(chunk(std::min(period, count)));
	for (std::uint64_t done = 0; done < count;) {
		std::size_t want = chunk(std::min(period - done % period, count - done));
		copy_result c = read_repeats(from, from_side, start, period, done, bank.data(), want);
		if (c.where != fault::none)
			return {c.where, c.error, done};
		if (std::error_code ec = platform::write_all(out, bank.data(), want))
			return {fault::write, {ec, cannot_write}, done};
		done += want;
	}
	return {fault::none, {}, count};
}

}  // namespace

copy_result copy_prefix(int in, int out, std::uint64_t size)
{
	platform::kernel_moved k = platform::kernel_copy(in, out, size);
	if (k.error) {
		fault side = blame(k.error);
		return {side, {k.error, side == fault::read ? cannot_read : cannot_write}, k.bytes};
	}
	std::uint64_t left = size - k.bytes;
	if (left == 0)
		return {fault::none, {}, size};
	platform::page_buffer bank(chunk(left));
	// Count what arrives rather than trusting positions or sizes: pipes and
	// devices have neither, and a short read is not the end of a pipe.
	while (left > 0) {
		long long got = platform::read_some(in, bank.data(), chunk(left));
		if (got < 0)
			return {fault::read, {last_error(), cannot_read}, size - left};
		if (got == 0)
			break;
		if (std::error_code ec = platform::write_all(out, bank.data(), static_cast<std::size_t>(got)))
			return {fault::write, {ec, cannot_write}, size - left};
		left -= static_cast<std::uint64_t>(got);
	}
	return {fault::none, {}, size - left};
}

copy_result discard(int in, std::uint64_t count)
{
	platform::page_buffer bank(chunk(count));
	std::uint64_t done = 0;
	while (done < count) {
		long long got = platform::read_some(in, bank.data(), chunk(count - done));
		if (got < 0)
			return {fault::read, {last_error(), cannot_read}, done};
		if (got == 0)
			break;
		done += static_cast<std::uint64_t>(got);
	}
	return {fault::none, {}, done};
}

copy_result write_fill(int out, std::uint64_t count, unsigned char value)
{
	platform::page_buffer bank(chunk(count));
	std::memset(bank.data(), value, chunk(count));
	for (std::uint64_t done = 0; done < count;) {
		std::size_t n = chunk(count - done);
		if (std::error_code ec = platform::write_all(out, bank.data(), n))
			return {fault::write, {ec, cannot_write}, done};
		done += n;
	}
	return {fault::none, {}, count};
}

copy_result mirror(int in, int out, bool out_readable, std::uint64_t copied,
                   std::uint64_t count)
{
	if (copied == 0)
		return {fault::read, {make_error_code(reason::nothing_to_repeat)}, 0};
	long long at = platform::position(in);
	if (at >= 0 && static_cast<std::uint64_t>(at) >= copied)
		return repeat(in, fault::read, static_cast<std::uint64_t>(at) - copied, copied, out, count);
	// The output holds the first copy from its start.
	if (out_readable)
		return repeat(out, fault::write, 0, copied, out, count);
	return {fault::read, {make_error_code(reason::cannot_reread)}, 0};
}

cut_reader::cut_reader(int in, std::uint64_t size, std::optional<unsigned char> pad, bool mirror)
	: in_(in), size_(size), pad_(pad), mirror_(mirror), start_(platform::position(in))
{
}

copy_result cut_reader::read(unsigned char *buf, std::size_t len)
{
	std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, size_ - given_));
	std::size_t got = 0;
	while (got < want && !ended_) {
		long long n = platform::read_some(in_, buf + got, want - got);
		if (n < 0)
			return {fault::read, {last_error(), cannot_read}, got};
		if (n == 0) {
			ended_ = true;
			period_ = given_ + got;
		}
		got += static_cast<std::size_t>(n);
	}
	if (got < want && pad_) {
		std::memset(buf + got, *pad_, want - got);
		got = want;
	}
	if (got < want && mirror_) {
		given_ += got;
		copy_result c = repeat(buf + got, want - got);
		given_ += c.copied;
		c.copied += got;
		return c;
	}
	given_ += got;
	return {fault::none, {}, got};
}

// The bytes from given_ on, read again from the copy that in gave.
copy_result cut_reader::repeat(unsigned char *buf, std::size_t len)
{
	if (period_ == 0)
		return {fault::read, {make_error_code(reason::nothing_to_repeat)}, 0};
	if (start_ < 0)
		return {fault::read, {make_error_code(reason::cannot_reread)}, 0};
	return read_repeats(in_, fault::read, static_cast<std::uint64_t>(start_), period_, given_, buf,
	                    len);
}

}  // namespace mbtrim
