#pragma once

// The copy: a prefix of the input, then padding or repeats if asked for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

namespace mbtrim {

// A buffer that starts on a page boundary: reads into one that starts just
// past a boundary ran at a third of the speed.
class buffer {
public:
	explicit buffer(std::size_t size);
	unsigned char *data() { return storage_.get() + skip_; }
	std::size_t size() const { return size_; }

private:
	static constexpr std::size_t page = 4096;
	std::size_t size_;
	std::unique_ptr<unsigned char[]> storage_;
	std::size_t skip_;
};

enum class fault { none, read, write };  // which side a failure belongs to

struct copy_result {
	fault where = fault::none;
	std::error_code error;
	std::uint64_t copied = 0;
};

// Copies the first size bytes of in, or all of it if shorter, to out.
copy_result copy_prefix(int in, int out, std::uint64_t size);

// Writes count bytes of value to out.
copy_result fill(int out, std::uint64_t count, unsigned char value);

// Writes count more bytes to out by repeating the copied bytes that the
// prefix just took from in. A file input is read again; a pipe cannot be, so
// its copy is read back from out, when out_readable says it can be.
copy_result mirror(int in, int out, bool out_readable, std::uint64_t copied,
                   std::uint64_t count);

}  // namespace mbtrim
