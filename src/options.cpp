/*
 * Keeps a single table of options and makes from it both what getopt parses and what the help
 * prints, so a row added or changed there reaches both. Rows without help text get their words
 * from the table of formats, through the same tests that read_format names in its refusals. The
 * read_ functions turn the text of a value into a setting: each returns an empty string when it
 * succeeds, and otherwise a reason, with the caller's variable left as it was.
 */
#include "options.hpp"
#include "units.hpp"
#include "version.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace mbtrim {

namespace {


// Every option once: getopt's long and short forms, and its lines in the help.
struct option_spec {
	const char *name;
	int has_arg;
	// Below 256 the key is a character and goes into getopt's short string; from 256 on the option
	// has a long form only.
	int key;  // its short form, or one of the long-only keys above
	const char *help;  // none where the table of formats words it
	bool short_bare = false;  // the short form takes no value, as it always has
};

// The order of the rows is the order of the lines in the help. A row with a null help must have a
// key that format_help knows, since that function takes whatever is neither --from nor --to for
// --record.
constexpr option_spec options[] = {
	{"pad", optional_argument, 'p',
	 "  -p, --pad[=BYTE]  fill a shorter input up to the size with BYTE\n"
	 "                    (0 to 255, decimal or 0x hex; 0xFF if not given)\n"},
	{"mirror", no_argument, 'm', "  -m, --mirror      repeat a shorter input until it fills the size\n"},
	{"skip", required_argument, 'k',
	 "  -k, --skip=OFFSET read INPUT from OFFSET on, a size as below (0x200\n"
	 "                    passes over a 512-byte header), or header: past\n"
	 "                    the header that --info finds, if any\n"},
	{"lossless", no_argument, 'l',
	 "  -l, --lossless    refuse a cut that would drop data, not just fill\n"
	 "                    or repeated copies\n"},
	{"truncate", no_argument, truncate_option,
	 "      --truncate    let a set, or a cut of records read by --from,\n"
	 "                    drop the data it does not hold, which it refuses\n"
	 "                    to without\n"},
	{"swap", optional_argument, 's',
	 "  -s, --swap[=W]    swap the two bytes of every 16-bit word; with W 4,\n"
	 "                    reverse the four bytes of every 32-bit word\n",
	 true},
	{"split", no_argument, split_option,
	 "      --split       deal the cut of all the chips out to the OUTPUTs,\n"
	 "                    by address: the first SIZE to the first OUTPUT\n"},
	{"join", no_argument, join_option,
	 "      --join        put the INPUTs, SIZE of each, back together\n"},
	{"interleave", required_argument, 'w',
	 "  -w, --interleave=W  with --split or --join, a bus W bytes wide (2 or\n"
	 "                    4): byte i goes to lane i mod W, and the OUTPUTs\n"
	 "                    are listed bank by bank, lane 0 first\n"},
	{"from", required_argument, from_option, nullptr},  // these three name the formats
	{"to", required_argument, to_option, nullptr},
	{"record", required_argument, record_option, nullptr},
	{"base", required_argument, base_option,
	 "      --base=ADDR   with --to or --from, the address of the first byte\n"
	 "                    (decimal, or 0x and hex digits; 0 if not given)\n"},
	{"info", no_argument, 'i',
	 "  -i, --info        report each FILE's size, copies, fill, header and\n"
	 "                    the smallest chip that holds it, and change nothing\n"},
	{"json", no_argument, json_option, "      --json        with --info, one JSON object per line\n"},
	{"sums", no_argument, sums_option,
	 "      --sums        with --info, the CRC32, SHA-1 and byte sum of every\n"
	 "                    size the image could be; else, of each output written\n"},
	{"dat", required_argument, dat_option,
	 "      --dat=FILE    with --info, look every size up in FILE, a DAT of\n"
	 "                    known-good dumps (Logiqx XML or ClrMamePro text);\n"
	 "                    given more than once, in each; implies --sums; with\n"
	 "                    the size dat, cut what matched\n"},
	{"quick", no_argument, quick_option,
	 "      --quick       with --info, take a zip archive's members by the sizes\n"
	 "                    and CRC32s it stores, without reading them\n"},
	{"jobs", required_argument, jobs_option,
	 "      --jobs=N      with --info, read N files at a time (as many as the\n"
	 "                    processors, up to 16, if not given)\n"},
	{"fit-names", no_argument, fit_names_option,
	 "      --fit-names   with the size dat into a folder, where the DAT's\n"
	 "                    name is unfit for a file on Windows or Linux, make\n"
	 "                    it fit: : to ' - ', <>\"|?*\\/ and controls to _, a\n"
	 "                    trailing dot or space dropped, CON to CON_\n"},
	{"help", no_argument, 'h',
	 "  -h, --help        print this help and exit\n"
#ifdef _WIN32
	 "  /?                the same, as Windows commands take it\n"
#endif
	},
	{"version", no_argument, 'V', "  -V, --version     print the version and exit\n"},
};

// Words as the help sets them: after the option, and on lines of at most
// 72 columns below it.
std::string help_lines(std::string_view option, std::string_view words)
{
	// The option starts in column 6 and is padded to 20, so it may have at most 13 characters to
	// keep a space before the words: --from=FORMAT has just that. A longer one would run into the
	// words, and past 14 resize would cut it off.
	std::string text = "      " + std::string(option);
	text.resize(20, ' ');
	std::size_t column = text.size();
	for (std::size_t at = 0; at < words.size();) {
		std::size_t end = std::min(words.find(' ', at), words.size());
		// A column past 20 means that the line already holds a word. At column 65 a word of 6 just
		// fits (65 + 1 + 6 = 72), and one of 7 goes to the next line. A word too long for a whole
		// line is still set, alone, as no break is made at column 20.
		if (column > 20 && column + 1 + (end - at) > 72) {
			text += "\n" + std::string(20, ' ');
			column = 20;
		} else if (column > 20) {
			text += ' ';
			++column;
		}
		text.append(words, at, end - at);
		column += end - at;
		// Steps over the space; after the last word this is one past the size, which ends the
		// loop.
		at = end + 1;
	}
	return text + "\n";
}

// The formats that pass which, each with what it is, those alike together:
// "bin (its bytes), ihex or srec (...), or smd (...)".
std::string formats_as(bool (*which)(const format_traits &), std::string_view format_traits::*as)
{
	struct group {
		std::string values;
		std::string_view as;
	};
	std::vector<group> groups;
	bool several = false;  // a group of several: the last is then set off by a comma
	for (const format_traits &t : formats()) {
		if (!which(t))
			continue;
		// Only the group before is compared, so formats with the same words are joined only where
		// they stand next to each other in formats(). The texts are compared, not their addresses.
		if (!groups.empty() && groups.back().as == t.*as) {
			groups.back().values += " or " + std::string(t.value);
			several = true;
		} else {
			groups.push_back({std::string(t.value), t.*as});
		}
	}
	// The last group is joined by " or ", those before it by ", ". With a group of several values
	// the last takes ", or ", so that its "or" is not read as one within a group: "a (x) or b
	// (y)", but "a (x), or b or c (y)".
	std::string words;
	for (std::size_t i = 0; i < groups.size(); ++i)
		words += std::string(i == 0 ? "" : i + 1 < groups.size() ? ", " : several ? ", or " : " or ") +
		         groups[i].values + " (" + std::string(groups[i].as) + ")";
	return words;
}

// The record sizes of each format that --to writes as records.
std::string record_sizes()
{
	std::string words = "with --to, N data bytes a record:";
	bool first = true;
	for (const format_traits &t : formats())
		if (records_to(t)) {
			// Only the first format spells out "if not given"; the ones after it have the bare
			// default in brackets, to be read the same way.
			words += std::string(first ? "" : ",") + " 1 to " + std::to_string(t.most_per_record) +
			         " for " + std::string(t.name) + " (" + std::to_string(t.per_record) +
			         (first ? " if not given)" : ")");
			first = false;
		}
	return words;
}

// Words the rows whose help is null, from the formats as they are now, so a new format shows up in
// the help without a change here.
std::string format_help(int key)
{
	if (key == from_option)
		return help_lines("--from=FORMAT",
		                  "read each INPUT as " + formats_as(from_takes, &format_traits::read_as));
	if (key == to_option)
		return help_lines("--to=FORMAT",
		                  "write each output as " + formats_as(to_takes, &format_traits::written_as));
	return help_lines("--record=N", record_sizes());
}

}  // namespace

