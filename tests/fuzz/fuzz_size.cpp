#include "cli.hpp"
#include "units.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <algorithm>

// The same bytes as a command line, split at NUL bytes: whatever it holds,
// parse_args gives a request that can be carried out, or a reason to refuse.
void parse_command_line(std::string_view line)
{
	std::vector<std::string> words{"mbtrim"};
	for (std::size_t at = 0; at <= line.size();) {
		std::size_t end = std::min(line.find('\0', at), line.size());
		words.emplace_back(line.substr(at, end - at));
		at = end + 1;
	}
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	mbtrim::request r = mbtrim::parse_args(static_cast<int>(words.size()), argv.data());
	bool sound = true;
	if (const auto *u = std::get_if<mbtrim::usage_request>(&r))
		sound = !u->why.empty();
	if (const auto *c = std::get_if<mbtrim::cut_request>(&r))
		sound = c->input && c->output;
	if (const auto *s = std::get_if<mbtrim::split_request>(&r))
		sound = s->input && s->outputs.size() % s->how.lanes == 0;
	if (const auto *j = std::get_if<mbtrim::join_request>(&r))
		sound = j->output && j->inputs.size() % j->how.lanes == 0;
	if (const auto *i = std::get_if<mbtrim::info_request>(&r))
		sound = !i->files.empty();
	if (!sound)
		std::abort();
}

// The digits of s in base, if it is one or more of them and their value
// fits in most; reckoned a digit at a time, the slow way.
std::optional<std::uint64_t> slow_number(std::string_view s, unsigned base, std::uint64_t most)
{
	static constexpr std::string_view digits = "0123456789abcdef";
	std::uint64_t value = 0;
	for (char c : s) {
		char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
		std::size_t d = digits.substr(0, base).find(lower);
		if (d == std::string_view::npos || value > (most - d) / base)
			return std::nullopt;
		value = value * base + d;
	}
	return s.empty() ? std::nullopt : std::optional<std::uint64_t>(value);
}

// parse_size must accept exactly the strings of one or more ASCII digits, with
// or without one M, m, K or k after them, and 0x or 0X and one or more hex
// digits (bytes), whose byte bound fits in 64 bits, and give that bound.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string_view whole(reinterpret_cast<const char *>(data), size);
	std::string_view arg = whole;
	std::optional<std::uint64_t> want;
	if (arg.starts_with("0x") || arg.starts_with("0X")) {
		want = slow_number(arg.substr(2), 16, UINT64_MAX);
	} else {
		std::uint64_t unit = mbtrim::megabit;
		if (!arg.empty() && (arg.back() == 'K' || arg.back() == 'k')) {
			unit = mbtrim::kilobit;
			arg.remove_suffix(1);
		} else if (!arg.empty() && (arg.back() == 'M' || arg.back() == 'm')) {
			arg.remove_suffix(1);
		}
		if ((want = slow_number(arg, 10, UINT64_MAX / unit)))
			*want *= unit;
	}
	if (mbtrim::parse_size(whole) != want)
		std::abort();
	parse_command_line(whole);
	return 0;
}
