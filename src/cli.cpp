// The command line: options and operands to a request.

#include "cli.hpp"
#include "options.hpp"
#include "units.hpp"
#include "writers.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>

namespace mbtrim {

namespace {

using operands = std::vector<const char *>;

usage_request usage_error(std::optional<std::string> bad, std::string why, operands outputs = {})
{
	return {.bad = std::move(bad), .why = std::move(why), .maybe_outputs = std::move(outputs)};
}

// The option that arg, getopt's last, holds, named as the user wrote it.
std::string option_name(std::string_view arg)
{
	return std::string(arg.substr(0, arg.find('=')));
}

// getopt leaves the option at fault in optopt: a short one it does not know,
// or a long one of ours given a value it does not take.
usage_request option_error(std::string_view arg)
{
	if (arg.starts_with("--") && optopt)
		return usage_error(option_name(arg), "takes no value");
	std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : option_name(arg);
	return usage_error(name, "unknown option (put -- before a file name that starts with -)");
}

// A size operand: a number, or a word for a size the image tells.
bool size_word(std::string_view arg, measure &sized)
{
	if (arg == "auto")
		sized = measure::automatic;
	else if (arg == "data")
		sized = measure::data;
	else if (arg == "dat")
		sized = measure::matched;
	else
		return false;
	return true;
}

bool is_size(std::string_view arg)
{
	measure m;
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

usage_request size_error(const char *arg, char **operand, int count, const operands &outputs)
{
	if (too_large(arg))
		return usage_error(arg, "size too large: its byte count must fit in 64 bits", outputs);
	std::string why = "invalid size, want megabits in decimal digits, or digits with M "
	                  "(megabits) or K (kilobits), or 0x and hex digits (bytes), or auto, data or dat";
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

// What a chip set, or a swap, asks of the operands beyond their grammar;
// files are a split's OUTPUTs or a join's INPUTs.
std::optional<usage_request> check_set(const cut_options &how, const operands &files,
                                       const char *size_arg, const operands &outputs)
{
	bool split = how.of == command::split;
	std::size_t chips = how.of == command::cut ? 1 : files.size();
	if (chips % how.lanes != 0)
		return usage_error("--interleave=" + std::to_string(how.lanes),
		                   "wants a multiple of " + std::to_string(how.lanes) + " chips, not " +
		                       std::to_string(chips),
		                   outputs);
	if (split && std::find(files.begin(), files.end(), std::string_view("-")) != files.end())
		return usage_error("-", "a split writes files, as a set on a stream could not be taken back",
		                   outputs);
	if (chips > 1 && how.sized == measure::data)
		return usage_error(size_arg, "a chip set takes one size for every chip, not data", outputs);
	if (how.of == command::join && how.sized == measure::automatic)
		return usage_error(size_arg, "a join takes the size of its chips, not auto", outputs);
	// Dealt out to chips of no bytes, the image would go nowhere.
	if (split && how.sized == measure::given && how.size == 0)
		return usage_error(size_arg, "a split takes the size of each chip, and a chip holds at "
		                             "least one byte", outputs);
	if (how.sized == measure::given && how.size > UINT64_MAX / chips)
		return usage_error(size_arg, "size too large: the set's byte count must fit in 64 bits",
		                   outputs);
	if (how.swap == 2 && how.sized == measure::given && how.size * chips % 2 != 0)
		return usage_error(size_arg, "an odd number of bytes, " + what_swap_takes(2), outputs);
	if (how.swap == 4 && how.sized == measure::given && how.size * chips % 4 != 0)
		return usage_error(size_arg, "not a multiple of 4 bytes, " + what_swap_takes(4), outputs);
	return std::nullopt;
}

// The options as getopt gives them, before the operands are read.
struct reading {
	cut_options how;
	bool json = false;
	std::size_t jobs = 0;  // 0 for as many as the processors
	bool quick = false;
	std::vector<const char *> dats;
	std::optional<usage_request> error;  // the first; the operands still tell where output goes
	std::string bare_pad;                // -p or --pad given without a value
	bool info = false;                   // even after an error: standard output is then data
	bool split = false, join = false;
	std::optional<request> done;         // --help or --version: nothing else counts
};

// An option's value that its table entry reads: a reason where it cannot,
// the option named as the user wrote it.
std::optional<usage_request> value_of(std::string_view option, std::string_view value,
                                      std::string why, std::string_view joined = "=")
{
	if (why.empty())
		return std::nullopt;
	return usage_error(std::string(option) + std::string(joined) + std::string(value), why);
}

std::optional<usage_request> skip_to(const char *value, offset &skip)
{
	skip = {.header = std::string_view(value) == "header"};
	if (skip.header)
		return std::nullopt;
	if (std::optional<std::uint64_t> n = parse_size(value)) {
		skip.bytes = *n;
		return std::nullopt;
	}
	return usage_error("--skip=" + std::string(value),
	                   too_large(value) ? "offset too large: it must fit in 64 bits"
	                                    : "invalid offset, want megabits in decimal digits, or "
	                                      "digits with M or K, or 0x and hex digits (bytes), or "
	                                      "header");
}

std::optional<usage_request> pad(std::string_view arg, const char *value, reading &in)
{
	in.how.fill_with = fill::pad;
	in.bare_pad = value ? "" : arg.starts_with("--") ? "--pad" : "-p";
	if (!value)
		return std::nullopt;
	std::optional<unsigned char> b = parse_byte(value);
	if (!b)
		return usage_error(std::string(arg), "invalid byte, want 0 to 255 in decimal or 0x hex");
	in.how.pad = *b;
	return std::nullopt;
}

// One option, as the user wrote it in arg, with its value, if any.
std::optional<usage_request> take_option(int c, std::string_view arg, const char *value,
                                         reading &in)
{
	cut_options &how = in.how;
	switch (c) {
	case 'h': in.done = help_request{}; return std::nullopt;
	case 'V': in.done = version_request{}; return std::nullopt;
	case 'm': how.fill_with = fill::mirror; return std::nullopt;
	case 'l': how.lossless = true; return std::nullopt;
	case 'i': return std::nullopt;  // seen by read_options, even after an error
	case json_option: in.json = true; return std::nullopt;
	case jobs_option: return value_of("--jobs", value, read_jobs(value, in.jobs));
	case quick_option: in.quick = true; return std::nullopt;
	case dat_option: in.dats.push_back(value); return std::nullopt;
	case to_option: return value_of("--to", value, read_format(value, how.to, false));
	case from_option:
		how.guess_from = false;
		return value_of("--from", value, read_format(value, how.from, true));
	case record_option: return value_of("--record", value, read_record_size(value, how.record));
	case base_option: return value_of("--base", value, read_base(value, how.base));
	case 's': return value_of("--swap", value ? value : "2", read_word(value ? value : "2", how.swap));
	case split_option: in.split = true; return std::nullopt;
	case join_option: in.join = true; return std::nullopt;
	case sums_option: how.sums = true; return std::nullopt;
	case truncate_option: how.truncate = true; return std::nullopt;
	case fit_names_option: how.fit_names = true; return std::nullopt;
	case 'w':
		return arg.starts_with("--") ? value_of("--interleave", value, read_width(value, how.lanes))
		                             : value_of("-w", value, read_width(value, how.lanes), "");
	case 'k': return skip_to(value, how.skip);
	case 'p': return pad(arg, value, in);
	case ':':  // a missing value, or with MinGW's getopt one given where none is taken
		return arg.find('=') == std::string_view::npos ? usage_error(option_name(arg), "needs a value")
		                                               : option_error(arg);
	default:
		return option_error(arg);
	}
}

// Options may follow the operands, as in GNU tools, unless POSIXLY_CORRECT
// is set or -- comes first.
reading read_options(int argc, char **argv)
{
	static const getopt_tables tables;
	reading in;
	opterr = 0;  // the diagnostics are ours
	optind = 0;  // start afresh, as getopt does for 0
	for (int c; !in.done && (c = getopt_long(argc, argv, tables.shorts.c_str(), tables.longs.data(),
	                                         nullptr)) != -1;) {
		in.info = in.info || c == 'i';
		if (!in.error)
			in.error = take_option(c, argv[optind - 1], optarg, in);
	}
	return in;
}

// Options that do not go together, or not with this action.
std::optional<usage_request> mismatched(const reading &in, const operands &outputs)
{
	const cut_options &how = in.how;
	if (in.json && !in.info)
		return usage_error("--json", "only with --info", outputs);
	if (in.jobs && !in.info)
		return usage_error("--jobs", "only with --info", outputs);
	if (in.quick && !in.info)
		return usage_error("--quick", "only with --info", outputs);
	if (!in.dats.empty() && in.join)
		return usage_error("--dat", "not with --join", outputs);
	if (in.split && in.join)
		return usage_error("--join", "not with --split", outputs);
	if ((in.split || in.join) && in.info)
		return usage_error("--info", std::string("not with ") + (in.split ? "--split" : "--join"),
		                   outputs);
	if (in.info && (how.lanes > 1 || how.swap))
		return usage_error(how.swap ? "--swap" : "--interleave", "not with --info", outputs);
	if (!in.info && how.lanes > 1 && !in.split && !in.join)
		return usage_error("--interleave", "only with --split or --join", outputs);
	if (how.record && !traits(how.to).addressed)
		return usage_error("--record", "only with " + values_of(records_to, "--to="), outputs);
	if (how.base && how.to == format::bin && how.from == format::bin)
		return usage_error("--base", "only with --to or --from, " + values_of(addressed), outputs);
	if (how.to != format::bin && in.info)
		return usage_error("--to", "not with --info", outputs);
	if (how.fit_names && in.info)
		return usage_error("--fit-names", "not with --info", outputs);
	if (const format_traits &to = traits(how.to); to.addressed && how.record > to.most_per_record)
		return usage_error("--record=" + std::to_string(how.record),
		                   std::string(to.record) + " holds at most " +
		                       std::to_string(to.most_per_record) + " data bytes",
		                   outputs);
	if (in.join && (how.skip.bytes || how.skip.header))
		return usage_error("--skip", "not with --join: each INPUT is read from its start", outputs);
	return std::nullopt;
}

// The chips of a set, which lie between INPUT and SIZE in a split, and before
// OUTPUT and SIZE in a join.
operands chips_among(const reading &in, char **operand, int count)
{
	if (in.split)
		return operands(operand + 1, operand + count - 1);
	if (in.join)
		return operands(operand, operand + count - 2);
	return {};
}

// The size dat of a collection: INPUT... FOLDER dat, where the third
// operand is no size (else the operands past it are let be, as ever).
bool of_a_collection(const reading &in, char **operand, int count)
{
	return !in.split && !in.join && count >= 4 && std::string_view(operand[count - 1]) == "dat" &&
	       !is_size(operand[2]);
}

// Which operand is which, in each form: INPUT OUTPUT SIZE; INPUT OUTPUT...
// SIZE; INPUT... OUTPUT SIZE; INPUT... FOLDER dat.
request assign_operands(const reading &in, char **operand, int count, operands chips,
                        const cut_options &how)
{
	if (in.split)
		return split_request{operand[0], std::move(chips), how, in.dats};
	if (in.join)
		return join_request{std::move(chips), operand[count - 2], how};
	if (of_a_collection(in, operand, count))
		return cut_request{operand[0], operand[count - 2], how, in.dats,
		                   operands(operand, operand + count - 2)};
	return cut_request{operand[0], operand[1], how, in.dats};
}

// The operands of a cut or a set, and its size.
request take_operands(const reading &in, char **operand, int count, const operands &outputs)
{
	bool set = in.split || in.join;
	const char *size_arg = count >= (set ? 4 : 3) ? operand[set ? count - 1 : 2] : nullptr;
	if (of_a_collection(in, operand, count))
		size_arg = operand[count - 1];
	// "-p 0": the byte was taken for the input, and the rest fall one short.
	if (!in.bare_pad.empty() && count >= 1 && parse_byte(operand[0]) &&
	    (!size_arg || !is_size(size_arg)))
		return usage_error(in.bare_pad,
		                   "takes its value attached: " + in.bare_pad +
		                       (in.bare_pad == "--pad" ? "=" : "") + operand[0],
		                   maybe_outputs(in.split, in.join, operand + 1, count - 1));
	if (!size_arg)
		return usage_error(std::nullopt,
		                   in.split  ? "missing operand: a split takes INPUT, two or more OUTPUTs and SIZE"
		                   : in.join ? "missing operand: a join takes two or more INPUTs, OUTPUT and SIZE"
		                             : "missing operand",
		                   outputs);
	cut_options how = in.how;
	how.of = in.split ? command::split : in.join ? command::join : command::cut;
	std::optional<std::uint64_t> size = parse_size(size_arg);
	if (!size && !size_word(size_arg, how.sized))
		return size_error(size_arg, operand, count, outputs);
	how.size = size.value_or(0);
	if (how.sized == measure::matched && in.dats.empty())
		return usage_error(size_arg, "the size dat takes --dat=FILE, a DAT to find the cut in",
		                   outputs);
	if (how.sized != measure::matched && !in.dats.empty())
		return usage_error("--dat", "only with --info, or with the size dat", outputs);
	if (how.fit_names && (how.sized != measure::matched || in.split))
		return usage_error("--fit-names", "only with the size dat of a cut, which a DAT names",
		                   outputs);
	operands chips = chips_among(in, operand, count);
	if (std::optional<usage_request> error = check_set(how, chips, size_arg, outputs))
		return *error;
	return assign_operands(in, operand, count, std::move(chips), how);
}

}  // namespace

request parse_args(int argc, char **argv)
{
#ifdef _WIN32
	if (argc > 1 && std::string_view(argv[1]) == "/?")
		return help_request{};
#endif
	reading in = read_options(argc, argv);
	if (in.done)
		return *in.done;
	char **operand = argv + optind;
	int count = argc - optind;
	operands outputs = maybe_outputs(in.split, in.join, operand, count);
	if (in.error) {
		in.error->maybe_outputs = outputs;
		in.error->info_asked = in.info;
		return *in.error;
	}
	if (std::optional<usage_request> error = mismatched(in, outputs))
		return *error;
	if (!in.info)
		return take_operands(in, operand, count, outputs);
	if (count < 1) {
		usage_request missing = usage_error(std::nullopt, "missing operand");
		missing.info_asked = true;
		return missing;
	}
	return info_request{operands(operand, operand + count), in.how.skip, in.json,
	                    in.how.sums || !in.dats.empty(), in.dats, in.how.from, in.how.guess_from,
	                    in.how.base, in.how.pad, in.jobs, in.quick};
}

}  // namespace mbtrim
