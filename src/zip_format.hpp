#pragma once
// The zip format's records as the reader's files share them: signatures,
// fixed sizes and little-endian fields. Not for other concerns.

#include <cstddef>
#include <cstdint>

namespace mbtrim::zip_format {

inline constexpr std::uint32_t local_signature = 0x04034b50, central_signature = 0x02014b50,
                               end_signature = 0x06054b50, zip64_end_signature = 0x06064b50,
                               locator_signature = 0x07064b50;
// The fixed part of each record.
inline constexpr std::size_t local_bytes = 30, central_bytes = 46, end_bytes = 22,
                             locator_bytes = 20, zip64_end_bytes = 56;
inline constexpr std::size_t comment_most = 0xffff;
inline constexpr std::uint16_t encrypted_flag = 1, utf8_flag = 1 << 11;
inline constexpr std::uint16_t zip64_extra = 1;
inline constexpr std::uint16_t max16 = 0xffff;
inline constexpr std::uint32_t max32 = 0xffffffff;

inline std::uint16_t le16(const unsigned char *p)
{
	return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t le32(const unsigned char *p)
{
	return static_cast<std::uint32_t>(le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

inline std::uint64_t le64(const unsigned char *p)
{
	return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

}  // namespace mbtrim::zip_format
