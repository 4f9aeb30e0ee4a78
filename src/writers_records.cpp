// The words of records that cannot be read: where, and why.

#include "errors.hpp"
#include "platform_io.hpp"
#include "writers.hpp"
#include "units.hpp"

#include <string>
#include <string_view>

namespace mbtrim {

namespace {

// Says why an image of records was not kept or read, and where in the input reading failed.
// record_error_text switches on the fault and reads just the fields that fault needs, while
// record_place gives the file and line separately. The argument here must end in "leave ", as the
// room to be kept follows it directly.
std::string no_room(const std::string &what)
{
	return "cannot keep the image: " + what + platform::room_kept + "; set TMPDIR to a folder with room";
}

}  // namespace

std::string record_error_text(const record_error &e)
{
	switch (e.what) {
	case record_fault::none:
		break;
	case record_fault::not_a_record:
		return "not " + std::string(traits(e.f).record);
	case record_fault::wrong_length:
		return "a record of the wrong length";
	case record_fault::non_hex_digit:
		return "a non-hex digit";
	case record_fault::bad_checksum:
		return "a bad checksum";
	case record_fault::unknown_type:
		return "an unknown record type";
	case record_fault::below_base:
		return "data below --base, at address " + address_in_hex(e.address);
	case record_fault::past_4_gib:
		// 4 GiB is what 32-bit addresses span, so the address told can need more than eight hex
		// digits.
		return "records address 4 GiB at most, and this record would reach address " +
		       address_in_hex(e.address);
	case record_fault::conflicting_bytes:
		return "two records give different bytes for address " + address_in_hex(e.address);
	case record_fault::count_mismatch:
		return "a count of " + std::to_string(e.said) + " records, where there are " +
		       std::to_string(e.counted);
	case record_fault::idle_lines:
		// The allowance grows with the input: a share for each line that gives a new byte, plus a
		// fixed number. Both come from the constants, so the message follows a change to them.
		return "lines that give no new byte (blank, repeated, or of addresses) go on past " +
		       std::to_string(idle_lines_per_giving) + " for each that does and " +
		       std::to_string(idle_lines_besides) + " more; records are read no further";
	case record_fault::no_end_record:
		return "no end record";
	case record_fault::not_smd:
		// Two blocks, for example, make 512 + 2 * 16384 = 33280 bytes.
		return "not an SMD file: its length is not 512 bytes and a multiple of 16 KiB";
	case record_fault::image_gaps_full:
		// Here bytes is what the gaps would still need; in the next case it is what the data had
		// already taken.
		return no_room("its gaps would take " + count_of_bytes(e.bytes) + " more, and leave ");
	case record_fault::image_data_full:
		return no_room("its data took " + count_of_bytes(e.bytes) + ", and more would leave ");
	case record_fault::cannot_keep_image:
		return "cannot keep the image: " + e.ec.message();
	case record_fault::cannot_keep_image_in:
		return "cannot keep the image in " + quoted(e.where) + ": " + e.ec.message();
	case record_fault::cannot_read_back:
		return "cannot read the image back: " + e.ec.message();
	case record_fault::cannot_read:
		return failure{e.ec, "cannot read"}.message();
	}
	// Reached with record_fault::none or a value without a case, so call this for a real fault
	// only.
	internal_error("a record error of no kind");
}

std::string record_place(std::string_view file, const record_error &e)
{
	std::string place(file);
	if (e.line) {
		place += ':';
		place += std::to_string(e.line);
	}
	return place;
}

}  // namespace mbtrim
