/*
 * Turns a DAT's byte stream into three sorted vectors of roms and one buffer of names, and answers
 * lookups by binary search. read_dat reads ahead just enough to choose a reader, then replays
 * those bytes to it before the rest of the feed. Both readers store names through keep_name and
 * entries through add_rom, which picks the vector by the key an entry has. Sorting waits until the
 * whole text is read, so the find methods need a read_dat that returned true.
 */
#include "dat.hpp"
#include "dat_read.hpp"
#include "platform_xml.hpp"
#include "units.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace mbtrim {

namespace {

// Exactly as many hex digits as out has bytes, in either case.
template <std::size_t n>
bool hex_bytes(std::string_view s, std::array<unsigned char, n> &out)
{
	// The length is checked first: hex_to_bytes gets a bare pointer and no word of how much out
	// holds.
	return s.size() == 2 * n && hex_to_bytes(s, out.data());
}

}  // namespace

// Matches exact lower case; any other word, the empty one too, is none. read_cmp_game relies on
// that to tell a status given as a bare flag from other flags.
dat_status status_of(std::string_view s)
{
	if (s == "good")
		return dat_status::good;
	if (s == "baddump")
		return dat_status::baddump;
	if (s == "nodump")
		return dat_status::nodump;
	if (s == "verified")
		return dat_status::verified;
	return dat_status::none;
}

std::uint32_t keep_name(dat &d, std::string_view name)
{
	// An offset stays good when names grows and moves its buffer, where a pointer or view would
	// not.
	auto at = static_cast<std::uint32_t>(d.names.size());
	d.names.append(name);
	d.names += '\0';
	return at;
}

namespace {

bool crc_of(std::string_view crc, std::uint32_t &out)
{
	if (crc.starts_with("0x") || crc.starts_with("0X"))
		crc.remove_prefix(2);
	std::array<unsigned char, 4> c{};
	if (!hex_bytes(crc, c))
		return false;
	// The first two digits are the top byte: "1234abcd" gives 0x1234abcd. The top bytes are
	// widened before the shift, as an unsigned char would be promoted to a signed int.
	out = std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
	return true;
}

// The entry's size, CRC32 and hashes into r: those it has, and what it is
// looked up by.
bool read_sums(const rom_fields &f, dat_rom &r)
{
	// A missing size becomes 0, while one that does not parse leaves the optional empty and fails
	// the entry.
	std::optional<std::uint64_t> size = f.size.empty() ? 0 : parse_number(f.size);
	// Without a CRC32 there must be a SHA-1. A hash that is present but malformed fails the whole
	// entry, even if its size and CRC32 are good.
	if (!size || (f.crc.empty() ? f.sha1.empty() : !crc_of(f.crc, r.crc)) ||
	    !(f.sha1.empty() || hex_bytes(f.sha1, r.sha1)) || !(f.md5.empty() || hex_bytes(f.md5, r.md5)) ||
	    !(f.sha256.empty() || hex_bytes(f.sha256, r.sha256)))
		return false;
	r.size = *size;
	// A missing size decides first, then a missing CRC32: size "512" with only a SHA-1 gives
	// size_sha1. An entry with neither size nor CRC32 was already dropped by add_rom.
	r.key = f.size.empty() ? dat_key::crc_alone : f.crc.empty() ? dat_key::size_sha1 : dat_key::size_crc;
	r.hashes = static_cast<unsigned char>((f.sha1.empty() ? 0 : dat_rom::has_sha1) |
	                                      (f.md5.empty() ? 0 : dat_rom::has_md5) |
	                                      (f.sha256.empty() ? 0 : dat_rom::has_sha256));
	return true;
}

}  // namespace

void add_rom(dat &d, std::uint32_t game, const rom_fields &f)
{
	dat_rom r;
	r.status = status_of(f.status);
	// Tested before read_sums, so that these entries are not counted as unreadable.
	if (r.status == dat_status::nodump || (f.crc.empty() && f.size.empty()))
		return;
	if (!read_sums(f, r)) {
		// The old count is compared, so only the first failure records its names. They are copied,
		// as a view into names would not outlast its growth.
		if (d.unreadable++ == 0)
			d.first_unreadable = {std::string(d.name_at(game)), std::string(f.name)};
		return;
	}
	r.game = game;
	// The name is kept only now, so that entries left out add nothing to names.
	r.name = keep_name(d, f.name);
	auto &to = r.key == dat_key::crc_alone ? d.crc_alone : r.key == dat_key::size_sha1 ? d.size_sha1 : d.roms;
	to.push_back(r);
}

