#pragma once
// Identifying an input: what it holds (its header, its image, what it looks
// like), the sums of every candidate it may really be, and what the DATs
// list of them; and the one cut the DATs list, which the size dat takes.

#include "analysis.hpp"
#include "dat.hpp"
#include "lookup.hpp"
#include "source.hpp"
#include "zip.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mbtrim {

// What is asked of an identification: the candidates' sums, and what
// --from would read the input as.
struct identify_what {
	bool sums = false;
	bool look = false;
};

// What an input is, its image starting at start in the file.
struct identity {
	std::uint64_t start = 0;
	dump d;
	std::optional<std::vector<summed>> sums;
	std::optional<dat_lookup> lookup;
};

// Identifies the input from where it stands, as asked.
source_error identify(input &in, const identify_what &asked, identity &id);
// Looks the candidates of an identity with sums up in dats.
source_error look_up(input &in, const std::vector<dat> &dats, identity &id);

// The one cut of an input that the DATs list: its rom's name, the
// candidate, and its bytes in the file.
struct dat_cut {
	std::string rom;
	candidate what;
	stretch bytes;
};
// The cut an identity with lookups settled on, or why none.
std::variant<dat_cut, no_one_cut> one_cut(const identity &id);

// The DATs read, or the first that could not be, where and why: as a file,
// as a zip archive, or as a DAT.
struct loaded_dats {
	std::vector<dat> dats;
	std::string failed_file;
	source_error unread;
	zip_error damaged;
	std::optional<dat_error> failed;
};
// Reads each DAT as it comes, or each .dat and .xml file of a folder or
// member of a zip archive; the first that cannot be read ends the loading.
loaded_dats load_dats(const std::vector<const char *> &files);

// What the size dat finds: the input identified from the offset asked, and
// the cut the lookups in dats settled on, if one, the input passed over to
// where it starts. why tells what could not be read.
struct dat_cut_found {
	identity id;
	source_error why;
	std::optional<dat_cut> cut;
};
void find_dat_cut(const std::vector<dat> &dats, const offset &skip, input &in, dat_cut_found &found);

}  // namespace mbtrim
