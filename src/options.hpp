#pragma once
// The options: one table of them, from which getopt's tables and the help's
// option lines are made, and the texts that tell how to write a command line.

#include <getopt.h>

#include <string>
#include <vector>

namespace mbtrim {

enum { split_option = 256, join_option, sums_option, truncate_option, json_option, dat_option,
       to_option, record_option, base_option, from_option };  // long only

// getopt's tables, made from the table of options. ":" first: a missing
// value comes back as ':', not as an unknown option.
struct getopt_tables {
	std::vector<option> longs;
	std::string shorts = ":";

	getopt_tables();
};

std::string usage_text();
std::string help_text();
std::string version_text();

}  // namespace mbtrim
