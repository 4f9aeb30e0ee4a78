// The image analysis: whether an image repeats itself, where its data ends
// before a fill of 0x00 or 0xFF, and the smallest chip that holds it.

#include "analysis.hpp"
#include "errors.hpp"
#include "platform_io.hpp"
#include "sums.hpp"
#include "units.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>

namespace mbtrim {

namespace {

constexpr std::size_t chunk = 128 * 1024;
constexpr unsigned most_levels = 4;  // halvings checked in one pass: 16 chunks
constexpr std::size_t most_segments = std::size_t{1} << most_levels;

// Bits for a run of bytes that is all 0x00 or all 0xFF.
constexpr unsigned char all_zero = 1, all_ones = 2;

unsigned char fill_bit(unsigned char value)
{
	return value ? all_ones : all_zero;
}

// Which fill, if any, all len bytes at p are.
unsigned char fill_bits(const unsigned char *p, std::size_t len)
{
	if (p[0] != 0x00 && p[0] != 0xff)
		return 0;
	if (len > 1 && std::memcmp(p, p + 1, len - 1) != 0)
		return 0;
	return fill_bit(p[0]);
}

// Where the analysis reads the image: the file by offset from start, or a
// small image held whole, read in one go rather than in small pieces.
struct image_bytes {
	int fd;
	std::uint64_t start;
	const unsigned char *held = nullptr;

	std::error_code read(unsigned char *to, std::size_t n, std::uint64_t at) const
	{
		if (!held)
			return platform::read_exactly(fd, to, n, start + at);
		std::memcpy(to, held + at, n);
		return {};
	}
};

// What one pass over the image found. Segments that repeat one another are
// alike in fill too, so only the distinct ones, the first count >> held, are
// scanned for it; the search for the data end then skips those found filled.
struct pass {
	std::uint64_t seg = 0;
	unsigned held = 0;
	std::array<unsigned char, most_segments> filled{};
};

// Reads count segments of seg bytes side by side, a chunk of each at a time,
// over the bytes from from to to of each, and tells how many halvings in a
// row hold there: the image repeats its first half when segment s equals
// segment s + count/2 throughout, its first quarter when s equals s + count/4
// as well, and so on. A repeat at a quarter is one at a half too, so the
// deepest halving that holds tells of all above it. Each chunk is compared as
// soon as it is read, while it is still in cache. The scan stops at the first
// chunk where no halving holds, or once stop is set.
failure scan_halvings(const image_bytes &in, std::uint64_t seg, unsigned levels,
                      std::uint64_t from, std::uint64_t to, pass &p, std::atomic<bool> &stop)
{
	const std::size_t count = std::size_t{1} << levels;
	// A small image's segments are smaller than a chunk, and so is the bank.
	const std::size_t stride = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, seg));
	platform::page_buffer bank(count * stride);
	auto part = [&bank, stride](std::size_t s) { return bank.data() + s * stride; };
	p = {.seg = seg, .held = levels};
	p.filled.fill(all_zero | all_ones);
	for (std::uint64_t at = from; at < to && p.held > 0 && !stop; at += chunk) {
		std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, to - at));
		// Whether every segment up to last equals the one apart before it.
		auto repeats = [&](std::size_t apart, std::size_t last) {
			for (std::size_t s = apart; s <= last; ++s)
				if (std::memcmp(part(s - apart), part(s), len) != 0)
					return false;
			return true;
		};
		for (std::size_t s = 0; s < count && p.held > 0; ++s) {
			std::error_code ec = in.read(part(s), len, s * seg + at);
			if (ec)
				return read_failure(ec);
			std::size_t apart = count >> p.held;
			if (s >= apart && std::memcmp(part(s - apart), part(s), len) != 0) {
				do
					--p.held;
				while (p.held > 0 && !repeats(count >> p.held, s));
				// Newly distinct segments were alike up to this chunk.
				for (std::size_t t = apart; t < (count >> p.held); ++t)
					p.filled[t] = p.filled[t % apart];
			}
		}
		for (std::size_t s = 0; p.held > 0 && s < (count >> p.held); ++s)
			if (p.filled[s])
				p.filled[s] &= fill_bits(part(s), len);
	}
	if (p.held == 0)
		stop = true;
	return {};
}

