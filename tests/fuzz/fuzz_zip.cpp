#include "writers.hpp"
#include "zip.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

int memory_file(const std::uint8_t *data, std::size_t size)
{
	int fd = memfd_create("zip", 0);
	if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)))
		std::abort();
	return fd;
}

// The bytes written to out, as a file's size and CRC32.
std::pair<std::uint64_t, std::uint32_t> written(int out)
{
	struct stat st {};
	if (fstat(out, &st) != 0)
		std::abort();
	std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
	if (pread(out, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
		std::abort();
	uLong crc = crc32(0, bytes.data(), static_cast<uInt>(bytes.size()));
	return {bytes.size(), static_cast<std::uint32_t>(crc)};
}

// Each member read out comes to its size and CRC32, or is refused in words,
// and never writes past its size. Those declared past 4 MiB are left, as
// the fuzzer's time is better spent elsewhere.
void read_each(int in, const std::vector<mbtrim::zip_member> &members)
{
	for (const mbtrim::zip_member &m : members) {
		if (m.size > 4 << 20)
			continue;
		int out = memory_file(nullptr, 0);
		mbtrim::zip_error e = mbtrim::read_zip_member(in, m, out);
		auto [size, crc] = written(out);
		close(out);
		if (size > m.size || (e && mbtrim::zip_error_text(e).empty()) ||
		    (!e && (size != m.size || crc != m.crc || !mbtrim::zip_readable(m))))
			std::abort();
	}
}

}  // namespace

// A zip archive is a file from anywhere: whatever its bytes, reading its
// directory gives members whose data lie inside it and apart, or a reason.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	int in = memory_file(data, size);
	(void)mbtrim::looks_like_zip(data, std::min(size, mbtrim::looks_like_zip_wants), size);
	std::vector<mbtrim::zip_member> members;
	mbtrim::zip_error e = mbtrim::read_zip_directory(in, size, members);
	if (e) {
		if (!members.empty() || mbtrim::zip_error_text(e).empty())
			std::abort();
		close(in);
		return 0;
	}
	std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
	for (const mbtrim::zip_member &m : members) {
		if (m.data > size || m.compressed > size - m.data)
			std::abort();
		spans.emplace_back(m.data, m.data + m.compressed);
	}
	std::sort(spans.begin(), spans.end());
	for (std::size_t i = 1; i < spans.size(); ++i)
		if (spans[i].first < spans[i - 1].second)
			std::abort();
	read_each(in, members);
	close(in);
	return 0;
}
