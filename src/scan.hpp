#pragma once
// The scan of a collection for --info: each entry read on the pool, a file
// as it is, an archive as its members, into what is told of it in its turn.

#include "archive.hpp"
#include "collection.hpp"
#include "identify.hpp"
#include "pool.hpp"
#include "request.hpp"
#include "zip.hpp"

#include <functional>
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
};

// Gives the pool the jobs of one entry, in order: a file, or each member of
// the zip archive it is. Before each, room makes room among the results
// waiting to be told, false where the run must end; found is told of each
// file or member. False where room was.
bool give_entry(ordered_pool<file_read> &pool, const info_request &r, const dats_loading &dats,
                collected c, const std::function<bool()> &room, const std::function<void()> &found);

}  // namespace mbtrim