namespace {

// Logiqx XML: datafile, its header's clrmamepro skipper, and game (or
// machine) elements with their rom elements.
bool read_logiqx(const dat_feed &in, dat &d, dat_error &e)
{
	std::size_t depth = 0;  // of the element we are in
	bool header = false;    // in the header
	std::optional<std::uint32_t> game;
	std::string root;
	platform::xml_events on;
	on.start = [&](std::string_view name, const platform::xml_attributes &attrs) {
		auto value = [&attrs](std::string_view key) {
			for (const auto &[k, v] : attrs)
				if (k == key)
					return v;
			return std::string_view();
		};
		if (++depth == 1)
			root = name;
		// Under any other root nothing is collected, but the parse runs on; the root is judged
		// after it.
		if (root != "datafile" && root != "mame")
			return;
		if (depth == 2 && (name == "game" || name == "machine"))
			game = keep_name(d, value("name"));
		else if (depth == 2)
			header = name == "header";
		else if (depth == 3 && game && name == "rom")
			add_rom(d, *game, {value("name"), value("size"), value("crc"), value("sha1"),
			                   value("md5"), value("sha256"), value("status")});
		else if (depth == 3 && header && name == "clrmamepro")
			d.skipper = value("header");
	};
	on.end = [&](std::string_view) {
		// Compares the depth before lowering it, so this is the end of a child of the root. A
		// closing rom is at depth 3 and leaves game set for the next rom.
		if (depth-- == 2) {
			game.reset();
			header = false;
		}
	};
	platform::xml_error x;
	if (!platform::read_xml(in, on, x)) {
		e = {x.line, x.column, x.reason};
		return false;
	}
	if (root != "datafile" && root != "mame") {
		e = {0, 0, "an XML file whose root is <" + root + ">, not a Logiqx DAT's <datafile>"};
		return false;
	}
	return true;
}

// The feed with its first bytes read ahead, to tell the format by: they
// come first, from at on, then the rest.
struct read_ahead {
	const dat_feed &in;
	std::string head;
	std::size_t at = 0;

	long long operator()(char *buf, std::size_t len, std::string &why)
	{
		// Once head is used up, calls go straight to in. A call never joins the two, so it may
		// return fewer bytes than asked for before the end.
		if (at == head.size())
			return in(buf, len, why);
		std::size_t n = std::min(len, head.size() - at);
		std::memcpy(buf, head.data() + at, n);
		at += n;
		return static_cast<long long>(n);
	}
};

constexpr std::string_view bom = "\xef\xbb\xbf";

// Reads ahead until the text from its first word on, t, tells the format:
// the word whole, a word longer than any a DAT starts with, or all there is.
bool read_head(read_ahead &a, std::string_view &t, dat_error &e)
{
	char piece[4096];
	for (;;) {
		// Taken afresh each round, as the append below may move head's buffer. A BOM that has come
		// only in part is too short to end the loop, and is looked for again with more bytes.
		t = a.head;
		if (t.starts_with(bom))
			t.remove_prefix(bom.size());
		// With nothing but white space the search gives npos, which min turns into the whole
		// length, leaving t empty.
		t.remove_prefix(std::min(t.size(), t.find_first_not_of(" \t\r\n")));
		// "clrmamepro" is 10 bytes: exactly those 10 with nothing after them read on, since the
		// word may continue, while an 11th byte settles it.
		if (t.size() > std::string_view("clrmamepro").size() ||
		    t.find_first_of(" \t\r\n(") != std::string_view::npos)
			return true;
		long long n = a.in(piece, sizeof piece, e.reason);
		if (n < 0)
			return false;
		if (n == 0)
			return true;
		a.head.append(piece, static_cast<std::size_t>(n));
	}
}

}  // namespace

std::string_view dat::name_at(std::uint32_t at) const
{
	// The view points into names and holds only until names changes; at must be an offset that
	// keep_name returned.
	return std::string_view(names).substr(at, names.find('\0', at) - at);
}

