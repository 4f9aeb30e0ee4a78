#pragma once
// The four commands, each carrying out its request and returning the exit
// status; none calls another.

#include "cli.hpp"
#include "report.hpp"

namespace mbtrim {

int cut(const request &r, const reporter &report);
int split(const request &r, const reporter &report);
int join(const request &r, const reporter &report);
int info(const request &r, const reporter &report);

}  // namespace mbtrim
