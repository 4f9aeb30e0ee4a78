// Two threads reading one descriptor by offset, as the analysis and the sums
// of --info --sums do: every block must be the bytes at its offset, and the
// file position where it was. Run under Wine; exits 1 on the first mismatch.

#include "platform_io.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t block = 4096, blocks = 2048;

unsigned char byte_at(std::uint64_t at)
{
	return static_cast<unsigned char>(at * 2654435761u >> 13);
}

// Reads reads blocks at offsets that walk the file, and counts the wrong ones.
int wrong_blocks(int fd, unsigned seed, int reads)
{
	std::vector<unsigned char> buf(block);
	int wrong = 0;
	std::uint64_t n = seed;
	for (int i = 0; i < reads; ++i) {
		n = n * 6364136223846793005u + 1442695040888963407u;
		std::uint64_t at = (n >> 33) % blocks * block;
		if (mbtrim::platform::read_at(fd, buf.data(), block, at) != static_cast<long long>(block)) {
			++wrong;
			continue;
		}
		for (std::size_t j = 0; j < block; ++j)
			if (buf[j] != byte_at(at + j)) {
				++wrong;
				break;
			}
	}
	return wrong;
}

}  // namespace

int main()
{
	const char *path = "read_at_check.bin";
	std::FILE *f = std::fopen(path, "wb");
	if (!f)
		return 2;
	for (std::uint64_t at = 0; at < block * blocks; ++at)
		std::fputc(byte_at(at), f);
	if (std::fclose(f) != 0)
		return 2;

	int fd = _open(path, _O_RDONLY | _O_BINARY);
	if (fd < 0 || _lseeki64(fd, 12345, SEEK_SET) != 12345)
		return 2;
	int wrong[2] = {};
	std::thread other([&] { wrong[1] = wrong_blocks(fd, 2, 4000); });
	wrong[0] = wrong_blocks(fd, 1, 4000);
	other.join();
	long long left_at = _lseeki64(fd, 0, SEEK_CUR);
	_close(fd);
	std::remove(path);
	std::printf("%d and %d wrong blocks of 4000, position %lld\n", wrong[0], wrong[1], left_at);
	return wrong[0] == 0 && wrong[1] == 0 && left_at == 12345 ? 0 : 1;
}
