// The cut: the first SIZE of the input to the output.

#include "commands.hpp"
#include "pipeline.hpp"
#include "plan.hpp"
#include "source.hpp"

#include <optional>
#include <vector>

namespace mbtrim {

namespace {

int cut_into(output &tmp, const cut_request &r, const reporter &report, std::vector<hash> &sums)
{
	input in;
	if (std::error_code ec = open_input(r.input, in))
		return report.open_failure(r.input, ec.message());
	cut_plan p;
	if (std::string why = prepare(r.how, in, 1, p); !why.empty())
		return report.failure(r.input, why);
	if (std::optional<std::uint64_t> length = image_length(p, bytes_left(in), p.size);
	    p.swap && *length % 2)
		return report.failure(r.input, odd_length(*length));
	unique_fd &ein = in.fd;

	// Standard input may stand anywhere in the file; a swap rewrites what
	// a trim would keep.
	cut_of what{.input = in.info,
	             .from_start = platform::position(ein.get()) == 0 && !p.swap,
	             .size = p.size,
	             .fills = p.fills()};
	if (output_failure f = tmp.open(r.output, what))
		return report.open_failure(r.output, output_failure_text(r.output, f));
	copy_result c = !tmp.trimmed() ? copy(p, ein.get(), tmp, sums)
	                : p.sums        ? sum_prefix(ein.get(), p.size, sums[0])
	                                : copy_result{};
	if (c.where == fault::read)
		return report.failure(r.input, c.error.message());
	if (c.where == fault::write)
		return report.failure(r.output, c.error.message());
	if (std::string why = tmp.trimmed() ? "" : past_its_end(p, in.skipped, c.copied); !why.empty())
		return report.failure(r.input, why);  // a pipe that ended with the offset
	// The input may be the file being replaced, and Windows renames nothing
	// over a file that is still open.
	ein.close();
	return report.sums_then_commit(tmp, r.output, sums);
}

}  // namespace

int cut(const cut_request &r, const reporter &report)
{
	std::vector<hash> sums(r.how.sums ? 1 : 0);
	return report.cleaned_up(r.output, [&](output &tmp) { return cut_into(tmp, r, report, sums); });
}

}  // namespace mbtrim