// Two scans of parts of the same segments, as one: a halving holds where it
// holds in both, and a segment is filled where it is in both, each part
// knowing the segment by its twin among the part's distinct ones.
pass merged(const pass &a, const pass &b, unsigned levels)
{
	const std::size_t count = std::size_t{1} << levels;
	pass p{.seg = a.seg, .held = std::min(a.held, b.held)};
	if (p.held == 0)
		return p;
	for (std::size_t t = 0; t < (count >> p.held); ++t)
		p.filled[t] = a.filled[t % (count >> a.held)] & b.filled[t % (count >> b.held)];
	return p;
}

// One scan of the whole segments. A large image is read in two parts side by
// side, the first and second half of each segment: one thread that copies and
// compares leaves a second core idle, and reading in two costs no more.
failure halvings_held(const image_bytes &in, std::uint64_t seg, unsigned levels, pass &p)
{
	constexpr std::uint64_t worth_two = 64 << 20;
	std::atomic<bool> stop = false;
	std::uint64_t half = seg / 2 / chunk * chunk;
	if (seg << levels < worth_two || half == 0 || std::thread::hardware_concurrency() < 2)
		return scan_halvings(in, seg, levels, 0, seg, p, stop);
	pass second;
	failure later;
	{
		std::jthread other(
		    [&] { later = scan_halvings(in, seg, levels, half, seg, second, stop); });
		if (failure f = scan_halvings(in, seg, levels, 0, half, p, stop)) {
			stop = true;
			return f;
		}
	}
	if (later)
		return later;
	p = merged(p, second, levels);
	return {};
}

// The smallest bytes / 2^k that the image repeats, k >= 1, if it repeats, and
// the last pass that read the whole image.
failure find_mirror(const image_bytes &in, std::uint64_t bytes, std::optional<std::uint64_t> &mirror,
                    pass &whole)
{
	mirror.reset();
	for (std::uint64_t n = bytes; n >= 2 && n % 2 == 0;) {
		unsigned levels = std::min<unsigned>(most_levels, static_cast<unsigned>(std::countr_zero(n)));
		pass p;
		if (failure f = halvings_held(in, n >> levels, levels, p))
			return f;
		if (p.held == 0)
			break;
		whole = p;
		n >>= p.held;
		mirror = n;
		if (p.held < levels)
			break;
	}
	return {};
}

// Where the data ends before a run of value at the end of the first len bytes.
failure data_end_before(const image_bytes &in, std::uint64_t len, unsigned char value,
                        std::uint64_t &end)
{
	platform::page_buffer bank(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, len)));
	for (end = len; end > 0;) {
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end));
		if (failure f = read_failure(in.read(bank.data(), n, end - n)))
			return f;
		if (!(fill_bits(bank.data(), n) & fill_bit(value))) {
			while (bank.data()[n - 1] == value)
				--n, --end;
			return {};
		}
		end -= n;
	}
	return {};
}

// A small image is read whole, in one read, rather than in pieces of a
// sixteenth of it.
constexpr std::uint64_t held_whole = 64 << 10;

failure analyse_bytes(const image_bytes &in, std::uint64_t bytes, image &im)
{
	im = {};
	im.bytes = bytes;
	pass whole;
	if (failure f = find_mirror(in, bytes, im.mirror, whole))
		return f;
	std::uint64_t first = im.mirror.value_or(bytes);
	im.data_end = first;
	if (first > 0) {
		unsigned char last = 0;
		if (failure f = read_failure(in.read(&last, 1, first - 1)))
			return f;
		if (last == 0x00 || last == 0xff) {
			im.fill = last;
			// The first copy is the pass's first segments; trailing filled
			// ones need no second reading.
			std::uint64_t len = first;
			while (whole.held > 0 && len > 0 && (whole.filled[len / whole.seg - 1] & fill_bit(last)))
				len -= whole.seg;
			if (failure f = data_end_before(in, len, last, im.data_end))
				return f;
		}
	}
	im.fits = std::max(kilobit, std::bit_ceil(im.data_end));
	return {};
}

}  // namespace

