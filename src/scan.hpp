#pragma once
// The scan of a collection for --info: each entry read on the pool, a file
// as it is, an archive as its members, into what is told of it in its turn.

#include "archive.hpp"
#include "collection.hpp"
#include "identify.hpp"
#include "request.hpp"
#include "zip.hpp"

#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace mbtrim {

// The DATs, loading on a thread of their own while the first files are
// read; each job looks through a copy of its own.
using dats_loading = std::shared_future<loaded_dats>;
dats_loading load_in_the_background(const std::vector<const char *> &files);

// What one entry of the batch came to, to be told in its turn.
struct file_read {
	collected entry{};
	taken took{};
	source_error why{};                  // reading it
	zip_error damaged{};                 // a member, or the archive's directory
	std::string text{};                  // its report
	std::uint64_t bytes = 0;             // what was read
	bool looked_up = false;
	bool found = false;
	bool matches_nothing = false;        // a wildcard, on Windows
	// A zip archive, open, and its members, whose jobs its turn gives.
	std::shared_ptr<input> archive{};
	std::vector<zip_member> members{};
};

// Reads one entry of a collection: a file, or the directory of the zip
// archive it is, whose members member_job reads.
file_read read_entry(const info_request &r, const dats_loading &dats, collected c);
std::function<file_read()> member_job(const info_request &r, const dats_loading &dats,
                                      const file_read &archive, const zip_member &m);

}  // namespace mbtrim
