// The cut: the first SIZE of the input to the output.

#include "commands.hpp"
#include "dat.hpp"
#include "match.hpp"
#include "pipeline.hpp"
#include "plan.hpp"
#include "source.hpp"
#include "writers.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace mbtrim {

namespace {

// Every DAT is read before the input is.
int cut_that_matched(const cut_request &r, input &in, cut_options &how, dat_cut &cut,
                     const reporter &report)
{
	std::vector<dat> dats;
	if (!load_dats_telling(r.dats, dats))
		return 1;
	if (std::string why = settle_on_dat_cut(dats, in, how, cut); !why.empty())
		return report.failure(r.input, why);
	if (!cut.also.empty())
		diagnose(r.input, cut.also);
	return 0;
}

// The name the cut a DAT names takes in the folder: the DAT's where it is
// fit for a file (on Windows and Linux alike with --fit-names), or with
// --fit-names that name made fit, and told.
int name_for(const cut_request &r, const std::string &rom, std::string &name,
             const reporter &report)
{
	const bool fit = r.how.fit_names;
	name = rom;
	std::string why = unfit_name(rom, platform::windows || fit);
	if (why.empty())
		return 0;
	std::string fitted = fit_name(rom);
	if (!unfit_name(fitted, true).empty())
		fitted.clear();
	if (!fit || fitted.empty())
		return report.failure(in_folder_words(r.output, rom).c_str(),
		                      unfit_rom_text(why, r.input, r.output, fit ? "" : fitted));
	name = fitted;
	diagnose(in_folder_words(r.output, name), fitted_name_text(rom, why));
	return 0;
}

// The cut goes into the folder under its name only where the name is free,
// or where the file there already holds exactly the cut as it would be
// written, swapped too (then done, and nothing is written).
int name_in_folder(const platform::folder &dir, const std::string &name, const dat_cut &cut,
                   const input &in, const std::string &shown, bool &done, const reporter &report)
{
	unique_fd there(platform::open_in_folder(dir, name));
	if (!there && errno == ELOOP)
		return report.failure(shown.c_str(), "is a link, which a name from a DAT never follows; "
		                                     "nothing written");
	if (!there)
		return errno == ENOENT ? 0 : report.failure(shown.c_str(), last_error().message());
	platform::file_info info;
	bool same = false;
	if (std::error_code ec = platform::describe(there.get(), info))
		return report.failure(shown.c_str(), ec.message());
	if (info.regular)
		if (failure f = holds_stretch(there.get(), in.fd.get(), cut.bytes, cut.swap, same))
			return report.failure(shown.c_str(), f.message());
	if (!same)
		return report.failure(shown.c_str(), "is there already, and holds other than the cut; "
		                                     "nothing written");
	done = true;
	return 0;
}

// Where the cut goes: the output named, or with the size dat a folder named
// to take the DAT's name for it.
struct destination {
	platform::folder dir;
	std::optional<std::string> rom;  // with a folder
	std::string shown;               // for messages
};

// The size dat into a folder: the name the cut takes there, or done where
// the file under it already holds the cut.
int name_in(destination &to, const cut_request &r, const dat_cut &matched, const input &in,
            bool &done, const reporter &report)
{
	std::string name;
	if (int status = name_for(r, matched.rom, name, report))
		return status;
	to.shown = in_folder_words(r.output, name);
	if (int status = name_in_folder(to.dir, name, matched, in, to.shown, done, report); status || done)
		return status;
	to.rom = name;
	return 0;
}

int cut_into(output &tmp, const cut_request &r, const reporter &report, std::vector<hash> &sums)
{
	input in;
	cut_options how = r.how;
	if (int status = report.taken_in(r.input, take_in(r.input, reading_of(how), in)))
		return status;
	destination to;
	to.shown = r.output;
	if (how.sized == measure::matched) {
		dat_cut matched;
		if (int status = cut_that_matched(r, in, how, matched, report))
			return status;
		if (std::string_view(r.output) != "-" && !platform::open_folder(r.output, to.dir)) {
			bool done = false;
			if (int status = name_in(to, r, matched, in, done, report); status || done)
				return status;
		}
	}
	// The cut the DAT lists starts where the match found it.
	if (r.how.sized == measure::matched)
		if (std::string why = skip(how.skip, in); !why.empty())
			return report.failure(r.input, why);
	const char *out = to.shown.c_str();
	cut_plan p;
	if (std::string why = prepare(how, in, 1, p); !why.empty())
		return report.failure(r.input, why);
	if (std::string why = unaddressable(p, p.size); !why.empty())
		return report.failure(r.input, why);
	if (std::optional<std::uint64_t> length = image_length(p, bytes_left(in), p.size);
	    p.swap && *length % p.swap)
		return report.failure(r.input, odd_length(*length, p.swap));
	unique_fd &ein = in.fd;

	// Standard input may stand anywhere in the file; a swap rewrites what
	// a trim would keep.
	cut_of what{.input = in.info,
	             .from_start = platform::position(ein.get()) == 0 && !p.swap && p.to == format::bin,
	             .size = p.size,
	             .fills = p.fills()};
	if (output_failure f = to.rom ? tmp.open_new_in(std::move(to.dir), *to.rom) : tmp.open(out, what))
		return report.open_failure(out, output_failure_text(out, f));
	copy_result c = !tmp.trimmed() ? copy(p, ein.get(), tmp, sums)
	                : p.sums        ? sum_prefix(ein.get(), p.size, sums[0])
	                                : copy_result{};
	if (int status = report.copy_failure(c, r.input, out))
		return status;
	// A pipe that ended with the offset gave less than the cut, and so
	// told where it ends.
	std::optional<std::uint64_t> ended = c.copied < p.size ? std::optional(c.copied) : std::nullopt;
	if (std::string why = tmp.trimmed() ? "" : past_its_end(p, in.skipped, ended); !why.empty())
		return report.failure(r.input, why);
	close_inputs({&in, 1});
	return report.sums_then_commit(tmp, out, sums, p.to != format::bin);
}

}  // namespace

int cut(const cut_request &r, const reporter &report)
{
	std::vector<hash> sums(r.how.sums ? 1 : 0);
	return report.cleaned_up(r.output, [&](output &tmp) { return cut_into(tmp, r, report, sums); });
}

}  // namespace mbtrim
