#pragma once
// The command line: options and operands to a request.

#include "request.hpp"

namespace mbtrim {

request parse_args(int argc, char **argv);

}  // namespace mbtrim
