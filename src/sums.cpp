// The checksums, through libgcrypt, which uses the processor's SHA and
// carry-less multiply instructions where it has them.

#include "sums.hpp"
#include "platform_io.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>

namespace mbtrim {

namespace {

constexpr std::size_t chunk = 2 << 20;

// Started once, by the first hash made: a run without sums never starts it.
bool start_library()
{
	if (!gcry_check_version(GCRYPT_VERSION))
		return false;
	gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
	gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
	return true;
}

gcry_md_hd_t open_md(int algo)
{
	static const bool started = start_library();
	gcry_md_hd_t h = nullptr;
	if (!started || gcry_md_open(&h, algo, 0) != 0)
		throw std::bad_alloc();
	return h;
}

gcry_md_hd_t copy_md(gcry_md_hd_t from)
{
	gcry_md_hd_t h = nullptr;
	if (from && gcry_md_copy(&h, from) != 0)
		throw std::bad_alloc();
	return h;
}

}  // namespace

struct hash::state {
	gcry_md_hd_t crc = nullptr, sha = nullptr, md5 = nullptr, sha256 = nullptr;
	bool summing = false;
	std::uint64_t bytes = 0;
	std::uint32_t sum = 0;

	~state()
	{
		gcry_md_close(crc);
		gcry_md_close(sha);
		gcry_md_close(md5);
		gcry_md_close(sha256);
	}
};

hash::hash(int kinds) : s_(std::make_unique<state>())
{
	if (kinds & crc32)
		s_->crc = open_md(GCRY_MD_CRC32);
	if (kinds & sha1)
		s_->sha = open_md(GCRY_MD_SHA1);
	if (kinds & md5)
		s_->md5 = open_md(GCRY_MD_MD5);
	if (kinds & sha256)
		s_->sha256 = open_md(GCRY_MD_SHA256);
	s_->summing = kinds & sum;
}

hash::hash(const hash &o) : s_(std::make_unique<state>())
{
	s_->crc = copy_md(o.s_->crc);
	s_->sha = copy_md(o.s_->sha);
	s_->md5 = copy_md(o.s_->md5);
	s_->sha256 = copy_md(o.s_->sha256);
	s_->summing = o.s_->summing;
	s_->bytes = o.s_->bytes;
	s_->sum = o.s_->sum;
}

hash::~hash() = default;

std::uint64_t hash::bytes() const
{
	return s_->bytes;
}

void hash::add(const unsigned char *bytes, std::size_t n)
{
	if (s_->crc)
		gcry_md_write(s_->crc, bytes, n);
	for (gcry_md_hd_t h : {s_->sha, s_->md5, s_->sha256})
		if (h)
			gcry_md_write(h, bytes, n);
	if (s_->summing) {
		std::uint32_t total = 0;
		for (std::size_t i = 0; i < n; ++i)
			total += bytes[i];
		s_->sum += total;
	}
	s_->bytes += n;
}

void hash::add_fill(unsigned char value, std::uint64_t count)
{
	std::vector<unsigned char> fill(static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk)), value);
	for (std::uint64_t done = 0; done < count;) {
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fill.size(), count - done));
		add(fill.data(), n);
		done += n;
	}
}

sums hash::result() const
{
	sums r;
	r.bytes = s_->bytes;
	r.sum = s_->sum;
	auto read = [](gcry_md_hd_t h, auto &out) {
		if (!h)
			return;
		gcry_md_hd_t done = copy_md(h);
		std::memcpy(out.data(), gcry_md_read(done, 0), out.size());
		gcry_md_close(done);
	};
	read(s_->crc, r.crc32);
	read(s_->sha, r.sha1);
	read(s_->md5, r.md5);
	read(s_->sha256, r.sha256);
	return r;
}

failure hash_file(hash &h, int fd, std::uint64_t from, std::uint64_t bytes,
                  const std::function<void(unsigned char *, std::size_t)> &order)
{
	if (h.bytes() >= bytes)
		return {};
	platform::page_buffer bank(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, bytes - h.bytes())));
	while (h.bytes() < bytes) {
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, bytes - h.bytes()));
		if (std::error_code ec = platform::read_exactly(fd, bank.data(), n, from + h.bytes()))
			return read_failure(ec);
		if (order)
			order(bank.data(), n);
		h.add(bank.data(), n);
	}
	return {};
}

failure sum_stretch(int fd, const stretch &s, int kinds, sums &got)
{
	hash h(kinds);
	if (failure f = hash_file(h, fd, s.from, s.bytes))
		return f;
	h.add_fill(s.fill, s.fill_count);
	got = h.result();
	return {};
}

// One kind of hash over one stream, fed the chunks of the read in order.
struct sum_pass::worker {
	static constexpr std::size_t most_marks = 512;

	std::uint64_t from;
	hash h;
	std::vector<hash> marks;  // the state at every spacing bytes, from 0
	std::uint64_t spacing = chunk;

	worker(std::uint64_t start, int kinds) : from(start), h(kinds) { marks.push_back(h); }

