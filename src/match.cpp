#include "match.hpp"
#include "chips.hpp"
#include "report.hpp"
#include "source.hpp"
#include "writers.hpp"

#include <algorithm>
#include <functional>
#include <span>

namespace mbtrim {

namespace {

std::uint32_t crc_value(const sums &s)
{
	return std::uint32_t{s.crc32[0]} << 24 | std::uint32_t{s.crc32[1]} << 16 |
	       std::uint32_t{s.crc32[2]} << 8 | s.crc32[3];
}

// The hash that tells rom and s apart, where size and CRC32 agree; s holds
// MD5 and SHA-256 where rom has them.
const char *differing(const dat_rom &rom, const sums &s)
{
	if ((rom.hashes & dat_rom::has_sha1) && rom.sha1 != s.sha1)
		return "SHA-1";
	if ((rom.hashes & dat_rom::has_md5) && rom.md5 != s.md5)
		return "MD5";
	if ((rom.hashes & dat_rom::has_sha256) && rom.sha256 != s.sha256)
		return "SHA-256";
	return nullptr;
}

// The bytes of the file a candidate is, the image starting at start.
stretch stretch_of(std::uint64_t start, const candidate &c)
{
	return {.from = start + c.from, .bytes = c.bytes, .fill_count = c.fill_count,
	        .fill = c.fill.value_or(0)};
}

// The sums of every candidate whose bytes no earlier one has.
failure sum_candidates(sum_pass &pass, std::uint64_t start, const dump &d, std::vector<summed> &out)
{
	if (failure f = pass.wait())
		return f;
	for (const candidate &c : candidates(d)) {
		sums s;
		if (failure f = pass.sum(stretch_of(start, c), s))
			return f;
		if (std::none_of(out.begin(), out.end(), [&](const summed &o) { return o.s == s; }))
			out.push_back({c, s});
	}
	return {};
}

// The sums of kinds of bytes bytes from start with their words put in order
// by swap.
failure sum_in_order(int fd, std::uint64_t start, std::uint64_t bytes, unsigned swap, int kinds,
                     sums &got)
{
	hash h(kinds);
	auto in_order = [swap](unsigned char *piece, std::size_t n) { swap_words(piece, n, swap); };
	if (failure f = hash_file(h, fd, start, bytes, in_order))
		return f;
	got = h.result();
	return {};
}

// A DAT's entries of one size and CRC32 as it lists them, which is the order
// of their names in it.
std::vector<std::reference_wrapper<const dat_rom>> in_dat_order(std::span<const dat_rom> roms)
{
	std::vector<std::reference_wrapper<const dat_rom>> listed(roms.begin(), roms.end());
	std::sort(listed.begin(), listed.end(),
	          [](const dat_rom &a, const dat_rom &b) { return a.name < b.name; });
	return listed;
}

}  // namespace

failure read_dump(int fd, std::uint64_t start, std::uint64_t bytes, bool with_sums, dump &d,
                  std::optional<std::vector<summed>> &sums)
{
	header head;
	if (failure f = find_header(fd, start, bytes, head))
		return f;
	std::optional<sum_pass> pass;
	if (with_sums) {
		std::vector<std::uint64_t> starts = {start};
		if (head.bytes > 0)
			starts.push_back(start + head.bytes);
		pass.emplace(fd, starts, start + bytes);
	}
	if (failure f = analyse_dump(fd, start, bytes, head, d))
		return f;
	if (!pass)
		return {};
	if (failure f = sum_candidates(*pass, start, d, sums.emplace()))
		return f;
	// An N64 dump out of order is also the image in order.
	if (d.n64 && d.order && bytes % d.order == 0) {
		summed ordered{{.what = "image", .bytes = bytes, .order = d.order}, {}};
		if (failure f = sum_in_order(fd, start, bytes, d.order, hash::all, ordered.s))
			return f;
		sums->push_back(ordered);
	}
	return {};
}

// No DAT is anywhere near a gibibyte.
bool load_dats(const std::vector<const char *> &files, std::vector<dat> &dats, std::string &file,
               dat_error &e)
{
	constexpr std::uint64_t most = 1 << 30;
	for (const char *name : files) {
		bounded_input in;
		file = name;
		e = {};
		if (e.reason = in.open(name, most); !e.reason.empty())
			return false;
		dat &d = dats.emplace_back();
		d.file = name;
		auto feed = [&in](char *buf, std::size_t len, std::string &why) { return in.read(buf, len, why); };
		if (!read_dat(feed, d, e))
			return false;
	}
	return true;
}

failure match_candidates(int fd, std::uint64_t start, const std::vector<summed> &candidates,
                         const std::vector<dat> &dats, std::vector<dat_match> &found)
{
	found.clear();
	for (const summed &c : candidates) {
		sums s = c.s;
		bool more_taken = false;
		for (const dat &d : dats)
			for (const dat_rom &rom : in_dat_order(d.find(s.bytes, crc_value(s)))) {
				int more = (rom.hashes & dat_rom::has_md5 ? hash::md5 : 0) |
				           (rom.hashes & dat_rom::has_sha256 ? hash::sha256 : 0);
				if (more && !more_taken) {
					sums extra;
					stretch part = stretch_of(start, c.what);
					const int kinds = hash::md5 | hash::sha256;
					if (failure f = c.what.order ? sum_in_order(fd, part.from, part.bytes,
					                                            c.what.order, kinds, extra)
					                             : sum_stretch(fd, part, kinds, extra))
						return f;
					s.md5 = extra.md5;
					s.sha256 = extra.sha256;
					more_taken = true;
				}
				found.push_back({&d, &rom, c.what, differing(rom, s)});
			}
	}
	return {};
}

bool matched(const std::vector<dat_match> &found)
{
	return std::any_of(found.begin(), found.end(), [](const dat_match &m) { return !m.differs; });
}

bool load_dats_telling(const std::vector<const char *> &files, std::vector<dat> &dats)
{
	std::string file;
	dat_error e;
	if (!load_dats(files, dats, file, e)) {
		diagnose(dat_place(file, e), e.reason);
		return false;
	}
	for (const dat &d : dats)
		if (d.unreadable)
			diagnose(d.file, unreadable_text(d));
	return true;
}

namespace {

bool same_cut(const candidate &a, const candidate &b)
{
	return a.bytes + a.fill_count == b.bytes + b.fill_count && a.from == b.from &&
	       a.fill == b.fill && a.order == b.order;
}

bool same_name(const dat_match &a, const dat_match &b)
{
	return a.in->name_at(a.rom->name) == b.in->name_at(b.rom->name);
}

}  // namespace

std::string settle_one_cut(dat_lookup &l)
{
	l.taken.reset();
	l.also.clear();
	for (std::size_t i = 0; i < l.found.size(); ++i) {
		const dat_match &m = l.found[i];
		if (m.differs)
			continue;
		if (!l.taken) {
			l.taken = i;
			continue;
		}
		const dat_match &one = l.found[*l.taken];
		if (!same_cut(one.what, m.what)) {
			std::string why = "its cuts match different entries: " + match_words(one) + " and " +
			                  match_words(m) + "; cut the one you want with its size";
			l.taken.reset();
			l.also.clear();
			return why;
		}
		if (!same_name(one, m) && std::none_of(l.also.begin(), l.also.end(), [&](std::size_t j) {
			    return same_name(l.found[j], m) && l.found[j].in == m.in;
		    }))
			l.also.push_back(i);  // the same cut, named otherwise
	}
	if (!l.taken)
		return "no cut of it matches " + dat_names(*l.dats) + " (" + std::to_string(l.tried) +
		       (l.tried == 1 ? " cut" : " cuts") + " tried)";
	return {};
}

std::string settle_on_dat_cut(const std::vector<dat> &dats, input &in, cut_options &how,
                              dat_cut &cut)
{
	if (std::string why = skip(how.skip, in); !why.empty())
		return why;
	std::uint64_t start = 0, bytes = 0;
	if (std::string why = locate_image(in, start, bytes); !why.empty())
		return why;
	dump d;
	std::optional<std::vector<summed>> sums;
	if (failure f = read_dump(in.fd.get(), start, bytes, true, d, sums))
		return f.message();
	dat_lookup l;
	l.dats = &dats;
	l.tried = sums->size();
	if (failure f = match_candidates(in.fd.get(), start, *sums, dats, l.found))
		return f.message();
	if (std::string why = settle_one_cut(l); !why.empty())
		return why;
	const dat_match *one = &l.found[*l.taken];
	const candidate &c = one->what;
	how.skip = {.bytes = c.from};
	how.size = c.bytes + c.fill_count;
	how.sized = measure::given;
	how.fill_with = c.fill_count ? fill::pad : fill::none;
	how.pad = c.fill.value_or(0xff);
	if (c.order)
		how.swap = c.order;
	cut = {std::string(one->in->name_at(one->rom->name)), also_text(l), stretch_of(start, c), c.order};
	return {};
}

}  // namespace mbtrim
