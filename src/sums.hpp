#pragma once

// The checksums: what identifies a dump in the databases and on the labels,
// CRC32 (as zip has it), SHA-1 and the 32-bit sum of the bytes that EPROM
// programmers show.

#include "errors.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

struct sums {
	std::uint64_t bytes = 0;
	std::array<unsigned char, 4> crc32{};
	std::array<unsigned char, 20> sha1{};
	std::uint32_t sum = 0;
	// Taken only where a DAT asks for them; zero otherwise.
	std::array<unsigned char, 16> md5{};
	std::array<unsigned char, 32> sha256{};

	bool operator==(const sums &) const = default;
};

// The algorithms on one stream of bytes. The library is started the first
// time one is made, and only then.
class hash {
public:
	enum kind { crc32 = 1, sha1 = 2, sum = 4, all = 7, md5 = 8, sha256 = 16 };
	explicit hash(int kinds = all);
	hash(const hash &);
	hash &operator=(const hash &) = delete;
	~hash();

	void add(const unsigned char *bytes, std::size_t n);
	void add_fill(unsigned char value, std::uint64_t count);
	std::uint64_t bytes() const;
	// What the bytes so far give; the hash can go on after.
	sums result() const;

private:
	struct state;
	std::unique_ptr<state> s_;
};

// A stretch of a file to sum: its bytes from offset from on, the first
// bytes of them, then count bytes of fill.
struct stretch {
	std::uint64_t from = 0, bytes = 0, fill_count = 0;
	unsigned char fill = 0;
};

// Feeds h the bytes of fd from offset from on, from h.bytes() of them to
// bytes, a piece at a time; each piece is put in order first where order
// is given.
failure hash_file(hash &h, int fd, std::uint64_t from, std::uint64_t bytes,
                  const std::function<void(unsigned char *, std::size_t)> &order = {});

// The sums of kinds of a stretch of fd, read from scratch.
failure sum_stretch(int fd, const stretch &s, int kinds, sums &got);

// Hashes streams of a file, each its bytes from an offset to the same end, in
// one sequential read, CRC32 and SHA-1 side by side on threads of their own,
// while the caller goes on. Along the way it keeps the state of each hash
// every so often, at most a few hundred of them, so that the sums of any
// prefix of a stream, once the read is over, take only the bytes since the
// last state kept before it. fd is read by offset, so it must be a file.
class sum_pass {
public:
	sum_pass(int fd, const std::vector<std::uint64_t> &starts, std::uint64_t end);
	~sum_pass();
	sum_pass(const sum_pass &) = delete;
	sum_pass &operator=(const sum_pass &) = delete;

	// Waits for the read to end, and tells how it went.
	failure wait();

	// After wait: the sums of a stretch of one of the streams.
	failure sum(const stretch &s, sums &got);

private:
	struct worker;
	void read();

	int fd_;
	std::uint64_t first_, end_;
	std::vector<std::unique_ptr<worker>> workers_;
	failure fault_;
	bool fed_ = false;  // a file of one chunk, hashed by wait()
	struct pipeline;
	std::unique_ptr<pipeline> run_;
};

}  // namespace mbtrim
