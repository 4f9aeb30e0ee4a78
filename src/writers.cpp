/*
 * Puts what is known of a dump into words for people or into JSON. report_text and report_json sit
 * at the top and join the dump's own description, its candidates with their sums, and the DAT
 * lookup, the last two only where given. The JSON helpers return fragments: dump_json leaves its
 * object open, lookup_json starts with a comma, and report_json closes the brace, so that order
 * must hold. Nothing is printed or kept here; each function returns a string.
 */
#include "writers.hpp"
#include "errors.hpp"
#include "smd.hpp"
#include "units.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mbtrim {

namespace {

std::string hex(const unsigned char *bytes, std::size_t n)
{
	static constexpr char digits[] = "0123456789abcdef";
	std::string out;
	for (std::size_t i = 0; i < n; ++i) {
		out += digits[bytes[i] >> 4];
		out += digits[bytes[i] & 15];
	}
	return out;
}

// Splits the sum from the highest byte down, so it prints as eight digits whatever the machine's
// byte order: 0x1234 becomes "00001234".
std::string sum_hex(std::uint32_t sum)
{
	unsigned char b[4] = {static_cast<unsigned char>(sum >> 24), static_cast<unsigned char>(sum >> 16),
	                      static_cast<unsigned char>(sum >> 8), static_cast<unsigned char>(sum)};
	return hex(b, 4);
}

// Every value but zero reads as 0xFF, so the words are true only of those two fills. The JSON
// gives the number itself instead.
std::string fill_byte(unsigned char value)
{
	return value ? "0xFF" : "0x00";
}

}  // namespace

std::string sums_text(const sums &s)
{
	return "crc32 " + hex(s.crc32.data(), s.crc32.size()) + ", sha1 " +
	       hex(s.sha1.data(), s.sha1.size()) + ", sum " + sum_hex(s.sum);
}

// With encoded set, the line says that the size and sums are those of the image, not of the named
// file's own bytes.
std::string output_sums_text(const std::string &name, const sums &s, bool encoded)
{
	return quoted(name) + ": " + (encoded ? "the image it encodes, " : "") + count_of_bytes(s.bytes) +
	       ", " + sums_text(s) + "\n";
}

// Members without braces, for a caller to place inside an object. The sum is a decimal number
// here, where sums_text shows it in hex.
std::string sums_json(const sums &s)
{
	return "\"crc32\":\"" + hex(s.crc32.data(), s.crc32.size()) + "\",\"sha1\":\"" +
	       hex(s.sha1.data(), s.sha1.size()) + "\",\"sum\":" + std::to_string(s.sum);
}