getopt_tables::getopt_tables()
{
	for (const option_spec &o : options) {
		// With a null flag, getopt_long returns the key itself, so the long and short forms of an
		// option come back as the same value.
		longs.push_back({o.name, o.has_arg, nullptr, o.key});
		// A long-only key does not fit a char: cast to one, 256 would become 0 and end the string
		// early.
		if (o.key >= 256)
			continue;
		shorts += static_cast<char>(o.key);
		// One colon means that a value must follow, two that it may, and none that there is none.
		// The table as it stands gives ":p::mk:lsw:ihV". The s has no colons though --swap takes a
		// value, so letters right after -s are read as further options.
		if (!o.short_bare)
			shorts += o.has_arg == required_argument ? ":" : o.has_arg == optional_argument ? "::" : "";
	}
	// getopt_long has no count of the entries and stops at one that is all zeros, so this must
	// stay the last.
	longs.push_back({});
}

// The flag input chooses between the formats that --from reads and those that --to writes, both
// for the lookup and for the list in the reason.
std::string read_format(std::string_view value, format &f, bool input)
{
	if (const format_traits *t = format_named(value, input)) {
		f = t->id;
		return {};
	}
	return "invalid format, want " + values_of(input ? from_takes : to_takes);
}

std::string read_record_size(std::string_view value, std::uint64_t &record)
{
	std::optional<std::uint64_t> n = parse_number(value);
	// The bound is one for all formats, as the format chosen is not known here. Zero is refused
	// because a record without data would never get through the cut.
	if (!n || *n < 1 || *n > most_per_record())
		return "invalid record size, want 1 to " + std::to_string(most_per_record()) + " bytes";
	record = *n;
	return {};
}

