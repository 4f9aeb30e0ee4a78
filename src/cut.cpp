// The cut: the first SIZE of the input to the output.

#include "commands.hpp"
#include "dat.hpp"
#include "match.hpp"
#include "pipeline.hpp"
#include "plan.hpp"
#include "source.hpp"
#include "writers.hpp"

#include <optional>
#include <vector>

namespace mbtrim {

namespace {

// Why the matches of a dump do not make one cut; empty when they do.
std::string why_no_single_match(const std::vector<dat> &dats, const dat_lookup &l,
                                const dat_match *&one)
{
	one = nullptr;
	for (const dat_match &m : l.found) {
		if (m.differs)
			continue;
		if (one && one->what.bytes + one->what.fill_count == m.what.bytes + m.what.fill_count &&
		    one->what.from == m.what.from && one->what.fill == m.what.fill)
			continue;  // the same cut, in another DAT
		if (one)
			return "its cuts match different entries: " + match_words(*one) + " and " +
			       match_words(m) + "; cut the one you want with its size";
		one = &m;
	}
	if (!one)
		return "no cut of it matches " + dat_names(dats) + " (" + std::to_string(l.tried) +
		       (l.tried == 1 ? " cut" : " cuts") + " tried)";
	return {};
}

// The size dat: the cut of the input that a DAT lists, as its options: its
// header passed over, its copy or data taken, its fill made with --pad.
std::string matched_cut(const cut_request &r, const std::vector<dat> &dats, input &in,
                        cut_options &how)
{
	if (std::string why = skip(r.how.skip, in); !why.empty())
		return why;
	std::uint64_t start = 0, bytes = 0;
	if (std::string why = locate_image(in, start, bytes); !why.empty())
		return why;
	dump d;
	std::optional<std::vector<summed>> sums;
	if (failure f = read_dump(in.fd.get(), start, bytes, true, d, sums))
		return f.message();
	dat_lookup l{&dats, {}, sums->size()};
	if (failure f = match_candidates(in.fd.get(), start, *sums, dats, l.found))
		return f.message();
	const dat_match *one = nullptr;
	if (std::string why = why_no_single_match(dats, l, one); !why.empty())
		return why;
	how.skip = {.bytes = one->what.from};
	how.size = one->what.bytes + one->what.fill_count;
	how.sized = measure::given;
	how.fill_with = one->what.fill_count ? fill::pad : fill::none;
	how.pad = one->what.fill.value_or(0xff);
	return {};
}

// Every DAT is read before the input is.
int cut_that_matched(const cut_request &r, input &in, cut_options &how, const reporter &report)
{
	std::vector<dat> dats;
	std::string file;
	dat_error e;
	if (!load_dats(r.dats, dats, file, e))
		return report.failure(dat_place(file, e).c_str(), e.reason);
	for (const dat &d : dats)
		if (d.unreadable)
			diagnose(d.file, unreadable_text(d));
	if (std::string why = matched_cut(r, dats, in, how); !why.empty())
		return report.failure(r.input, why);
	return 0;
}

int cut_into(output &tmp, const cut_request &r, const reporter &report, std::vector<hash> &sums)
{
	input in;
	if (std::error_code ec = open_input(r.input, in))
		return report.open_failure(r.input, ec.message());
	cut_options how = r.how;
	if (how.sized == measure::matched)
		if (int status = cut_that_matched(r, in, how, report))
			return status;
	cut_plan p;
	if (std::string why = prepare(how, in, 1, p); !why.empty())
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
