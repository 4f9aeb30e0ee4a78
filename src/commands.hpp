#pragma once
// The four commands, each carrying out its request and returning the exit
// status; none calls another. What they share is how a run ends with its
// outputs.

#include "output.hpp"
#include "report.hpp"
#include "request.hpp"
#include "sums.hpp"

#include <vector>

namespace mbtrim {

int cut(const cut_request &r, const reporter &report);
int split(const split_request &r, const reporter &report);
int join(const join_request &r, const reporter &report);
int info(const info_request &r, const reporter &report);

// Runs make with the outputs it makes, named as names: a failed run removes
// what it made, and only then tells what is left of it.
template <class Make>
int with_outputs(const std::vector<const char *> &names, const reporter &report, Make make,
                 bool chips = false)
{
	output_set set(chips);
	int status = make(set);
	report.leftovers_of(names, set.discard());
	return status;
}

// The sums are told before the outputs take their names: a run that cannot
// tell them changes nothing.
inline int sums_then_commit(output_set &set, const std::vector<const char *> &names,
                            const std::vector<hash> &sums, bool encoded, const reporter &report)
{
	if (int status = report.sums(names, sums, encoded))
		return status;
	std::size_t failed = 0;
	if (output_failure f = set.commit(failed))
		return report.commit_failure(names[failed], f);
	return 0;
}

}  // namespace mbtrim
