// Chip sets: an image dealt out to chips, and chips woven back.

#include "chips.hpp"
#include "platform_io.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <utility>

namespace mbtrim {

namespace {

// With the width known to the compiler, and the lanes held where no write
// can change them, the loops run several times faster.
template <std::size_t w>
void unweave_by(const unsigned char *bytes, std::size_t n, unsigned char *const *lanes)
{
	unsigned char *lane[w];
	std::copy(lanes, lanes + w, lane);
	std::size_t whole = n / w;
	for (std::size_t i = 0; i < whole; ++i)
		for (std::size_t l = 0; l < w; ++l)
			lane[l][i] = bytes[i * w + l];
	for (std::size_t l = 0; l < n % w; ++l)
		lane[l][whole] = bytes[whole * w + l];
}

template <std::size_t w>
void weave_by(const unsigned char *const *lanes, std::size_t n, unsigned char *bytes)
{
	const unsigned char *lane[w];
	std::copy(lanes, lanes + w, lane);
	std::size_t whole = n / w;
	for (std::size_t i = 0; i < whole; ++i)
		for (std::size_t l = 0; l < w; ++l)
			bytes[i * w + l] = lane[l][i];
	for (std::size_t l = 0; l < n % w; ++l)
		bytes[whole * w + l] = lane[l][whole];
}

// The compiler makes the 16-bit swap a vector loop of its own, but not the
// 32-bit one: that takes SSSE3's byte shuffle, which nearly every x86-64 has,
// asked for where the processor says so. How many bytes it did, whole words.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) std::size_t reverse_words_ssse3(unsigned char *bytes, std::size_t n)
{
	const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
	std::size_t i = 0;
	for (; i + 16 <= n; i += 16) {
		__m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i), _mm_shuffle_epi8(w, order));
	}
	return i;
}
#endif

std::size_t reverse_words_fast(unsigned char *bytes, std::size_t n)
{
#if defined(__x86_64__)
	if (__builtin_cpu_supports("ssse3"))
		return reverse_words_ssse3(bytes, n);
#endif
	(void)bytes;
	(void)n;
	return 0;
}

}  // namespace

void swap_words(unsigned char *bytes, std::size_t n, unsigned word)
{
	if (word == 4) {
		std::size_t i = reverse_words_fast(bytes, n);
		for (; i + 3 < n; i += 4) {
			std::swap(bytes[i], bytes[i + 3]);
			std::swap(bytes[i + 1], bytes[i + 2]);
		}
		return;
	}
	for (std::size_t i = 0; i + 1 < n; i += 2)
		std::swap(bytes[i], bytes[i + 1]);
}

void unweave(const unsigned char *bytes, std::size_t n, std::size_t w, unsigned char *const *lanes)
{
	if (w == 2)
		return unweave_by<2>(bytes, n, lanes);
	if (w == 4)
		return unweave_by<4>(bytes, n, lanes);
	for (std::size_t i = 0; i < n; ++i)
		lanes[i % w][i / w] = bytes[i];
}

void weave(const unsigned char *const *lanes, std::size_t n, std::size_t w, unsigned char *bytes)
{
	if (w == 2)
		return weave_by<2>(lanes, n, bytes);
	if (w == 4)
		return weave_by<4>(lanes, n, bytes);
	for (std::size_t i = 0; i < n; ++i)
		bytes[i] = lanes[i % w][i / w];
}

std::error_code dealer::put(unsigned char *bytes, std::size_t n)
{
	if (set_.swap)
		swap_words(bytes, n, set_.swap);
	while (n > 0) {
		std::uint64_t left_in_bank = set_.bank() - done_ % set_.bank();
		std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_in_bank));
		if (std::error_code ec = deal_bank(bytes, part))
			return ec;
		done_ += part;
		bytes += part;
		n -= part;
	}
	return {};
}

// Deals n bytes that all belong to the bank at hand.
std::error_code dealer::deal_bank(const unsigned char *bytes, std::size_t n)
{
	std::size_t w = set_.lanes;
	std::size_t first = static_cast<std::size_t>(done_ / set_.bank()) * w;
	if (w == 1)
		return write(first, bytes, n);
	// A piece may start in any lane: the lanes are taken from that one on.
	std::size_t phase = static_cast<std::size_t>(done_ % w);
	std::size_t each = n / w + 1;
	if (scratch_.size() < each * w)
		scratch_.resize(each * w);
	unsigned char *lanes[4];
	for (std::size_t j = 0; j < w; ++j)
		lanes[j] = scratch_.data() + (phase + j) % w * each;
	unweave(bytes, n, w, lanes);
	for (std::size_t j = 0; j < w; ++j) {
		std::size_t got = n / w + (j < n % w ? 1 : 0);
		std::size_t lane = (phase + j) % w;
		if (std::error_code ec = write(first + lane, lanes[j], got))
			return ec;
	}
	return {};
}

std::error_code dealer::finish()
{
	for (std::size_t chip = 0; records_ && chip < records_->size(); ++chip)
		if (std::error_code ec = (*records_)[chip]->finish()) {
			fault_ = chip;
			return ec;
		}
	return {};
}

std::error_code dealer::write(std::size_t chip, const unsigned char *bytes, std::size_t n)
{
	if (n == 0)
		return {};
	std::error_code ec = records_ ? (*records_)[chip]->put(bytes, n)
	                              : platform::write_all(chips_[chip], bytes, n);
	if (ec)
		fault_ = chip;
	else if (sums_)
		(*sums_)[chip].add(bytes, n);
	return ec;
}

}  // namespace mbtrim
