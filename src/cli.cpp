// The command line: options and operands to a request.

#include "strip.hpp"
#include "version.hpp"

#include <getopt.h>

#include <charconv>
#include <cstdint>

namespace mbtrim {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view digits, int base)
{
	const char *end = digits.data() + digits.size();
	std::uint64_t n = 0;
	auto [stop, ec] = std::from_chars(digits.data(), end, n, base);
	if (digits.empty() || ec != std::errc{} || stop != end)
		return std::nullopt;
	return n;
}

request usage_error(std::string bad, std::string why, const char *output = nullptr)
{
	request r;
	r.what = request::action::usage;
	r.bad = std::move(bad);
	r.why = std::move(why);
	r.output = output;
	return r;
}

}  // namespace

std::optional<std::uint64_t> parse_size(std::string_view arg)
{
	std::uint64_t unit = megabit;
	if (!arg.empty() && (arg.back() == 'K' || arg.back() == 'k'))
		unit = kilobit;
	if (unit == kilobit || (!arg.empty() && (arg.back() == 'M' || arg.back() == 'm')))
		arg.remove_suffix(1);
	// from_chars would take a sign; a size has none.
	if (arg.empty() || arg.front() < '0' || arg.front() > '9')
		return std::nullopt;
	std::optional<std::uint64_t> n = parse_number(arg, 10);
	if (!n || *n > UINT64_MAX / unit)
		return std::nullopt;
	return *n * unit;
}

std::optional<unsigned char> parse_byte(std::string_view arg)
{
	int base = 10;
	if (arg.starts_with("0x") || arg.starts_with("0X")) {
		arg.remove_prefix(2);
		base = 16;
	}
	if (arg.empty() || arg.front() == '-' || arg.front() == '+')
		return std::nullopt;
	std::optional<std::uint64_t> n = parse_number(arg, base);
	if (!n || *n > 255)
		return std::nullopt;
	return static_cast<unsigned char>(*n);
}

std::string usage_text()
{
	return "mbtrim.exe <inputrom> <outputrom> <size>\n";
}

std::string help_text()
{
	return usage_text() +
	       "Copies the first <size> of <inputrom> to <outputrom>, byte for byte.\n"
	       "  -p, --pad[=BYTE]  fill a shorter input up to the size with BYTE\n"
	       "                    (0 to 255, decimal or 0x hex; 0xFF if not given)\n"
	       "  -m, --mirror      repeat a shorter input until it fills the size\n"
	       "  -h, --help        print this help and exit\n"
	       "  -V, --version     print the version and exit\n"
	       "<size> is megabits in decimal digits (04 = 4 Mbit = 524288 bytes), or\n"
	       "digits and M for megabits or K for kilobits (256K = 32768 bytes).\n"
	       "A file named - is standard input or standard output.\n";
}

request parse_args(int argc, char **argv)
{
	static const option longs[] = {
		{"pad", optional_argument, nullptr, 'p'},
		{"mirror", no_argument, nullptr, 'm'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{},
	};
	request r;
	opterr = 0;  // the diagnostics are ours
	optind = 0;  // start afresh, as getopt does for 0
	// "+": options come before the operands, so later arguments stay ignored.
	for (int c; (c = getopt_long(argc, argv, "+p::mhV", longs, nullptr)) != -1;) {
		std::string_view arg = argv[optind - 1];
		switch (c) {
		case 'h':
			r.what = request::action::help;
			return r;
		case 'V':
			r.what = request::action::version;
			return r;
		case 'm':
			r.shorter = request::fill::mirror;
			break;
		case 'p':
			r.shorter = request::fill::pad;
			if (optarg) {
				std::optional<unsigned char> b = parse_byte(optarg);
				if (!b)
					return usage_error(std::string(arg),
					                   "invalid byte, want 0 to 255 in decimal or 0x hex");
				r.pad = *b;
			}
			break;
		default:
			// getopt leaves the option in optopt: a short one it does not know,
			// or a long one of ours given a value it does not take.
			if (optopt == 'm' || optopt == 'h' || optopt == 'V')
				return usage_error(std::string(arg.substr(0, arg.find('='))), "takes no value");
			if (optopt)
				return usage_error(std::string("-") + static_cast<char>(optopt),
				                   "unknown option");
			return usage_error(std::string(arg.substr(0, arg.find('='))), "unknown option");
		}
	}
	int operands = argc - optind;
	if (operands >= 2)
		r.output = argv[optind + 1];
	if (operands < 3)
		return usage_error("", "", r.output);
	r.input = argv[optind];
	std::optional<std::uint64_t> size = parse_size(argv[optind + 2]);
	if (!size)
		return usage_error(argv[optind + 2], "invalid size, want megabits in decimal digits",
		                   r.output);
	r.size = *size;
	return r;
}

std::string version_text()
{
	return "mbtrim " MBTRIM_VERSION "\n";
}

}  // namespace mbtrim
