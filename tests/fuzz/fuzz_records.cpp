#include "records.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A record file may put a byte at 4 GiB; the image of one is bounded here,
// where the gap before it fails to be written, as a full disk would.
struct bounded_files {
	bounded_files()
	{
		std::signal(SIGXFSZ, SIG_IGN);
		rlimit most{4 << 20, 4 << 20};
		if (setrlimit(RLIMIT_FSIZE, &most) != 0)
			std::abort();
	}
};

int memory_file(const std::uint8_t *data, std::size_t size)
{
	int fd = memfd_create("records", 0);
	if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) ||
	    lseek(fd, 0, SEEK_SET) != 0)
		std::abort();
	return fd;
}

}  // namespace

// A record file is text from anywhere: whatever its bytes, reading it gives
// an image as long as its ranges reach, or a reason; and what looks_like
// makes of it is no more than a guess.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static bounded_files bounded;
	if (size == 0)
		return 0;
	(void)mbtrim::looks_like(data + 1, size - 1, size - 1);
	mbtrim::format f = data[0] & 1 ? mbtrim::format::srec : mbtrim::format::ihex;
	std::uint64_t base = data[0] & 2 ? 0x100 : 0;
	int in = memory_file(data + 1, size - 1), out = memory_file(nullptr, 0);
	std::uint64_t bytes = 0;
	std::vector<mbtrim::record_range> ranges;
	mbtrim::record_error e;
	bool read = mbtrim::read_records(in, f, base, 0xff, out, bytes, ranges, e);
	struct stat st {};
	if (fstat(out, &st) != 0)
		std::abort();
	close(in);
	close(out);
	if (!read) {
		if (!e)
			std::abort();
		return 0;
	}
	for (std::size_t i = 0; i < ranges.size(); ++i)  // in order, apart, from the base
		if (ranges[i].last < ranges[i].first || ranges[i].first < (i ? ranges[i - 1].last + 2 : base))
			std::abort();
	std::uint64_t end = ranges.empty() ? base : ranges.back().last + 1;
	if (end - base != bytes || static_cast<std::uint64_t>(st.st_size) != bytes)
		std::abort();
	return 0;
}
