#include "chips.hpp"
#include "contents.hpp"
#include "copy.hpp"
#include "dealt.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

int memory_file(const std::vector<std::uint8_t> &bytes)
{
	int fd = memfd_create("deal", 0);
	if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
		std::abort();
	return fd;
}

// The set as it is meant to be, the slow way: the cut from offset, filled,
// and dealt the plain way.
std::vector<std::vector<std::uint8_t>> expected(std::vector<std::uint8_t> in, std::size_t offset,
                                                const mbtrim::layout &set,
                                                std::optional<std::uint8_t> pad, bool mirror)
{
	std::vector<std::uint8_t> image;
	for (std::size_t i = offset; i < in.size() && image.size() < set.image(); ++i)
		image.push_back(in[i]);
	std::size_t period = image.size();
	while (image.size() < set.image() && (pad || (mirror && period)))
		image.push_back(pad ? *pad : image[image.size() - period]);
	return dealt(image, set);
}

}  // namespace

// Random bytes read from an offset, filled or not, swapped or not, and dealt
// in pieces of random length, whole words, must land where the slow way puts them; and
// weaving the lanes back gives the bytes they were dealt from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	FuzzedDataProvider fdp(data, size);
	mbtrim::layout set;
	set.lanes = std::size_t{1} << fdp.ConsumeIntegralInRange(0, 2);
	set.chips = set.lanes * fdp.ConsumeIntegralInRange<std::size_t>(1, 4);
	set.chip = fdp.ConsumeIntegralInRange<std::uint64_t>(1, 300);
	set.swap = fdp.PickValueInArray({0u, 2u, 4u});
	std::size_t offset = fdp.ConsumeIntegralInRange<std::size_t>(0, 64);
	int fill = fdp.ConsumeIntegralInRange(0, 2);
	std::optional<std::uint8_t> pad;
	if (fill == 1)
		pad = fdp.ConsumeIntegral<std::uint8_t>();
	// Whole words at a time, as the pipeline deals them.
	std::size_t piece = (set.swap == 4 ? 4 : 2) * fdp.ConsumeIntegralInRange<std::size_t>(1, 200);
	std::vector<std::uint8_t> in = fdp.ConsumeRemainingBytes<std::uint8_t>();

	int from = memory_file(in);
	lseek(from, static_cast<off_t>(offset), SEEK_SET);
	std::vector<int> chips;
	for (std::size_t c = 0; c < set.chips; ++c)
		chips.push_back(memory_file({}));
	mbtrim::cut_reader reader(from, set.image(), pad, fill == 2);
	mbtrim::dealer to(set, chips);
	std::vector<std::uint8_t> buf(piece);
	for (;;) {
		mbtrim::copy_result c = reader.read(buf.data(), piece);
		if (c.where != mbtrim::fault::none) {
			// Only an empty input has nothing to repeat.
			if (fill != 2 || offset < in.size())
				std::abort();
			break;
		}
		if (to.put(buf.data(), static_cast<std::size_t>(c.copied)))
			std::abort();
		if (c.copied < piece)
			break;
	}
	std::vector<std::vector<std::uint8_t>> want = expected(in, offset, set, pad, fill == 2);
	for (std::size_t c = 0; c < set.chips; ++c) {
		if (contents(chips[c]) != want[c])
			std::abort();
		close(chips[c]);
	}
	close(from);

	std::vector<std::uint8_t> lanes[4], woven(in.size());
	unsigned char *lane[4];
	for (std::size_t l = 0; l < set.lanes; ++l) {
		lanes[l].resize(in.size() / set.lanes + 1);
		lane[l] = lanes[l].data();
	}
	mbtrim::unweave(in.data(), in.size(), set.lanes, lane);
	for (std::size_t i = 0; i < in.size(); ++i)
		if (lanes[i % set.lanes][i / set.lanes] != in[i])
			std::abort();
	mbtrim::weave(lane, in.size(), set.lanes, woven.data());
	if (woven != in)
		std::abort();
	return 0;
}
