#pragma once
// The four commands, each carrying out its request and returning the exit
// status; none calls another.

#include "request.hpp"
#include "report.hpp"

namespace mbtrim {

int cut(const cut_request &r, const reporter &report);
int split(const split_request &r, const reporter &report);
int join(const join_request &r, const reporter &report);
int info(const info_request &r, const reporter &report);

}  // namespace mbtrim
