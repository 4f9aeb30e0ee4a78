// The words of a zip archive, or a member of one, that cannot be read.

#include "writers.hpp"
#include "errors.hpp"
#include "units.hpp"

#include <cstdio>
#include <string>

namespace mbtrim {

namespace {

// Turns a zip_error, or a member left unread, into words for people or into JSON. For faults the
// way in is zip_error_text: it words some itself and passes the others to member_text or
// directory_text, which set the error's numbers into sentences. What at, bytes and end hold
// differs from fault to fault, so each case has to agree with the code that fills them.
// stored_member_text and stored_member_json tell of a member from its directory entry alone, and
// take the reason it was not read from unread_words.
std::string entry_words(const zip_error &e)
{
	// Entries count from 1, as read_zip_entries numbers them, so the first is "entry 1".
	return "entry " + std::to_string(e.entry) + " of its directory";
}

// Takes 64 bits because a zip_error carries its CRCs in at and bytes; the cast keeps the low 32.
// Leading zeros stay: 0x1a2b gives "00001a2b".
std::string crc_words(std::uint64_t crc)
{
	// Eight digits and the terminating null.
	char hex[9];
	std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
	return hex;
}

// What is damaged in its directory.
std::string directory_text(const zip_error &e)
{
	switch (e.what) {
	case zip_fault::no_end_record:
		return "no end record of its directory in its last 64 KiB";
	case zip_fault::bad_zip64_end:
		return "its zip64 end record is not where its locator points";
	case zip_fault::directory_outside:
		return "its directory points past its end (" + count_of_bytes(e.bytes) + " at offset " +
		       address_in_hex(e.at) + ", where its end record is at " + address_in_hex(e.end) + ")";
	// Here bytes is the number of entries and end the directory's size. At 46 bytes an entry at
	// least, a directory of 100 bytes has room for 2, so one that says 3 ends here.
	case zip_fault::too_many_entries:
		return "its directory says " + std::to_string(e.bytes) + " entries, more than its " +
		       count_of_bytes(e.end) + " can hold";
	case zip_fault::bad_entry:
		return entry_words(e) + " is not an entry";
	case zip_fault::entry_past_directory:
		return entry_words(e) + " runs past the directory's end";
	case zip_fault::bad_extra:
		return "the extra field of " + entry_words(e) + " runs past its end";
	case zip_fault::zip64_missing:
		return entry_words(e) + " says 4 GiB or more, without the zip64 field that holds it";
	case zip_fault::name_too_long:
		return "the name of " + entry_words(e) + " takes " + count_of_bytes(e.bytes) +
		       ", past 64 KiB";
	case zip_fault::bad_name:
		return "the name of " + entry_words(e) + " is said to be UTF-8 and is not";
	case zip_fault::overflow:
		return "the offset and size of " + entry_words(e) + " pass what 64 bits hold";
	// at is where the directory starts, the limit the data had to keep to, not where the data
	// lies.
	case zip_fault::member_outside:
		return "the data of " + entry_words(e) + " runs past the start of the directory, at offset " +
		       address_in_hex(e.at);
	case zip_fault::no_local_header:
		return entry_words(e) + " points at no member's header";
	case zip_fault::local_mismatch:
		return "the header of the member of " + entry_words(e) + " tells another member";
	// overlapping puts the smaller number in entry and the larger in other, so the pair reads in
	// directory order.
	case zip_fault::overlap:
		return "entries " + std::to_string(e.entry) + " and " + std::to_string(e.other) +
		       " of its directory overlap";
	default:
		break;
	}
	// Nothing is returned after this call, so it must not come back.
	internal_error("a zip directory fault of no kind");
}

// What is damaged in the member e names.
std::string member_text(const zip_error &e)
{
	// The name is there because read_zip_member adds it to whatever fault it returns.
	std::string member = "the member " + dat_name(e.name);
	switch (e.what) {
	case zip_fault::stored_sizes_differ:
		return member + " is stored, yet its two sizes differ";
	case zip_fault::longer:
		return member + " inflates past its " + count_of_bytes(e.bytes);
	// at is what came out, bytes what the directory promised.
	case zip_fault::shorter:
		return member + " inflates to " + count_of_bytes(e.at) + ", not its " + count_of_bytes(e.bytes);
	case zip_fault::truncated:
		return "the data of " + member + " ends before its deflate stream does";
	case zip_fault::bad_deflate:
		return "the deflate stream of " + member + " is damaged";
	case zip_fault::bad_crc:
		return "the CRC32 of " + member + " is " + crc_words(e.at) + ", not the " +
		       crc_words(e.bytes) + " it says";
	default:
		break;
	}
	internal_error("a zip member fault of no kind");
}

}  // namespace

std::string zip_error_text(const zip_error &e)
{
	switch (e.what) {
	// Success has no words: asking for them ends in the internal error below.
	case zip_fault::none:
		break;
	case zip_fault::cannot_read:
		return read_failure(e.ec).message();
	case zip_fault::spanned:
		return "one part of a zip archive split across disks, which is not read";
	case zip_fault::encrypted:
		return "the member " + dat_name(e.name) + " is encrypted, which is not read";
	case zip_fault::unsupported_method:
		return "the member " + dat_name(e.name) + " is compressed by method " +
		       std::to_string(e.bytes) + ", which is not read";
	case zip_fault::cannot_inflate:
		return "cannot inflate the member " + dat_name(e.name) + ": " + e.ec.message();
	case zip_fault::cannot_write:
		return failure{e.ec, "cannot write"}.message();
	// A new member fault needs a case here and one in member_text; without the first it falls to
	// the default and is taken for a directory fault.
	case zip_fault::stored_sizes_differ:
	case zip_fault::longer:
	case zip_fault::shorter:
	case zip_fault::truncated:
	case zip_fault::bad_deflate:
	case zip_fault::bad_crc:
		return "a damaged zip archive: " + member_text(e);
	default:
		return "a damaged zip archive: " + directory_text(e);
	}
	internal_error("a zip fault of no kind");
}

namespace {

// Why a member is not read.
std::string unread_words(const zip_member &m)
{
	// Asked first, since zip_readable is false for an encrypted member too and its method would
	// then be blamed.
	if (m.encrypted)
		return "encrypted";
	// A member that could be read was passed over by choice, so the option is the reason.
	if (zip_readable(m))
		return "--quick";
	return "compressed by method " + std::to_string(m.method);
}

// A stored member's lookups name its cut by a dump of its size.
dump of_size(std::uint64_t bytes)
{
	// Only the size is filled in, for the whole and the body alike; the rest keeps its defaults.
	dump d;
	d.whole.bytes = d.body.bytes = bytes;
	return d;
}

}  // namespace

std::string stored_member_text(const std::string &name, const zip_member &m,
                               const std::optional<dat_lookup> &lookup)
{
	// Size and CRC32 are the directory's claims: no byte of the member was summed to get them.
	std::string text = quoted(name) + ": " + count_of_bytes(m.size) + ", crc32 " + crc_words(m.crc) +
	                   " as the archive stores it; not read (" + unread_words(m) + ")\n";
	if (lookup)
		text += lookup_text(of_size(m.size), *lookup);
	return text;
}

std::string stored_member_json(const std::string &name, const zip_member &m,
                               const std::optional<dat_lookup> &lookup)
{
	// The object stays open so that a lookup can add its fields before the brace at the end.
	std::string json = "{\"file\":" + json_string(name) + ",\"bytes\":" + std::to_string(m.size) +
	                   ",\"crc32\":\"" + crc_words(m.crc) + "\",\"read\":false,\"why\":" +
	                   json_string(unread_words(m));
	if (lookup)
		json += lookup_json(*lookup);
	return json + "}\n";
}

}  // namespace mbtrim