	// n bytes of the file from offset at on.
	void feed(const unsigned char *bytes, std::size_t n, std::uint64_t at)
	{
		if (at < from) {
			std::uint64_t before = std::min<std::uint64_t>(n, from - at);
			bytes += before;
			n -= static_cast<std::size_t>(before);
		}
		while (n > 0) {
			std::uint64_t to_mark = spacing - h.bytes() % spacing;
			std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, to_mark));
			h.add(bytes, part);
			bytes += part;
			n -= part;
			if (h.bytes() % spacing == 0)
				mark();
		}
	}

	// Keeps the state here; with too many kept, every other one goes.
	void mark()
	{
		marks.push_back(h);
		if (marks.size() <= most_marks)
			return;
		std::vector<hash> fewer;
		for (std::size_t i = 0; i < marks.size(); i += 2)
			fewer.push_back(marks[i]);
		marks = std::move(fewer);
		spacing *= 2;
	}
};

namespace {

// Where the reader and the hashes meet between chunks. Not std::barrier: it
// waits through std::atomic, which the C++ runtime of MinGW builds with GCC 12
// can leave asleep for good.
class meeting {
public:
	explicit meeting(std::size_t parties) : parties_(parties) {}

	void arrive_and_wait()
	{
		std::unique_lock lock(m_);
		std::size_t round = round_;
		if (++arrived_ == parties_) {
			arrived_ = 0;
			++round_;
			all_.notify_all();
			return;
		}
		all_.wait(lock, [&] { return round_ != round; });
	}

private:
	std::mutex m_;
	std::condition_variable all_;
	std::size_t parties_, arrived_ = 0, round_ = 0;
};

}  // namespace

// The reader and the hashes meet between chunks: while the reader reads one
// into a buffer, the hashes take the one before from the other.
struct sum_pass::pipeline {
	platform::page_buffer buffers[2] = {platform::page_buffer(chunk), platform::page_buffer(chunk)};
	std::size_t lengths[2] = {};
	std::uint64_t chunks = 0;
	std::atomic<bool> stop = false;
	meeting meet;
	std::vector<std::jthread> threads;

	explicit pipeline(std::size_t workers) : meet(workers + 1) {}
};

sum_pass::sum_pass(int fd, const std::vector<std::uint64_t> &starts, std::uint64_t end)
	: fd_(fd), first_(end), end_(end)
{
	for (std::uint64_t start : starts) {
		first_ = std::min(first_, start);
		workers_.push_back(std::make_unique<worker>(start, hash::sha1));
		workers_.push_back(std::make_unique<worker>(start, hash::crc32 | hash::sum));
	}
	// A file of one chunk is hashed where wait() is called: threads to
	// start and stop would cost more than they save, over a batch of files.
	if (end_ - first_ <= chunk)
		return;
	run_ = std::make_unique<pipeline>(workers_.size());
	pipeline &p = *run_;
	p.chunks = (end_ - first_ + chunk - 1) / chunk;
	for (std::unique_ptr<worker> &w : workers_)
		p.threads.emplace_back([&p, first = first_, &w = *w] {
			for (std::uint64_t r = 1; r <= p.chunks; ++r) {
				p.meet.arrive_and_wait();
				w.feed(p.buffers[(r - 1) % 2].data(), p.lengths[(r - 1) % 2], first + (r - 1) * chunk);
			}
			p.meet.arrive_and_wait();
		});
	p.threads.emplace_back([this] { read(); });
}

// Given up on, as when the analysis fails: the reader stops at the next chunk.
sum_pass::~sum_pass()
{
	if (run_)
		run_->stop = true;
}

void sum_pass::read()
{
	pipeline &p = *run_;
	for (std::uint64_t r = 0; r < p.chunks; ++r) {
		std::uint64_t at = first_ + r * chunk;
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end_ - at));
		if (!fault_ && !p.stop)
			fault_ = read_failure(platform::read_exactly(fd_, p.buffers[r % 2].data(), n, at));
		p.lengths[r % 2] = fault_ || p.stop ? 0 : n;
		p.meet.arrive_and_wait();
	}
	p.meet.arrive_and_wait();
}

failure sum_pass::wait()
{
	if (run_ || fed_) {
		if (run_)
			run_->threads.clear();
		return fault_;
	}
	fed_ = true;
	std::size_t n = static_cast<std::size_t>(end_ - first_);
	platform::page_buffer bytes(std::max<std::size_t>(n, 1));
	if ((fault_ = read_failure(platform::read_exactly(fd_, bytes.data(), n, first_))))
		return fault_;
	for (std::unique_ptr<worker> &w : workers_)
		w->feed(bytes.data(), n, first_);
	return {};
}

failure sum_pass::sum(const stretch &s, sums &got)
{
	sums part[2];
	std::size_t found = 0;
	for (const std::unique_ptr<worker> &w : workers_) {
		if (w->from != s.from)
			continue;
		// From the last state kept at or before the stretch's end.
		std::uint64_t mark = std::min<std::uint64_t>(s.bytes / w->spacing, w->marks.size() - 1);
		hash h = s.bytes == w->h.bytes() ? w->h : w->marks[static_cast<std::size_t>(mark)];
		if (failure f = hash_file(h, fd_, s.from, s.bytes))
			return f;
		h.add_fill(s.fill, s.fill_count);
		part[found++ % 2] = h.result();
	}
	got = part[1];
	got.sha1 = part[0].sha1;
	return {};
}

}  // namespace mbtrim
