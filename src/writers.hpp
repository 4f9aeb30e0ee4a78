#pragma once
// The report writers: the only places that turn results into text, a line
// for people or JSON, one object a line.

#include "analysis.hpp"
#include "dat.hpp"
#include "lookup.hpp"
#include "output.hpp"
#include "platform_files.hpp"
#include "records.hpp"
#include "refusal.hpp"
#include "sums.hpp"
#include "zip.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mbtrim {

// The report of one file, with its candidates' sums where they were taken:
// lines for people, or one JSON object and its line end.
std::string report_text(const std::string &name, const dump &d,
                        const std::optional<std::vector<summed>> &candidates,
                        const std::optional<dat_lookup> &lookup = std::nullopt);
std::string report_json(const std::string &name, const dump &d,
                        const std::optional<std::vector<summed>> &candidates,
                        const std::optional<dat_lookup> &lookup = std::nullopt);
// A dump's lookups in DATs, as lines under its report or as JSON members.
std::string lookup_text(const dump &d, const dat_lookup &l);
std::string lookup_json(const dat_lookup &l);
// The report of a member of an archive that is not read (another method,
// encrypted, or --quick): its size and CRC32 as the archive stores them.
std::string stored_member_text(const std::string &name, const zip_member &m,
                               const std::optional<dat_lookup> &lookup);
std::string stored_member_json(const std::string &name, const zip_member &m,
                               const std::optional<dat_lookup> &lookup);
// A JSON string of any bytes, UTF-8 as a reader would show them.
std::string json_string(std::string_view s);
// A match as a refusal names it: "Game" rom "game.bin" in snes.dat (the copy).
std::string match_words(const dat_match &m);
// Where one cut goes by several names: the one taken and the others, as
// "A.sfc" in snes.dat, the first of its names; also "B.sfc" in snes.dat.
// Empty where it has one.
std::string also_text(const dat_lookup &l);
// Why the matches of a dump make no one cut: none matched, or two cuts did.
std::string no_one_cut_text(const dat_lookup &l);
// The DATs by name: "snes.dat", or "a.dat and b.dat".
std::string dat_names(const std::vector<dat> &dats);
// A name in a folder as messages show it: the folder as the user wrote it, a
// separator, the name shortened. Never a path to open.
std::string in_folder_words(std::string_view folder, std::string_view name);
// Why a DAT's rom name cannot name the cut in folder, and where fitted is
// not empty, how to go on: the command that names the output so, or
// --fit-names.
std::string unfit_rom_text(name_fault why, std::string_view input, std::string_view folder,
                           std::string_view fitted);
// The note of a DAT's rom name made fit, under the name it was given.
std::string fitted_name_text(std::string_view rom, name_fault why);
// A name from a DAT, shortened as messages show names, in double quotes
// where it needs no other quoting.
std::string dat_name(std::string_view name);
// Where records could not be read: "game.hex:12", or the file alone.
std::string record_place(std::string_view file, const record_error &e);
// Why they could not be: "a bad checksum".
std::string record_error_text(const record_error &e);
// The note on an input read as its bytes that looks like what --from reads.
std::string looks_note(format f);
// Why an input of records that read through is not cut as its bytes.
std::string holds_records_text(format f);
// A batch's progress: "12 of 40 files, 3.2 MiB, 45.1 MiB/s: roms/a.sfc",
// within a line of a terminal 80 wide.
std::string progress_text(std::size_t told, std::size_t found, std::uint64_t bytes, double seconds,
                          std::string_view current);
// What a batch came to: "40 files read, 12 matched, 1 could not be read";
// matched is SIZE_MAX where there was nothing to match against.
std::string batch_read_text(std::size_t read, std::size_t matched, std::size_t unread);
// What a batch against DATs came to: "12 of 14 files matched".
std::string batch_text(std::size_t matched, std::size_t files);
// Why a DAT could not be read, as its diagnostic names it: "snes.dat:12:5".
std::string dat_place(const std::string &file, const dat_error &e);
// The warning for a DAT's entries whose size or crc does not parse.
std::string unreadable_text(const dat &d);

// The line of an output written: "NAME: N bytes, crc32 ..., sha1 ..., sum ...".
// Of a record output, the sums are those of the image it encodes, and say so.
std::string output_sums_text(const std::string &name, const sums &s, bool encoded = false);

// "crc32 xxxxxxxx, sha1 x..., sum xxxxxxxx", lower-case hex as people paste it.
std::string sums_text(const sums &s);
// The three as JSON members: "crc32":"...","sha1":"...","sum":N.
std::string sums_json(const sums &s);

// Why the plan refused the run; input is the input as the user named it.
std::string refusal_text(const refusal &r, std::string_view input);
// What a swap in words of word bytes takes: "which --swap cannot take: ...".
std::string what_swap_takes(unsigned word);

// Why an entry of a collection is passed over: a FIFO, a device, a socket,
// a link to a folder; and why a folder is not walked.
std::string passed_over_text(platform::entry_kind kind);
std::string too_deep_text();

// Why the source could not do what was asked of an input.
std::string source_error_text(const source_error &e);

// Why an output, given as path, failed to open or to take its name.
std::string output_failure_text(std::string_view path, const output_failure &f);
// What a run that is over leaves to tell of an output; empty if nothing.
std::string leftovers_text(const leftovers &l);

// Why a zip archive, or a member of one, cannot be read: "a damaged zip
// archive: its directory points past its end (...)".
std::string zip_error_text(const zip_error &e);

}  // namespace mbtrim
