#include "dat.hpp"
#include "platform_xml.hpp"
#include "units.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace mbtrim {

namespace {

// A rom's fields as the DAT spells them.
struct rom_fields {
	std::string_view name, size, crc, sha1, md5, sha256, status;
};


// Exactly as many hex digits as out has bytes, in either case.
template <std::size_t n>
bool hex_bytes(std::string_view s, std::array<unsigned char, n> &out)
{
	return s.size() == 2 * n && hex_to_bytes(s, out.data());
}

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
	auto at = static_cast<std::uint32_t>(d.names.size());
	d.names.append(name);
	d.names += '\0';
	return at;
}

// Adds a rom of the game whose name is at game; one whose size, crc or hash
// does not parse is counted and left out, and one not dumped has nothing to
// match.
void add_rom(dat &d, std::uint32_t game, const rom_fields &f)
{
	dat_rom r;
	r.status = status_of(f.status);
	if (r.status == dat_status::nodump || (f.crc.empty() && f.size.empty()))
		return;
	std::string_view crc = f.crc;
	if (crc.starts_with("0x") || crc.starts_with("0X"))
		crc.remove_prefix(2);
	std::array<unsigned char, 4> c{};
	std::optional<std::uint64_t> size = parse_number(f.size);
	bool readable = size && hex_bytes(crc, c) && (f.sha1.empty() || hex_bytes(f.sha1, r.sha1)) &&
	                (f.md5.empty() || hex_bytes(f.md5, r.md5)) &&
	                (f.sha256.empty() || hex_bytes(f.sha256, r.sha256));
	if (!readable) {
		if (d.unreadable++ == 0)
			d.first_unreadable = {std::string(d.name_at(game)), std::string(f.name)};
		return;
	}
	r.size = *size;
	r.crc = std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
	r.hashes = static_cast<unsigned char>((f.sha1.empty() ? 0 : dat_rom::has_sha1) |
	                                      (f.md5.empty() ? 0 : dat_rom::has_md5) |
	                                      (f.sha256.empty() ? 0 : dat_rom::has_sha256));
	r.game = game;
	r.name = keep_name(d, f.name);
	d.roms.push_back(r);
}

// Logiqx XML: datafile, its header's clrmamepro skipper, and game (or
// machine) elements with their rom elements.
bool read_logiqx(std::string_view text, dat &d, dat_error &e)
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
		if (depth-- == 2) {
			game.reset();
			header = false;
		}
	};
	platform::xml_error x;
	if (!platform::read_xml(text, on, x)) {
		e = {x.line, x.column, x.reason};
		return false;
	}
	if (root != "datafile" && root != "mame") {
		e = {0, 0, "an XML file whose root is <" + root + ">, not a Logiqx DAT's <datafile>"};
		return false;
	}
	return true;
}

// ClrMamePro text: words, quoted strings with backslash escapes, and
// parentheses; nothing parses it but a tokenizer of its own.
class cmp_reader {
public:
	enum class kind { word, text, open, close, end };
	struct token {
		kind k = kind::end;
		std::string value;
	};

	explicit cmp_reader(std::string_view t) : t_(t) {}

	std::uint64_t line() const { return line_; }
	// How deep the blocks go, bounded: a DAT nests three.
	std::size_t depth = 0;

	bool next(token &tok, dat_error &e)
	{
		while (at_ < t_.size() && std::string_view(" \t\r\n").find(t_[at_]) != std::string_view::npos)
			if (t_[at_++] == '\n')
				++line_;
		tok = {};
		if (at_ == t_.size())
			return true;
		char c = t_[at_];
		if (c == '(' || c == ')') {
			tok.k = c == '(' ? kind::open : kind::close;
			++at_;
			return true;
		}
		if (c == '"')
			return quoted(tok, e) && whole(tok, e);
		tok.k = kind::word;
		while (at_ < t_.size() && std::string_view(" \t\r\n()\"").find(t_[at_]) == std::string_view::npos)
			tok.value += t_[at_++];
		return whole(tok, e);
	}

private:
	bool quoted(token &tok, dat_error &e)
	{
		std::uint64_t from = line_;
		tok.k = kind::text;
		for (++at_; at_ < t_.size() && t_[at_] != '"'; ++at_) {
			if (t_[at_] == '\n')
				++line_;
			if (t_[at_] == '\\' && at_ + 1 < t_.size())
				++at_;
			tok.value += t_[at_];
		}
		if (at_ == t_.size()) {
			e = {from, 0, "a quoted string that never ends"};
			return false;
		}
		++at_;
		return true;
	}

	// A NUL would end a name where it is kept: the name would be another.
	bool whole(const token &tok, dat_error &e)
	{
		if (tok.value.find('\0') == std::string::npos)
			return true;
		e = {line_, 0, "a name or value that holds a NUL byte"};
		return false;
	}

	std::string_view t_;
	std::size_t at_ = 0;
	std::uint64_t line_ = 1;
};

