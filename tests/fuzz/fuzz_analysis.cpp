#include "analysis.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The file the images go through, made once and reused by every run.
struct scratch {
	std::string dir;
	std::string file;
	int fd = -1;

	scratch()
	{
		char tmpl[] = "/tmp/mbtrim-fuzz-XXXXXX";
		if (!mkdtemp(tmpl))
			std::abort();
		dir = tmpl;
		file = dir + "/image";
		fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
		if (fd < 0)
			std::abort();
	}
	~scratch()
	{
		close(fd);
		unlink(file.c_str());
		rmdir(dir.c_str());
	}
};

// An image as dumps come: a unit of data and fill runs, long enough to span
// several reads, repeated a power of two times, with a few bytes changed.
bytes image_from(FuzzedDataProvider &fdp)
{
	bytes unit;
	for (int pieces = fdp.ConsumeIntegralInRange(1, 4); pieces > 0; --pieces) {
		std::size_t len = fdp.ConsumeIntegralInRange<std::size_t>(0, 300000);
		switch (fdp.ConsumeIntegralInRange(0, 2)) {
		case 0: {
			std::minstd_rand random(fdp.ConsumeIntegral<std::uint32_t>());
			for (std::size_t i = 0; i < len; ++i)
				unit.push_back(static_cast<std::uint8_t>(random()));
			break;
		}
		case 1:
			unit.insert(unit.end(), len, 0x00);
			break;
		default:
			unit.insert(unit.end(), len, 0xff);
			break;
		}
	}
	std::size_t copies = std::size_t{1} << fdp.ConsumeIntegralInRange(0, 8);
	while (copies > 1 && unit.size() * copies > (std::size_t{8} << 20))
		copies /= 2;
	bytes all;
	for (std::size_t i = 0; i < copies; ++i)
		all.insert(all.end(), unit.begin(), unit.end());
	for (int changes = fdp.ConsumeIntegralInRange(0, 3); changes > 0 && !all.empty(); --changes)
		all[fdp.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)] = fdp.ConsumeIntegral<std::uint8_t>();
	return all;
}

// The same reading done the plain way, on the whole image in memory.
mbtrim::image plainly(const bytes &b)
{
	mbtrim::image im;
	im.bytes = b.size();
	for (std::size_t n = b.size(); n >= 2 && n % 2 == 0; n /= 2) {
		std::size_t half = n / 2;
		if (std::memcmp(b.data(), b.data() + half, b.size() - half) != 0)
			break;
		im.mirror = half;
	}
	std::size_t first = im.mirror.value_or(b.size());
	im.data_end = first;
	if (first > 0 && (b[first - 1] == 0x00 || b[first - 1] == 0xff)) {
		im.fill = b[first - 1];
		while (im.data_end > 0 && b[im.data_end - 1] == *im.fill)
			--im.data_end;
	}
	im.fits = 128;
	while (im.fits < im.data_end)
		im.fits *= 2;
	return im;
}

}  // namespace

// Images built from the input must read the same through the analysis, which
// sees a chunk at a time, as they do whole.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static scratch s;
	FuzzedDataProvider fdp(data, size);
	bytes b = image_from(fdp);
	if (ftruncate(s.fd, 0) != 0 ||
	    pwrite(s.fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size()))
		std::abort();
	mbtrim::image got;
	if (mbtrim::analyse(s.fd, 0, b.size(), got))
		std::abort();
	mbtrim::image want = plainly(b);
	if (got.mirror != want.mirror || got.fill != want.fill || got.data_end != want.data_end ||
	    got.fits != want.fits)
		std::abort();
	return 0;
}