namespace {

// The copies, fill and data end of an image, as words.
std::vector<std::string> contents_in_words(const image &im)
{
	// A mirrored image of 524288 bytes with a mirror of 262144 gives "2 copies of 2 Mbit". The
	// parts stay separate so that dump_text can put "then" before the first when a header precedes
	// them.
	std::vector<std::string> parts;
	if (im.mirror)
		parts.push_back(std::to_string(im.bytes / *im.mirror) + " copies of " +
		                size_in_words(*im.mirror));
	// A fill with no data before it means that the whole image is that byte, so this case must
	// come before the general one.
	if (im.fill && im.data_end == 0)
		parts.push_back("blank, all " + fill_byte(*im.fill));
	else if (im.fill)
		parts.push_back("data ends at " + std::to_string(im.data_end) +
		                (im.data_end < kilobit ? "" : " (" + size_in_words(im.data_end) + ")") +
		                ", then " + fill_byte(*im.fill));
	return parts;
}

// Absent values become null rather than being left out, so these members are there for the whole
// file and for the image inside it alike.
std::string image_members(const image &im)
{
	auto or_null = [](const auto &v) { return v ? std::to_string(*v) : std::string("null"); };
	return "\"mirror\":" + or_null(im.mirror) + ",\"fill\":" + or_null(im.fill) +
	       ",\"data_end\":" + std::to_string(im.data_end) + ",\"auto\":" + std::to_string(im.fits);
}

std::string format_name(format f)
{
	return std::string(traits(f).name);
}

std::string format_option(format f)
{
	return std::string(traits(f).value);
}

// Records by the ranges they fill, all in the digits of the highest address
// and at least four: "3 ranges, 0x0000-0x7FFF, ...". A file of many gaps
// shows its first ranges.
std::string ranges_in_words(const std::vector<record_range> &ranges)
{
	constexpr std::size_t shown = 4;
	// The last range must exist and hold the highest address: its width is used for all, and a
	// wider address would make the padding count below wrap. With 0x1FFFF last, five digits are
	// used and zero prints as 0x00000.
	std::size_t digits = std::max<std::size_t>(4, address_in_hex(ranges.back().last).size() - 2);
	auto at = [digits](std::uint64_t a) {
		std::string h = address_in_hex(a).substr(2);
		return "0x" + std::string(digits - h.size(), '0') + h;
	};
	std::string words = std::to_string(ranges.size()) + (ranges.size() == 1 ? " range" : " ranges");
	for (std::size_t i = 0; i < ranges.size() && i < shown; ++i)
		words += ", " + at(ranges[i].first) + "-" + at(ranges[i].last);
	return words + (ranges.size() > shown ? ", ..." : "");
}

// What --from would read a file as, and where records cannot be read, why.
std::string looks_text(const dump &d)
{
	// Only a file whose records could be read gets the closing advice to use --from; an unreadable
	// one returns early with the reason, and with the line where that is not zero.
	std::string words = format_name(d.looks);
	if (d.looks == format::smd)
		words += " (" + std::to_string((d.whole.bytes - smd_header) / smd_block) + " blocks)";
	else if (d.unreadable)
		return "looks like " + words + ", but --from=" + format_option(d.looks) + " stops" +
		       (d.unreadable->line ? " at line " + std::to_string(d.unreadable->line) : "") + ": " +
		       record_error_text(*d.unreadable);
	else if (d.ranges.empty())
		words += ", no data";
	else
		words += ", " + ranges_in_words(d.ranges);
	return words + "; read it with --from=" + format_option(d.looks);
}

std::string dump_text(const std::string &name, const dump &d)
{
	std::string line = quoted(name) + ": ";
	// The copier format and the record formats describe themselves through looks_text. What
	// follows, on copies, fill and fitting size, is for plain binary only.
	if (d.looks == format::smd)
		return line + count_of_bytes(d.whole.bytes) + " (" + size_in_words(d.whole.bytes - smd_header) +
		       " + " + count_of_bytes(smd_header) + "), " + looks_text(d) + "\n";
	if (d.looks != format::bin)
		return line + count_of_bytes(d.whole.bytes) + ", " + looks_text(d) + "\n";
	std::vector<std::string> parts = contents_in_words(d.body);
	if (d.head.bytes == 0) {
		line += bytes_in_words(d.whole.bytes);
	} else {
		// With a header, the sizes are shown as image plus header, and the contents described are
		// those of the body alone.
		line += count_of_bytes(d.whole.bytes) + " (" + size_in_words(d.body.bytes) + " + " +
		        count_of_bytes(d.head.bytes) + "), " + d.head.what;
		if (!parts.empty())
			parts[0] = "then " + parts[0];
	}
	for (const std::string &part : parts)
		line += ", " + part;
	if (d.n64)
		line += std::string(", an N64 image ") +
		        (d.order == 0   ? "in big-endian order"
		         : d.order == 2 ? "in swapped 16-bit words; --swap=2 gives the big-endian order"
		                        : "in reversed 32-bit words; --swap=4 gives the big-endian order");
	return line + "; fits " + size_in_words(d.body.fits) + "\n";
}

// The object's members up to its sums, which may follow.
std::string dump_json(const std::string &name, const dump &d)
{
	// The top-level members describe the whole file, header included. The body gets its own
	// "image" object only when there is a header, as otherwise the two are the same stretch.
	std::string json = "{\"file\":" + json_string(name) + ",\"bytes\":" +
	                   std::to_string(d.whole.bytes) + "," + image_members(d.whole) +
	                   ",\"header\":" + std::to_string(d.head.bytes);
	if (d.head.bytes > 0)
		json += ",\"image\":{" + image_members(d.body) + "}";
	if (d.n64)
		json += std::string(",\"order\":\"") + (d.order ? "swap" + std::to_string(d.order) : "big") +
		        "\"";
	if (d.looks != format::bin)
		json += ",\"looks\":\"" + format_option(d.looks) + "\"";
	if (d.looks == format::smd)
		json += ",\"blocks\":" + std::to_string((d.whole.bytes - smd_header) / smd_block);
	// An unreadable file gets its reason and no ranges, so a reader can tell it from one that was
	// read and holds no data, which has an empty list.
	if (d.unreadable)
		json += ",\"unreadable\":{\"line\":" + std::to_string(d.unreadable->line) +
		        ",\"reason\":" + json_string(record_error_text(*d.unreadable)) + "}";
	else if (traits(d.looks).addressed) {
		json += ",\"ranges\":[";
		// Comparing addresses finds the first element, the one that takes no comma; this needs the
		// loop to go by reference, as a copy would never match.
		for (const record_range &r : d.ranges)
			json += std::string(&r == &d.ranges.front() ? "" : ",") + "{\"first\":" +
			        std::to_string(r.first) + ",\"last\":" + std::to_string(r.last) + "}";
		json += "]";
	}
	return json;
}

// A candidate's line under its file's, or its JSON object, with its sums.
std::string candidate_text(const candidate &c, const sums &s)
{
	std::string line = std::string("  ") + c.what +
	                   (c.order ? " in order by --swap=" + std::to_string(c.order) : "") + ": ";
	// The size is that of the cut with its fill, the bytes that the sums cover. Below a kilobit
	// the size in words would only repeat the count.
	std::uint64_t bytes = c.bytes + c.fill_count;
	if (bytes >= kilobit)
		line += size_in_words(bytes) + ", ";
	line += count_of_bytes(bytes);
	if (c.fill)
		line += ", fill " + fill_byte(*c.fill);
	return line + ", " + sums_text(s) + "\n";
}

std::string candidate_json(const candidate &c, const sums &s)
{
	// The name of the cut goes between the quotes unescaped, so it must hold no quote, backslash
	// or control character.
	return std::string("{\"what\":\"") + c.what + "\",\"bytes\":" +
	       std::to_string(c.bytes + c.fill_count) +
	       ",\"fill\":" + (c.fill ? std::to_string(*c.fill) : "null") +
	       (c.order ? ",\"order\":\"swap" + std::to_string(c.order) + "\"" : "") + "," +
	       sums_json(s) + "}";
}

// The cut a candidate is, in words: "the image after a 512-byte copier
// header, one copy of 2".
std::string cut_in_words(const candidate &c, const dump &d)
{
	// Made a string so that the comparisons below go by text and not by pointer. The whole file
	// and a reordered image return at once; the other cuts add to the words about a header, with a
	// comma only if there are some.
	std::string what = std::string(c.what), words;
	if (what == "file")
		return "the whole file";
	if (c.order)
		return "the image put in order by --swap=" + std::to_string(c.order);
	if (d.head.bytes > 0)
		words = "the image after " + d.head.what;
	// The number of copies is the body's size over the cut's: a body of 1048576 bytes and a copy
	// of 524288 give "one copy of 2".
	if (what == "copy")
		words += (words.empty() ? "" : ", ") + std::string("one copy of ") +
		         std::to_string(d.body.bytes / c.bytes);
	else if (what == "data")
		words += (words.empty() ? "its data, " : ", its data, ") + count_of_bytes(c.bytes);
	else if (what == "chip")
		words += (words.empty() ? "" : ", ") + std::string("filled with ") +
		         fill_byte(c.fill.value_or(0)) + " to " + size_in_words(c.bytes + c.fill_count);
	return words;
}

}  // namespace