std::string read_base(std::string_view value, std::uint64_t &base)
{
	std::optional<std::uint64_t> n = parse_number(value);
	// The top address 0xffffffff is still taken, and 0x100000000 is the first refused. This checks
	// the first byte's address alone; where the last one falls depends on the size of the cut,
	// which is not known here.
	if (!n || *n > 0xffffffff)
		return "invalid address, want decimal or 0x hex, below 4 GiB";
	base = *n;
	return {};
}

std::string read_width(std::string_view value, std::size_t &lanes)
{
	// The text is compared, not a number, so "02" and "0x2" are refused. What passes is a single
	// digit, and taking '0' from it gives the count: '4' - '0' is 4.
	if (value != "2" && value != "4")
		return "invalid width, want 2 or 4 (bytes of the data bus)";
	lanes = static_cast<std::size_t>(value[0] - '0');
	return {};
}

std::string read_word(std::string_view value, unsigned &swap)
{
	// As in read_width, only the exact one-digit texts get past this, which the subtraction below
	// relies on.
	if (value != "2" && value != "4")
		return "invalid word, want 2 or 4 (bytes of the word)";
	swap = static_cast<unsigned>(value[0] - '0');
	return {};
}

std::string read_jobs(std::string_view value, std::size_t &jobs)
{
	std::size_t n = 0;
	auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
	// from_chars takes no sign, space or 0x, and stops at the first character that is not a digit,
	// so end must be the end of the text: "8x" is refused although it starts with 8. An empty
	// value and a number too large for size_t come back in ec.
	if (ec != std::errc() || end != value.data() + value.size() || n == 0 || n > 1024)
		return "invalid count, want 1 to 1024";
	jobs = n;
	return {};
}

std::string usage_text()
{
	return "mbtrim.exe <inputrom> <outputrom> <size>\n";
}

// Sets the fixed usage lines, then the table's rows in order, then the notes on sizes, exit status
// and examples. The sizes and statuses told there are plain text, so a change to how they work has
// to be made here by hand.
std::string help_text()
{
	std::string text = "Usage: mbtrim [OPTION]... INPUT OUTPUT SIZE\n"
	                   "   or: mbtrim --split [OPTION]... INPUT OUTPUT... SIZE\n"
	                   "   or: mbtrim --join [OPTION]... INPUT... OUTPUT SIZE\n"
	                   "   or: mbtrim -i [--json] [--sums] [--dat=DAT]... [--from=FORMAT]\n"
	                   "              [--skip=OFFSET] FILE...\n"
	                   "Copies the first SIZE of INPUT to OUTPUT, byte for byte, deals it out to\n"
	                   "a set of chips of SIZE each, joins the chips back, or tells what each\n"
	                   "FILE holds.\n"
	                   "\n";
	for (const option_spec &o : options)
		text += o.help ? o.help : format_help(o.key);
	// The -- has no row in the table because getopt handles it by itself and returns no key for
	// it.
	return text +
	       "  --                end the options, before a file name that starts with -\n"
	       "\n"
	       "SIZE is megabits in decimal digits (04 = 4 Mbit = 524288 bytes), or\n"
	       "digits and M for megabits or K for kilobits (256K = 32768 bytes), or 0x\n"
	       "and hex digits for bytes (0x80000 = 512 KiB), or auto, the smallest chip\n"
	       "that holds the data, or data, just past the last byte before the fill\n"
	       "and the repeated copies, or with --dat, dat: the cut that a DAT lists\n"
	       "(an OUTPUT folder then takes the DAT's name for it). A set's SIZE is\n"
	       "each chip's, and not data.\n"
	       "An INPUT, OUTPUT or FILE of - is standard input or standard output; a\n"
	       "split writes files only, all of them or none.\n"
	       "\n"
	       "Exit status: 0 when the cut is made or every FILE is read; 1 when a file\n"
	       "cannot be opened, read, written or finished, when --lossless refuses the\n"
	       "cut, a set would drop data or an offset is past the end, or when --info\n"
	       "cannot read a FILE (an existing OUTPUT is left as it was); 2 for a usage\n"
	       "error. With --info --dat, as grep: 0 when every FILE matched, else 1.\n"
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
	// The literals are joined when compiled, so MBTRIM_VERSION must be a string literal and not a
	// variable.
	return "mbtrim " MBTRIM_VERSION "\n";
}

}  // namespace mbtrim
