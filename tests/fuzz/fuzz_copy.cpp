#include "contents.hpp"
#include "copy.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Files the copies go through, made once and reused by every run.
struct scratch {
	std::string dir;
	std::string in;
	std::string out;

	scratch()
	{
		char tmpl[] = "/tmp/mbtrim-fuzz-XXXXXX";
		if (!mkdtemp(tmpl))
			std::abort();
		dir = tmpl;
		in = dir + "/in";
		out = dir + "/out";
	}
	~scratch()
	{
		unlink(in.c_str());
		unlink(out.c_str());
		rmdir(dir.c_str());
	}
};

void write_all(int fd, const std::vector<std::uint8_t> &bytes)
{
	if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
		std::abort();
}

// A file, or a pipe large enough to hold all the bytes before the copy starts.
int source(const scratch &s, const std::vector<std::uint8_t> &bytes, bool piped)
{
	if (piped) {
		int p[2];
		if (pipe(p) != 0 || fcntl(p[1], F_SETPIPE_SZ, 1 << 20) < 0)
			std::abort();
		write_all(p[1], bytes);
		close(p[1]);
		return p[0];
	}
	int fd = open(s.in.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0)
		std::abort();
	write_all(fd, bytes);
	lseek(fd, 0, SEEK_SET);
	return fd;
}

}  // namespace

// Random bytes copied through the real copy routine, from a file or a pipe,
// must come out as exactly their first size bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static scratch s;
	FuzzedDataProvider fdp(data, size);
	bool piped = fdp.ConsumeBool();
	std::uint64_t bound = fdp.ConsumeBool() ? fdp.ConsumeIntegral<std::uint64_t>()
	                                        : fdp.ConsumeIntegralInRange<std::uint64_t>(0, 1 << 18);
	std::vector<std::uint8_t> bytes = fdp.ConsumeRemainingBytes<std::uint8_t>();

	int in = source(s, bytes, piped);
	int out = open(s.out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (out < 0)
		std::abort();
	mbtrim::copy_result r = mbtrim::copy_prefix(in, out, bound);
	if (r.where != mbtrim::fault::none)
		std::abort();
	if (bound < bytes.size())
		bytes.resize(static_cast<std::size_t>(bound));
	if (contents(out) != bytes)
		std::abort();
	close(in);
	close(out);
	return 0;
}