// A JSON string is UTF-8: a byte that is no part of a character becomes
// U+FFFD, as a reader that decodes the name would show it.
std::string json_string(std::string_view s)
{
	static constexpr char hex[] = "0123456789abcdef";
	std::string out = "\"";
	while (!s.empty()) {
		// A length of zero marks a byte that starts no valid character. It is replaced and skipped
		// alone, so the loop moves on and picks up again at the next byte.
		std::size_t n = utf8_length(s);
		unsigned char c = static_cast<unsigned char>(s[0]);
		if (n == 0) {
			out += "\xef\xbf\xbd";
			n = 1;
		} else if (c == '"' || c == '\\') {
			out += '\\';
			out += static_cast<char>(c);
		} else if (c < 0x20) {
			out += "\\u00";
			out += hex[c >> 4];
			out += hex[c & 15];
		} else {
			out += s.substr(0, n);
		}
		s.remove_prefix(n);
	}
	return out + "\"";
}

namespace {

// How an entry with no size, or no CRC32, was matched: in words, and in JSON.
const char *matched_by(dat_key k, bool json)
{
	// The usual match, by size and CRC32, adds nothing. The other texts bring their own leading
	// comma, so callers append the result as it is.
	switch (k) {
	case dat_key::crc_alone:
		return json ? ",\"by\":\"crc32\"" : ", by its CRC32 alone";
	case dat_key::size_sha1:
		return json ? ",\"by\":\"size+sha1\"" : ", by its size and SHA-1";
	case dat_key::size_crc:
		break;
	}
	return "";
}

}  // namespace

