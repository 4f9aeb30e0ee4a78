#pragma once
// Zip archives as inputs: told by their first bytes, and a member read out
// into a file of the run's own, to be read as any input is.

#include "source.hpp"
#include "zip.hpp"

namespace mbtrim {

// Whether an input, read as its bytes, is a zip archive by its first bytes.
bool is_zip(const input &in);

// A readable member of an archive read out into a file of the run's own, as
// an input from its start: why not, as the source tells it, or as damage.
struct member_read {
	source_error why{};
	zip_error damaged{};
};
member_read open_member(const input &archive, const zip_member &m, input &in);

}  // namespace mbtrim
