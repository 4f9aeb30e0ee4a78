// DATs in ClrMamePro text, read as they come.

#include "dat.hpp"
#include "dat_read.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace mbtrim {

namespace {

// ClrMamePro text: words, quoted strings with backslash escapes, and
// parentheses; nothing parses it but a tokenizer of its own.
class cmp_reader {
public:
	enum class kind { word, text, open, close, end };
	struct token {
		kind k = kind::end;
		std::string value;
	};

	explicit cmp_reader(const dat_feed &in) : in_(in), buf_(piece) {}

	std::uint64_t line() const { return line_; }
	// How deep the blocks go, bounded: a DAT nests three.
	std::size_t depth = 0;

	bool next(token &tok, dat_error &e)
	{
		int c;
		while ((c = peek()) >= 0 && std::string_view(" \t\r\n").find(static_cast<char>(c)) != std::string_view::npos)
			if (take() == '\n')
				++line_;
		tok = {};
		if (c < 0)
			return fed(e);
		if (c == '(' || c == ')') {
			tok.k = c == '(' ? kind::open : kind::close;
			take();
			return true;
		}
		if (c == '"')
			return quoted(tok, e) && whole(tok, e);
		tok.k = kind::word;
		while ((c = peek()) >= 0 && std::string_view(" \t\r\n()\"").find(static_cast<char>(c)) == std::string_view::npos)
			tok.value += static_cast<char>(take());
		return fed(e) && whole(tok, e);
	}

private:
	// The byte at hand, or -1 at the end of the text or of what in could give.
	int peek()
	{
		if (at_ == end_ && !refill())
			return -1;
		return static_cast<unsigned char>(buf_[at_]);
	}
	int take() { return static_cast<unsigned char>(buf_[at_++]); }

	bool refill()
	{
		if (ended_)
			return false;
		long long n = in_(buf_.data(), buf_.size(), why_);
		at_ = 0;
		end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
		ended_ = n <= 0;
		failed_ = n < 0;
		return n > 0;
	}

	// Whether the text has ended well, and not in a failure to read it.
	bool fed(dat_error &e) const
	{
		if (failed_)
			e = {0, 0, why_};
		return !failed_;
	}

	bool quoted(token &tok, dat_error &e)
	{
		std::uint64_t from = line_;
		tok.k = kind::text;
		take();
		int c;
		while ((c = peek()) >= 0 && c != '"') {
			take();
			if (c == '\n')
				++line_;
			if (c == '\\' && peek() >= 0)
				c = take();
			tok.value += static_cast<char>(c);
		}
		if (c < 0) {
			if (fed(e))
				e = {from, 0, "a quoted string that never ends"};
			return false;
		}
		take();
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

	static constexpr std::size_t piece = 64 << 10;
	const dat_feed &in_;
	std::vector<char> buf_;
	std::size_t at_ = 0, end_ = 0;
	bool ended_ = false, failed_ = false;  // in has given all it will, or failed
	std::string why_;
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

}  // namespace

bool read_clrmamepro(const dat_feed &feed, dat &d, dat_error &e)
{
	using kind = cmp_reader::kind;
	cmp_reader in(feed);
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

}  // namespace mbtrim
