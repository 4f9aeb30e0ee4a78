#pragma once
// The report writers: the only places that turn results into text, a line
// for people or JSON, one object a line.

#include "analysis.hpp"
#include "sums.hpp"

#include <string>

namespace mbtrim {

// The report of one file, a line for people or a JSON object (without its
// closing brace and line end, so that more can follow).
std::string dump_text(const std::string &name, const dump &d);
std::string dump_json(const std::string &name, const dump &d);

// A candidate's line under its file's, or its JSON object, with its sums.
std::string candidate_text(const candidate &c, const sums &s);
std::string candidate_json(const candidate &c, const sums &s);

// "crc32 xxxxxxxx, sha1 x..., sum xxxxxxxx", lower-case hex as people paste it.
std::string sums_text(const sums &s);
// The three as JSON members: "crc32":"...","sha1":"...","sum":N.
std::string sums_json(const sums &s);

}  // namespace mbtrim