std::string lookup_text(const dump &d, const dat_lookup &l)
{
	std::string text;
	// Goes by DAT rather than by match, so that each one gets either its matches or a line saying
	// that there were none.
	for (const dat &in : *l.dats) {
		bool any = false;
		for (const dat_match &m : l.found) {
			// Matches are told apart by the address of their DAT, so they must point into this
			// very list and not at copies.
			if (m.in != &in)
				continue;
			any = true;
			text += std::string(m.differs ? "  near miss " : "  matches ") +
			        dat_name(in.name_at(m.rom->game)) + " rom " + dat_name(in.name_at(m.rom->name)) +
			        " in " + quoted(in.file) + ": " + cut_in_words(m.what, d) +
			        matched_by(m.rom->key, false) +
			        (m.differs ? std::string(", but its ") + m.differs + " differs" : "") + "\n";
		}
		// A near miss counts as an answer too, so this line appears only when the DAT gave
		// neither.
		if (!any)
			text += "  no match in " + quoted(in.file) + " (" + std::to_string(l.tried) +
			        (l.tried == 1 ? " cut" : " cuts") + " tried" +
			        (in.skipper.empty() ? "" : "; it names a header skipper, " + dat_name(in.skipper)) +
			        ")\n";
	}
	if (std::string also = also_text(l); !also.empty())
		text += "  the size dat takes " + also + "\n";
	return text;
}

namespace {

std::string match_json(const dat_match &m)
{
	// A null name means that the entry has no status to tell, and becomes a JSON null.
	const char *status = status_name(m.rom->status);
	return "{\"dat\":" + json_string(m.in->file) + ",\"game\":" +
	       json_string(m.in->name_at(m.rom->game)) + ",\"rom\":" +
	       json_string(m.in->name_at(m.rom->name)) + ",\"what\":\"" + m.what.what +
	       "\",\"bytes\":" + std::to_string(m.what.bytes + m.what.fill_count) +
	       ",\"fill\":" + (m.what.fill ? std::to_string(*m.what.fill) : "null") +
	       ",\"status\":" + (status ? "\"" + std::string(status) + "\"" : "null") +
	       matched_by(m.rom->key, true) +
	       (m.differs ? ",\"differs\":\"" + std::string(m.differs) + "\"" : "") + "}";
}

}  // namespace

std::string lookup_json(const dat_lookup &l)
{
	std::string matches, misses;
	for (const dat_match &m : l.found) {
		// Near misses and matches go to separate lists in the order found, each with commas of its
		// own.
		std::string &to = m.differs ? misses : matches;
		if (!to.empty())
			to += ',';
		to += match_json(m);
	}
	std::string also;
	// These are indexes into the found matches, so each must be below that list's size. The member
	// is left out altogether when there are none.
	for (std::size_t i : l.also)
		also += std::string(also.empty() ? "" : ",") + "{\"dat\":" + json_string(l.found[i].in->file) +
		        ",\"rom\":" + json_string(l.found[i].in->name_at(l.found[i].rom->name)) + "}";
	return ",\"matches\":[" + matches + "],\"near_misses\":[" + misses +
	       "],\"tried\":" + std::to_string(l.tried) + (also.empty() ? "" : ",\"also\":[" + also + "]");
}

std::string report_text(const std::string &name, const dump &d,
                        const std::optional<std::vector<summed>> &candidates,
                        const std::optional<dat_lookup> &lookup)
{
	// Each part ends its own lines, so they are joined as they are.
	std::string text = dump_text(name, d);
	if (candidates)
		for (const summed &c : *candidates)
			text += candidate_text(c.what, c.s);
	if (lookup)
		text += lookup_text(d, *lookup);
	return text;
}

std::string report_json(const std::string &name, const dump &d,
                        const std::optional<std::vector<summed>> &candidates,
                        const std::optional<dat_lookup> &lookup)
{
	std::string json = dump_json(name, d);
	// Candidates that were not asked for leave the member out, while an empty list gives
	// "sums":[]; the call to front() below is reached only with an element there.
	if (candidates) {
		json += ",\"sums\":[";
		for (const summed &c : *candidates) {
			if (&c != &candidates->front())
				json += ",";
			json += candidate_json(c.what, c.s);
		}
		json += "]";
	}
	if (lookup)
		json += lookup_json(*lookup);
	// Closes the object that dump_json opened; the newline puts each report on a line of its own.
	return json + "}\n";
}

// Returned without a newline or the file's name, as is the text below, so the caller supplies
// both.
std::string looks_note(format f)
{
	return "looks like " + format_name(f) + ", read as its bytes are; --from=" + format_option(f) +
	       " reads the image it holds";
}

std::string holds_records_text(format f)
{
	return "holds " + std::string(traits(f).records) +
	       "; --from=" + format_option(f) + " reads the image they hold, --from=bin cuts the text itself";
}

}  // namespace mbtrim