namespace {

// The roms whose key is k, of roms sorted by their keys, of.
template <typename key, typename key_of>
std::span<const dat_rom> equal_range_of(const std::vector<dat_rom> &roms, const key &k, key_of of)
{
	// Needs roms sorted by the same of. With no match both searches stop at the same place and the
	// span is empty; duplicates all come back.
	auto from = std::lower_bound(roms.begin(), roms.end(), k,
	                             [&of](const dat_rom &r, const key &v) { return of(r) < v; });
	auto to = std::upper_bound(from, roms.end(), k, [&of](const key &v, const dat_rom &r) {
		return v < of(r);
	});
	return {from, to};
}

std::pair<std::uint64_t, std::uint32_t> by_size_crc(const dat_rom &r)
{
	return {r.size, r.crc};
}

std::uint32_t by_crc(const dat_rom &r)
{
	return r.crc;
}

std::uint64_t by_size(const dat_rom &r)
{
	return r.size;
}

template <typename key_of>
void sort_by(std::vector<dat_rom> &roms, key_of of)
{
	// Roms of equal keys end up in no particular order.
	std::sort(roms.begin(), roms.end(), [&of](const dat_rom &a, const dat_rom &b) { return of(a) < of(b); });
	roms.shrink_to_fit();
}

}  // namespace

std::span<const dat_rom> dat::find(std::uint64_t size, std::uint32_t crc) const
{
	return equal_range_of(roms, std::pair(size, crc), by_size_crc);
}

std::span<const dat_rom> dat::find_crc_alone(std::uint32_t crc) const
{
	return equal_range_of(crc_alone, crc, by_crc);
}

std::span<const dat_rom> dat::find_size_sha1(std::uint64_t size) const
{
	// Matches on size alone: comparing the SHA-1 of each rom returned is left to the caller.
	return equal_range_of(size_sha1, size, by_size);
}

bool read_dat(const dat_feed &in, dat &d, dat_error &e)
{
	read_ahead ahead{in, {}, 0};
	std::string_view t;
	if (!read_head(ahead, t, e))
		return false;
	// Holds ahead by reference, so that setting ahead.at below still moves where the reader
	// starts.
	dat_feed text = [&ahead](char *buf, std::size_t len, std::string &why) { return ahead(buf, len, why); };
	bool read = false;
	if (t.starts_with("<")) {
		read = read_logiqx(text, d, e);
	} else if (t.starts_with("[")) {
		e = {0, 0, "a RomCenter DAT, which mbtrim does not read: use its Logiqx XML or "
		           "ClrMamePro version"};
	} else {
		std::string_view first = t.substr(0, t.find_first_of(" \t\r\n("));
		// White space is replayed, but a BOM is stepped over: the tokenizer would take it as part
		// of the first word.
		ahead.at = ahead.head.starts_with(bom) ? bom.size() : 0;
		if (first == "clrmamepro" || first == "game" || first == "machine" || first == "resource")
			read = read_clrmamepro(text, d, e);
		else
			e = {0, 0, "not a DAT: neither Logiqx XML nor ClrMamePro text"};
	}
	// On failure d may hold the entries read so far, unsorted.
	if (!read)
		return false;
	sort_by(d.roms, by_size_crc);
	sort_by(d.crc_alone, by_crc);
	sort_by(d.size_sha1, by_size);
	d.names.shrink_to_fit();
	return true;
}

bool read_dat(std::string_view text, dat &d, dat_error &e, std::size_t piece)
{
	std::size_t at = 0;
	return read_dat([text, piece, &at](char *buf, std::size_t len, std::string &) {
		// At the end of the text n is 0, which tells the reader it is over: 10 bytes with a piece
		// of 4 come as 4, 4, 2, then 0.
		std::size_t n = std::min({len, piece, text.size() - at});
		std::memcpy(buf, text.data() + at, n);
		at += n;
		return static_cast<long long>(n);
	}, d, e);
}

// Gives null for none, so a caller must test the result before printing it.
const char *status_name(dat_status s)
{
	switch (s) {
	case dat_status::good:
		return "good";
	case dat_status::baddump:
		return "baddump";
	case dat_status::nodump:
		return "nodump";
	case dat_status::verified:
		return "verified";
	case dat_status::none:
		break;
	}
	return nullptr;
}

}  // namespace mbtrim
