#include "cli.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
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
	using act = mbtrim::request::action;
	bool sound = r.what == act::usage     ? !r.why.empty()
	             : r.what == act::cut     ? r.input && r.output
	             : r.what == act::info    ? !r.files.empty()
	                                      : true;
	if (!sound)
		std::abort();
}

// parse_size must accept exactly the strings of one or more ASCII digits, with
// or without one M, m, K or k after them, whose byte bound fits in 64 bits, and
// give that bound. It is reckoned here a digit at a time, the slow way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view arg(reinterpret_cast<const char *>(data), size);
	std::uint64_t unit = mbtrim::megabit;
	if (!arg.empty() && (arg.back() == 'K' || arg.back() == 'k')) {
		unit = mbtrim::kilobit;
		arg.remove_suffix(1);
	} else if (!arg.empty() && (arg.back() == 'M' || arg.back() == 'm')) {
		arg.remove_suffix(1);
	}
	const std::uint64_t most = UINT64_MAX / unit;

	bool digits = !arg.empty();
	bool fits = true;
	std::uint64_t value = 0;
	for (char c : arg) {
		if (c < '0' || c > '9') {
			digits = false;
			break;
		}
		unsigned d = static_cast<unsigned>(c - '0');
		if (value > (most - d) / 10)
			fits = false;
		else
			value = value * 10 + d;
	}

	std::optional<std::uint64_t> got =
		mbtrim::parse_size(std::string_view(reinterpret_cast<const char *>(data), size));
	if (digits && fits ? got != value * unit : got.has_value())
		std::abort();
	parse_command_line(std::string_view(reinterpret_cast<const char *>(data), size));
	return 0;
}