// The items of a block whose ( has been read, up to its ): each a word and
// a value, a word and a block of its own, or a word alone before the ).
// Values are handed to take(key, value); a nested block to nest(key).
template <class Take, class Nest>
bool read_block(cmp_reader &in, dat_error &e, Take take, Nest nest)
{
	using kind = cmp_reader::kind;
	constexpr std::size_t deepest = 32;
	if (in.depth == deepest) {
		e = {in.line(), 0, "blocks nested more than 32 deep"};
		return false;
	}
	++in.depth;
	struct leave {
		cmp_reader &in;
		~leave() { --in.depth; }
	} left{in};
	cmp_reader::token key, value;
	for (;;) {
		if (!in.next(key, e))
			return false;
		if (key.k == kind::close)
			return true;
		if (key.k != kind::word) {
			e = {in.line(), 0, key.k == kind::end ? "a block that never ends" : "a value where a key should be"};
			return false;
		}
		if (!in.next(value, e))
			return false;
		if (value.k == kind::open) {
			if (!nest(key.value))
				return false;
		} else if (value.k == kind::close) {
			take(key.value, "");  // a flag alone
			return true;
		} else if (value.k == kind::end) {
			e = {in.line(), 0, "a block that never ends"};
			return false;
		} else {
			take(key.value, value.value);
		}
	}
}

bool skip_block(cmp_reader &in, dat_error &e)
{
	return read_block(in, e, [](const std::string &, const std::string &) {},
	                  [&](const std::string &) { return skip_block(in, e); });
}

bool read_cmp_game(cmp_reader &in, dat &d, dat_error &e)
{
	std::string name;
	std::vector<std::array<std::string, 7>> roms;  // name, size, crc, sha1, md5, sha256, status
	auto rom = [&](const std::string &key) {
		if (key != "rom")
			return skip_block(in, e);
		std::array<std::string, 7> &f = roms.emplace_back();
		return read_block(in, e, [&f](const std::string &k, const std::string &v) {
			static const char *const keys[] = {"name", "size", "crc", "sha1", "md5", "sha256"};
			for (std::size_t i = 0; i < 6; ++i)
				if (k == keys[i] || (i == 2 && k == "crc32"))
					f[i] = v;
			if (k == "flags" || k == "status")
				f[6] = v;
			else if (v.empty() && status_of(k) != dat_status::none)
				f[6] = k;
		}, [&](const std::string &) { return skip_block(in, e); });
	};
	if (!read_block(in, e, [&name](const std::string &k, const std::string &v) {
		    if (k == "name")
			    name = v;
	    }, rom))
		return false;
	std::uint32_t game = keep_name(d, name);
	for (const auto &f : roms)
		add_rom(d, game, {f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
	return true;
}

bool read_clrmamepro(std::string_view text, dat &d, dat_error &e)
{
	using kind = cmp_reader::kind;
	cmp_reader in(text);
	for (cmp_reader::token word, open;;) {
		if (!in.next(word, e))
			return false;
		if (word.k == kind::end)
			return true;
		if (word.k != kind::word || !in.next(open, e) || open.k != kind::open) {
			if (e.reason.empty())
				e = {in.line(), 0, "a block should start with a word and ("};
			return false;
		}
		bool read = word.value == "game" || word.value == "machine" || word.value == "resource"
		                ? read_cmp_game(in, d, e)
		            : word.value == "clrmamepro"
		                ? read_block(in, e, [&d](const std::string &k, const std::string &v) {
			                  if (k == "header")
				                  d.skipper = v;
		                  }, [&](const std::string &) { return skip_block(in, e); })
		                : skip_block(in, e);
		if (!read)
			return false;
	}
}

}  // namespace

std::string_view dat::name_at(std::uint32_t at) const
{
	return std::string_view(names).substr(at, names.find('\0', at) - at);
}

std::span<const dat_rom> dat::find(std::uint64_t size, std::uint32_t crc) const
{
	using key = std::pair<std::uint64_t, std::uint32_t>;
	auto from = std::lower_bound(roms.begin(), roms.end(), key(size, crc),
	                             [](const dat_rom &r, const key &k) { return key(r.size, r.crc) < k; });
	auto to = std::upper_bound(from, roms.end(), key(size, crc),
	                           [](const key &k, const dat_rom &r) { return k < key(r.size, r.crc); });
	return {from, to};
}

bool read_dat(std::string_view text, dat &d, dat_error &e)
{
	std::string_view body = text;
	if (body.starts_with("\xef\xbb\xbf"))
		body.remove_prefix(3);
	std::string_view t = body.substr(std::min(body.size(), body.find_first_not_of(" \t\r\n")));
	bool read = false;
	if (t.starts_with("<")) {
		read = read_logiqx(text, d, e);
	} else if (t.starts_with("[")) {
		e = {0, 0, "a RomCenter DAT, which mbtrim does not read: use its Logiqx XML or "
		           "ClrMamePro version"};
	} else {
		std::string_view first = t.substr(0, t.find_first_of(" \t\r\n("));
		if (first == "clrmamepro" || first == "game" || first == "machine" || first == "resource")
			read = read_clrmamepro(body, d, e);
		else
			e = {0, 0, "not a DAT: neither Logiqx XML nor ClrMamePro text"};
	}
	if (!read)
		return false;
	std::sort(d.roms.begin(), d.roms.end(), [](const dat_rom &a, const dat_rom &b) {
		return std::pair(a.size, a.crc) < std::pair(b.size, b.crc);
	});
	d.roms.shrink_to_fit();
	d.names.shrink_to_fit();
	return true;
}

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