failure analyse(int fd, std::uint64_t start, std::uint64_t bytes, image &im)
{
	if (bytes > held_whole)
		return analyse_bytes({.fd = fd, .start = start}, bytes, im);
	platform::page_buffer held(static_cast<std::size_t>(bytes));
	if (failure f = read_failure(platform::read_exactly(fd, held.data(), static_cast<std::size_t>(bytes), start)))
		return f;
	return analyse_bytes({.fd = fd, .start = start, .held = held.data()}, bytes, im);
}

failure find_header(int fd, std::uint64_t start, std::uint64_t bytes, header &h)
{
	h = {};
	unsigned char b[16] = {};
	std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, bytes));
	if (failure f = read_failure(platform::read_exactly(fd, b, got, start)))
		return f;
	auto starts = [&](std::string_view magic, std::size_t at) {
		return got >= at + magic.size() && std::memcmp(b + at, magic.data(), magic.size()) == 0;
	};
	if (starts("NES\x1a", 0)) {
		bool trainer = b[6] & 4, nes2 = (b[7] & 0x0c) == 0x08;
		h.bytes = trainer ? 16 + 512 : 16;
		h.what = std::string("a 16-byte ") + (nes2 ? "NES 2.0" : "iNES") + " header" +
		         (trainer ? " and a 512-byte trainer" : "");
	} else if (starts("FDS\x1a", 0)) {
		h = {16, "a 16-byte FDS header"};
	} else if (starts("LYNX", 0)) {
		h = {64, "a 64-byte Lynx header"};
	} else if (starts("ATARI7800", 1)) {
		h = {128, "a 128-byte Atari 7800 header"};
	} else if (bytes > 512 && bytes % 1024 == 512) {
		h = {512, "a 512-byte copier header"};
	}
	if (h.bytes > bytes)  // too short to hold one
		h = {};
	return {};
}

namespace {

// An N64 image starts 80 37 12 40 in its own, big-endian order; a dump in
// swapped 16-bit words (.v64) 37 80 40 12, one in reversed 32-bit words
// (.n64) 40 12 37 80.
failure find_n64_order(int fd, std::uint64_t start, std::uint64_t bytes, dump &d)
{
	unsigned char b[4] = {};
	if (bytes < sizeof b)
		return {};
	if (failure f = read_failure(platform::read_exactly(fd, b, sizeof b, start)))
		return f;
	const struct {
		unsigned char first[4];
		unsigned order;
	} orders[] = {{{0x80, 0x37, 0x12, 0x40}, 0}, {{0x37, 0x80, 0x40, 0x12}, 2},
	              {{0x40, 0x12, 0x37, 0x80}, 4}};
	for (const auto &o : orders)
		if (std::memcmp(b, o.first, sizeof b) == 0) {
			d.n64 = true;
			d.order = o.order;
		}
	return {};
}

}  // namespace

failure analyse_dump(int fd, std::uint64_t start, std::uint64_t bytes, const header &head, dump &d)
{
	d = {};
	if (failure f = find_n64_order(fd, start, bytes, d))
		return f;
	d.head = head;
	if (failure f = analyse(fd, start, bytes, d.whole))
		return f;
	if (d.head.bytes == 0) {
		d.body = d.whole;
		return {};
	}
	return analyse(fd, start + d.head.bytes, bytes - d.head.bytes, d.body);
}

std::vector<candidate> candidates(const dump &d)
{
	const image &im = d.body;
	std::uint64_t h = d.head.bytes;
	std::vector<candidate> c;
	c.push_back({.what = "file", .bytes = d.whole.bytes});
	if (h > 0)
		c.push_back({.what = "image", .from = h, .bytes = im.bytes});
	if (im.mirror)
		c.push_back({.what = "copy", .from = h, .bytes = *im.mirror});
	c.push_back({.what = "data", .from = h, .bytes = im.data_end});
	std::uint64_t kept = std::min(im.fits, im.bytes), rest = im.fits - kept;
	if (im.fill || rest == 0) {
		c.push_back({.what = "chip", .from = h, .bytes = kept, .fill_count = rest, .fill = im.fill});
	} else {
		c.push_back({.what = "chip", .from = h, .bytes = kept, .fill_count = rest, .fill = 0xff});
		c.push_back({.what = "chip", .from = h, .bytes = kept, .fill_count = rest, .fill = 0x00});
	}
	return c;
}

}  // namespace mbtrim
