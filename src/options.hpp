#pragma once
// The options: one table of them, from which getopt's tables and the help's
// option lines are made, and the texts that tell how to write a command line.

#include "records.hpp"

#include <getopt.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mbtrim {

enum { split_option = 256, join_option, sums_option, truncate_option, json_option, dat_option,
       to_option, record_option, base_option, from_option, fit_names_option, jobs_option,
       quick_option };  // long only

// getopt's tables, made from the table of options. ":" first: a missing
// value comes back as ':', not as an unknown option.
struct getopt_tables {
	std::vector<option> longs;
	std::string shorts = ":";

	getopt_tables();
};

// The values of the record options, read into what they set; a reason
// where one cannot be.
std::string read_format(std::string_view value, format &f, bool input);
std::string read_record_size(std::string_view value, std::uint64_t &record);
std::string read_base(std::string_view value, std::uint64_t &base);
// --interleave or -w: 2 or 4 lanes; --swap: words of 2 or 4 bytes;
// --jobs: 1 to 1024 files at a time.
std::string read_width(std::string_view value, std::size_t &lanes);
std::string read_word(std::string_view value, unsigned &swap);
std::string read_jobs(std::string_view value, std::size_t &jobs);

std::string usage_text();
std::string help_text();
std::string version_text();

}  // namespace mbtrim
