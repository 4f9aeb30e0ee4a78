#pragma once
// SMD copier files, read as the plain image they hold.

#include "records.hpp"

#include <cstddef>
#include <cstdint>

namespace mbtrim {

// Reads an SMD copier file, a 512-byte header then blocks of 16 KiB whose
// first half holds the odd bytes and second half the even bytes of the
// block, from in to its end into out as the plain image.
bool read_smd(int in, int out, std::uint64_t &bytes, record_error &e);

// Whether a file is an SMD copier file by its length and its marks.
bool looks_like_smd(const unsigned char *head, std::size_t n, std::uint64_t bytes);

constexpr std::uint64_t smd_block = 16 << 10, smd_header = 512;

}  // namespace mbtrim
