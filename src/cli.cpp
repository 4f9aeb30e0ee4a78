// The command line: options and operands to a request.

#include "cli.hpp"
#include "version.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>

namespace mbtrim {

namespace {

enum { split_option = 256, join_option, sums_option, truncate_option };  // long options only

std::optional<std::uint64_t> parse_number(std::string_view digits, int base)
{
	const char *end = digits.data() + digits.size();
	std::uint64_t n = 0;
	auto [stop, ec] = std::from_chars(digits.data(), end, n, base);
	if (digits.empty() || ec != std::errc{} || stop != end)
		return std::nullopt;
	return n;
}

using operands = std::vector<const char *>;

request usage_error(std::optional<std::string> bad, std::string why, operands outputs = {})
{
	request r;
	r.what = request::action::usage;
	r.bad = std::move(bad);
	r.why = std::move(why);
	r.maybe_outputs = std::move(outputs);
	return r;
}

// The option that arg, getopt's last, holds, named as the user wrote it.
std::string option_name(std::string_view arg)
{
	return std::string(arg.substr(0, arg.find('=')));
}

// getopt leaves the option at fault in optopt: a short one it does not know,
// or a long one of ours given a value it does not take.
request option_error(std::string_view arg)
{
	if (arg.starts_with("--") && optopt)
		return usage_error(option_name(arg), "takes no value");
	std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : option_name(arg);
	return usage_error(name, "unknown option (put -- before a file name that starts with -)");
}

// A size operand: a number, or a word for a size the image tells.
bool size_word(std::string_view arg, request::measure &sized)
{
	if (arg == "auto")
		sized = request::measure::fits;
	else if (arg == "data")
		sized = request::measure::data;
	else
		return false;
	return true;
}

bool is_size(std::string_view arg)
{
	request::measure m;
	return size_word(arg, m) || parse_size(arg);
}

// Digits, with a unit or without, or 0x and hex digits, whose byte count is
// past 64 bits.
bool too_large(std::string_view arg)
{
	if (arg.starts_with("0x") || arg.starts_with("0X")) {
		arg.remove_prefix(2);
		return !arg.empty() && arg.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
	}
	if (!arg.empty() && std::string_view("MmKk").find(arg.back()) != std::string_view::npos)
		arg.remove_suffix(1);
	return !arg.empty() && arg.find_first_not_of("0123456789") == std::string_view::npos;
}

request size_error(const char *arg, char **operand, int count, const operands &outputs)
{
	if (too_large(arg))
		return usage_error(arg, "size too large: its byte count must fit in 64 bits", outputs);
	std::string why = "invalid size, want megabits in decimal digits, or digits with M "
	                  "(megabits) or K (kilobits), or 0x and hex digits (bytes), or auto or data";
	if (is_size(operand[0]))
		why += " (the size comes last: mbtrim INPUT OUTPUT SIZE)";
	else if (arg == operand[2] && count >= 4 && is_size(operand[3]))
		why += " (for a chip set: mbtrim --split INPUT OUTPUT... SIZE)";
	return usage_error(arg, why, outputs);
}

// The operands that may be the output, in each reading of the line with one
// operand left out: a usage line must not go where the user meant the cut
// or the chips to go.
operands maybe_outputs(bool split, bool join, char **operand, int count)
{
	bool sized = count > 0 && is_size(operand[count - 1]);
	if (split)  // the OUTPUTs lie between INPUT and SIZE, either of which may be missing
		return operands(operand, operand + count - (sized ? 1 : 0));
	if (join) {
		if (count == 0)
			return {};
		return {operand[count - (sized && count >= 2 ? 2 : 1)]};
	}
	if (count >= 3)
		return {operand[1]};
	if (count == 2)  // INPUT OUTPUT, or OUTPUT SIZE
		return sized ? operands{operand[0], operand[1]} : operands{operand[1]};
	return {};
}

// What a chip set, or a swap, asks of the operands beyond their grammar.
request check_set(request r, const char *size_arg, const operands &outputs)
{
	bool split = r.what == request::action::split;
	std::size_t chips = r.what == request::action::cut ? 1 : r.files.size();
	if (chips % r.lanes != 0)
		return usage_error("--interleave=" + std::to_string(r.lanes),
		                   "wants a multiple of " + std::to_string(r.lanes) + " chips, not " +
		                       std::to_string(chips),
		                   outputs);
	if (split && std::find(r.files.begin(), r.files.end(), std::string_view("-")) != r.files.end())
		return usage_error("-", "a split writes files, as a set on a stream could not be taken back",
		                   outputs);
	if (chips > 1 && r.sized == request::measure::data)
		return usage_error(size_arg, "a chip set takes one size for every chip, not data", outputs);
	if (r.what == request::action::join && r.sized == request::measure::fits)
		return usage_error(size_arg, "a join takes the size of its chips, not auto", outputs);
	// Dealt out to chips of no bytes, the image would go nowhere.
	if (split && r.sized == request::measure::given && r.size == 0)
		return usage_error(size_arg, "a split takes the size of each chip, and a chip holds at "
		                             "least one byte", outputs);
	if (r.sized == request::measure::given && r.size > UINT64_MAX / chips)
		return usage_error(size_arg, "size too large: the set's byte count must fit in 64 bits",
		                   outputs);
	if (r.swap && r.sized == request::measure::given && r.size * chips % 2 != 0)
		return usage_error(size_arg,
		                   "an odd number of bytes, which --swap cannot take: it swaps the two "
		                   "bytes of every 16-bit word",
		                   outputs);
	return r;
}

}  // namespace

std::optional<std::uint64_t> parse_size(std::string_view arg)
{
	// 0x and hex digits count bytes: headers and chip sizes come so.
	if (arg.starts_with("0x") || arg.starts_with("0X"))
		return parse_number(arg.substr(2), 16);
	std::uint64_t unit = megabit;
	if (!arg.empty() && (arg.back() == 'K' || arg.back() == 'k'))
		unit = kilobit;
	if (unit == kilobit || (!arg.empty() && (arg.back() == 'M' || arg.back() == 'm')))
		arg.remove_suffix(1);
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
	return "Usage: mbtrim [OPTION]... INPUT OUTPUT SIZE\n"
	       "   or: mbtrim --split [OPTION]... INPUT OUTPUT... SIZE\n"
	       "   or: mbtrim --join [OPTION]... INPUT... OUTPUT SIZE\n"
	       "   or: mbtrim -i [--json] [--sums] [--skip=OFFSET] FILE...\n"
	       "Copies the first SIZE of INPUT to OUTPUT, byte for byte, deals it out to\n"
	       "a set of chips of SIZE each, joins the chips back, or tells what each\n"
	       "FILE holds.\n"
	       "\n"
	       "  -p, --pad[=BYTE]  fill a shorter input up to the size with BYTE\n"
	       "                    (0 to 255, decimal or 0x hex; 0xFF if not given)\n"
	       "  -m, --mirror      repeat a shorter input until it fills the size\n"
	       "  -k, --skip=OFFSET read INPUT from OFFSET on, a size as below (0x200\n"
	       "                    passes over a 512-byte header), or header: past\n"
	       "                    the header that --info finds, if any\n"
	       "  -l, --lossless    refuse a cut that would drop data, not just fill\n"
	       "                    or repeated copies\n"
	       "      --truncate    let a set drop the data its chips do not hold,\n"
	       "                    which it refuses to without\n"
	       "  -s, --swap        swap the two bytes of every 16-bit word\n"
	       "      --split       deal the cut of all the chips out to the OUTPUTs,\n"
	       "                    by address: the first SIZE to the first OUTPUT\n"
	       "      --join        put the INPUTs, SIZE of each, back together\n"
	       "  -w, --interleave=W  with --split or --join, a bus W bytes wide (2 or\n"
	       "                    4): byte i goes to lane i mod W, and the OUTPUTs\n"
	       "                    are listed bank by bank, lane 0 first\n"
	       "  -i, --info        report each FILE's size, copies, fill, header and\n"
	       "                    the smallest chip that holds it, and change nothing\n"
	       "      --json        with --info, one JSON object per line\n"
	       "      --sums        with --info, the CRC32, SHA-1 and byte sum of every\n"
	       "                    size the image could be; else, of each output written\n"
	       "  -h, --help        print this help and exit\n"
#ifdef _WIN32
	       "  /?                the same, as Windows commands take it\n"
#endif
	       "  -V, --version     print the version and exit\n"
	       "  --                end the options, before a file name that starts with -\n"
	       "\n"
	       "SIZE is megabits in decimal digits (04 = 4 Mbit = 524288 bytes), or\n"
	       "digits and M for megabits or K for kilobits (256K = 32768 bytes), or 0x\n"
	       "and hex digits for bytes (0x80000 = 512 KiB), or auto, the smallest chip\n"
	       "that holds the data, or data, just past the last byte before the fill\n"
	       "and the repeated copies. A set's SIZE is each chip's, and not data.\n"
	       "An INPUT, OUTPUT or FILE of - is standard input or standard output; a\n"
	       "split writes files only, all of them or none.\n"
	       "\n"
	       "Exit status: 0 when the cut is made or every FILE is read; 1 when a file\n"
	       "cannot be opened, read, written or finished, when --lossless refuses the\n"
	       "cut or a set would drop data, or when --info cannot read a FILE (an\n"
	       "existing OUTPUT is left as it was); 2 for a usage error.\n"
	       "\n"
	       "Examples:\n"
	       "  mbtrim game.rom cut.rom 04         the first 4 Mbit (512 KiB) of game.rom\n"
	       "  mbtrim --pad 3mbit.rom chip.bin 4  a 3 Mbit image padded with 0xFF to 4 Mbit\n"
	       "  mbtrim --split game.rom lo.bin hi.bin 8\n"
	       "                                     16 Mbit into two 8 Mbit chips\n"
	       "  mbtrim --join -w2 even.bin odd.bin game.rom 1\n"
	       "                                     a 16-bit board's two chips back in one\n";
}

std::string version_text()
{
	return "mbtrim " MBTRIM_VERSION "\n";
}

request parse_args(int argc, char **argv)
{
	static const option longs[] = {
		{"pad", optional_argument, nullptr, 'p'},
		{"mirror", no_argument, nullptr, 'm'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{"lossless", no_argument, nullptr, 'l'},
		{"info", no_argument, nullptr, 'i'},
		{"json", no_argument, nullptr, 'j'},
		{"skip", required_argument, nullptr, 'k'},
		{"split", no_argument, nullptr, split_option},
		{"join", no_argument, nullptr, join_option},
		{"sums", no_argument, nullptr, sums_option},
		{"interleave", required_argument, nullptr, 'w'},
		{"swap", no_argument, nullptr, 's'},
		{"truncate", no_argument, nullptr, truncate_option},
		{},
	};
	request r;
#ifdef _WIN32
	if (argc > 1 && std::string_view(argv[1]) == "/?") {
		r.what = request::action::help;
		return r;
	}
#endif
	std::optional<request> error;  // the first; the operands still tell where output goes
	std::string bare_pad;          // -p or --pad given without a value
	bool info = false;             // even after an error: standard output is then data
	bool split = false, join = false;
	opterr = 0;  // the diagnostics are ours
	optind = 0;  // start afresh, as getopt does for 0
	// Options may follow the operands, as in GNU tools, unless POSIXLY_CORRECT
	// is set or -- comes first.
	// ":" first: a missing value comes back as ':', not as an unknown option.
	for (int c; (c = getopt_long(argc, argv, ":p::mhVlik:w:s", longs, nullptr)) != -1;) {
		std::string_view arg = argv[optind - 1];
		info = info || c == 'i';
		if (error)
			continue;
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
		case 'l':
			r.lossless = true;
			break;
		case 'i':
			r.what = request::action::info;
			break;
		case 'j':
			r.json = true;
			break;
		case split_option:
			split = true;
			break;
		case sums_option:
			r.sums = true;
			break;
		case truncate_option:
			r.truncate = true;
			break;
		case join_option:
			join = true;
			break;
		case 's':
			r.swap = true;
			break;
		case 'w':
			if (std::string_view(optarg) == "2" || std::string_view(optarg) == "4")
				r.lanes = static_cast<std::size_t>(optarg[0] - '0');
			else
				error = usage_error(std::string(arg.starts_with("--") ? "--interleave=" : "-w") + optarg,
				                    "invalid width, want 2 or 4 (bytes of the data bus)");
			break;
		case 'k':
			r.skip_header = std::string_view(optarg) == "header";
			r.skip = 0;
			if (r.skip_header)
				break;
			if (std::optional<std::uint64_t> n = parse_size(optarg))
				r.skip = *n;
			else
				error = usage_error("--skip=" + std::string(optarg), too_large(optarg)
				                                         ? "offset too large: it must fit in 64 bits"
				                                         : "invalid offset, want megabits in decimal "
				                                           "digits, or digits with M or K, or 0x and "
				                                           "hex digits (bytes), or header");
			break;
		case ':':  // a missing value, or with MinGW's getopt one given where none is taken
			error = arg.find('=') == std::string_view::npos
			            ? usage_error(option_name(arg), "needs a value")
			            : option_error(arg);
			break;
		case 'p':
			r.shorter = request::fill::pad;
			bare_pad = optarg ? "" : arg.starts_with("--") ? "--pad" : "-p";
			if (optarg) {
				std::optional<unsigned char> b = parse_byte(optarg);
				if (!b)
					error = usage_error(std::string(arg),
					                    "invalid byte, want 0 to 255 in decimal or 0x hex");
				else
					r.pad = *b;
			}
			break;
		default:
			error = option_error(arg);
		}
	}
	char **operand = argv + optind;
	int count = argc - optind;
	operands outputs = maybe_outputs(split, join, operand, count);
	if (error) {
		error->maybe_outputs = outputs;
		error->info = info;
		return *error;
	}
	if (r.json && r.what != request::action::info)
		return usage_error("--json", "only with --info", outputs);
	if (split && join)
		return usage_error("--join", "not with --split", outputs);
	if ((split || join) && r.what == request::action::info)
		return usage_error("--info", std::string("not with ") + (split ? "--split" : "--join"), outputs);
	if (r.what == request::action::info) {
		if (r.lanes > 1 || r.swap)
			return usage_error(r.swap ? "--swap" : "--interleave", "not with --info", outputs);
		if (count < 1) {
			request missing = usage_error(std::nullopt, "missing operand");
			missing.info = true;
			return missing;
		}
		r.files.assign(operand, operand + count);
		return r;
	}
	if (r.lanes > 1 && !split && !join)
		return usage_error("--interleave", "only with --split or --join", outputs);
	if (join && (r.skip || r.skip_header))
		return usage_error("--skip", "not with --join: each INPUT is read from its start", outputs);
	int least = split || join ? 4 : 3;
	const char *size_arg = count >= least ? operand[split || join ? count - 1 : 2] : nullptr;
	// "-p 0": the byte was taken for the input, and the rest fall one short.
	if (!bare_pad.empty() && count >= 1 && parse_byte(operand[0]) &&
	    (!size_arg || !is_size(size_arg))) {
		return usage_error(bare_pad,
		                   "takes its value attached: " + bare_pad +
		                       (bare_pad == "--pad" ? "=" : "") + operand[0],
		                   maybe_outputs(split, join, operand + 1, count - 1));
	}
	if (!size_arg)
		return usage_error(std::nullopt,
		                   split   ? "missing operand: a split takes INPUT, two or more OUTPUTs and SIZE"
		                   : join ? "missing operand: a join takes two or more INPUTs, OUTPUT and SIZE"
		                          : "missing operand",
		                   outputs);
	std::optional<std::uint64_t> size = parse_size(size_arg);
	if (!size && !size_word(size_arg, r.sized))
		return size_error(size_arg, operand, count, outputs);
	r.size = size.value_or(0);
	if (split) {
		r.what = request::action::split;
		r.input = operand[0];
		r.files.assign(operand + 1, operand + count - 1);
	} else if (join) {
		r.what = request::action::join;
		r.files.assign(operand, operand + count - 2);
		r.output = operand[count - 2];
	} else {
		r.input = operand[0];
		r.output = operand[1];
	}
	return check_set(r, size_arg, outputs);
}

}  // namespace mbtrim
