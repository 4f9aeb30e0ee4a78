// The cut: the first SIZE of the input to the output.

#include "collection.hpp"
#include "commands.hpp"
#include "archive.hpp"
#include "identify.hpp"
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

// The name the cut a DAT names takes in the folder: the DAT's where it is
// fit for a file (on Windows and Linux alike with --fit-names), or with
// --fit-names that name made fit, and told.
int name_for(const cut_request &r, const std::string &rom, std::string &name,
             const reporter &report)
{
	const bool fit = r.how.fit_names;
	name = rom;
	name_fault why = unfit_name(rom, platform::windows || fit);
	if (why == name_fault::none)
		return 0;
	std::string fitted = fit_name(rom);
	if (unfit_name(fitted, true) != name_fault::none)
		fitted.clear();
	if (!fit || fitted.empty())
		return report.failure(in_folder_words(r.output, rom),
		                      unfit_rom_text(why, r.input, r.output, fit ? "" : fitted));
	name = fitted;
	report.note(in_folder_words(r.output, name), fitted_name_text(rom, why));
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
		return report.failure(shown, "is a link, which a name from a DAT never follows; "
		                                     "nothing written");
	if (!there)
		return errno == ENOENT ? 0 : report.failure(shown, last_error().message());
	platform::file_info info;
	bool same = false;
	if (std::error_code ec = platform::describe(there.get(), info))
		return report.failure(shown, ec.message());
	if (info.regular)
		if (failure f = holds_stretch(there.get(), in.fd.get(), cut.bytes, cut.what.order, same))
			return report.failure(shown, f.message());
	if (!same)
		return report.failure(shown, "is there already, and holds other than the cut; "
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

// The cut a DAT lists goes to the output named, or to the folder named
// under the DAT's name for it; done where that file holds it already.
int cut_what_matched(const cut_request &r, input &in, const std::vector<dat> &dats, destination &to,
                     dat_cut &matched, bool &done, const reporter &report)
{
	dat_cut_found found;
	find_dat_cut(dats, r.how.skip, in, found);
	if (int status = report.found(r.input, found))
		return status;
	matched = *found.cut;
	if (std::string_view(r.output) != "-" && !platform::open_folder(r.output, to.dir))
		return name_in(to, r, matched, in, done, report);
	return 0;
}

int write_cut(output_set &set, const cut_request &r, const cut_plan &p, input &in,
              const input_facts &facts, destination &to, const reporter &report,
              std::vector<hash> &sums)
{
	const char *out = to.shown.c_str();
	unique_fd &ein = in.fd;
	// Standard input may stand anywhere in the file; a swap rewrites what
	// a trim would keep.
	cut_of what{.input = in.info,
	            .from_start = platform::position(ein.get()) == 0 && !p.swap && p.to == format::bin,
	            .size = p.size,
	            .fills = p.fills()};
	output &tmp = set.add();
	if (output_failure f = to.rom ? tmp.open_new_in(std::move(to.dir), *to.rom) : tmp.open(out, what))
		return report.open_failure(out, f);
	copy_result c = !tmp.trimmed() ? copy(p, ein.get(), tmp, sums)
	                : p.sums        ? sum_prefix(ein.get(), p.size, sums[0])
	                                : copy_result{};
	if (int status = report.copy_failure(c, r.input, out))
		return status;
	if (std::optional<refusal> no = tmp.trimmed() ? std::nullopt : after_copy(p, facts, c.copied))
		return report.refused(r.input, *no, r.input);
	close_inputs({&in, 1});
	return sums_then_commit(set, {out}, sums, p.to != format::bin, report);
}

// The cut of an input taken in; with the size dat, of what dats list.
int cut_into(output_set &set, const cut_request &r, input &in, const loaded_dats *dats,
             const reporter &report, std::vector<hash> &sums)
{
	destination to;
	to.shown = r.output;
	std::optional<dat_cut> matched;
	if (dats) {
		bool done = false;
		if (int status = cut_what_matched(r, in, dats->dats, to, matched.emplace(), done, report);
		    status || done)
			return status;
	}
	input_facts f;
	if (source_error e = gather(r.how, 1, in, f))
		return report.failure(r.input, e);
	planned plan = plan_cut(r.how, f, matched ? &matched->what : nullptr);
	if (const refusal *no = std::get_if<refusal>(&plan))
		return report.refused(r.input, *no, r.input);
	return write_cut(set, r, std::get<cut_plan>(plan), in, f, to, report, sums);
}

// Every DAT is read before the input is.
int cut_one(output_set &set, const cut_request &r, const reporter &report, std::vector<hash> &sums)
{
	input in;
	if (int status = report.taken_in(r.input, take_in(r.input, reading_of(r.how), in)))
		return status;
	std::optional<loaded_dats> dats;
	if (r.how.sized == measure::matched && !report.dats(dats.emplace(load_dats(r.dats))))
		return 1;
	return cut_into(set, r, in, dats ? &*dats : nullptr, report, sums);
}

// One input of a collection, named shown and taken in as open says, cut into
// the folder as a cut of it alone is.
int cut_entry(const cut_request &r, const std::string &shown, input &in, std::error_code open,
              const loaded_dats &dats, const reporter &report)
{
	cut_request one = r;
	one.input = shown.c_str();
	one.collection.clear();
	std::vector<hash> sums(r.how.sums ? 1 : 0);
	return with_outputs({r.output}, report, [&](output_set &set) {
		if (int status = report.taken_in(one.input, take_opened(open, reading_of(r.how), in)))
			return status;
		return cut_into(set, one, in, &dats, report, sums);
	});
}

// Each member of an archive, as a file of the collection; a member that
// cannot be read cannot be cut. Returns the worst status, and counts.
int cut_members(const cut_request &r, const std::string &shown, const input &archive,
                const loaded_dats &dats, const reporter &report, std::size_t &files,
                std::size_t &written)
{
	std::vector<zip_member> members;
	if (zip_error e = read_zip_directory(archive.fd.get(), archive.info.size, members)) {
		++files;
		return report.failure(shown, zip_error_text(e));
	}
	int status = 0;
	for (const zip_member &m : members) {
		if (m.folder)
			continue;
		++files;
		std::string name = shown + "/" + m.name;
		input in;
		member_read got = zip_readable(m) ? open_member(archive, m, in)
		                                  : member_read{.damaged = {.what = zip_fault::unsupported_method,
		                                                            .bytes = m.method, .name = m.name}};
		int one = got.damaged ? report.failure(name, zip_error_text(got.damaged))
		          : got.why   ? report.failure(name, got.why)
		                      : cut_entry(r, name, in, {}, dats, report);
		written += one == 0 ? 1 : 0;
		status = std::max(status, one);
	}
	return status;
}

// One entry of a walk: a file, or the members of an archive.
int cut_collected(const cut_request &r, const collected &c, const loaded_dats &dats,
                  const reporter &report, std::size_t &files, std::size_t &written)
{
	input in;
	std::error_code open = c.dir ? open_input_in(*c.dir, c.name, in) : open_input(c.name.c_str(), in);
	if (!open && r.how.from == format::bin && is_zip(in))
		return cut_members(r, c.shown, in, dats, report, files, written);
	++files;
	int status = cut_entry(r, c.shown, in, open, dats, report);
	written += status == 0 ? 1 : 0;
	return status;
}

// The size dat over a collection: each file of the inputs, folders walked,
// that the DATs list is cut into the folder under its name there; one that
// matches nothing is told, and nothing is written for it.
int cut_collection(const cut_request &r, const std::vector<const char *> &inputs,
                   const reporter &report)
{
	platform::folder dir;
	if (std::error_code ec = platform::open_folder(r.output, dir))
		return report.failure(r.output, "is no folder, which the size dat of a collection writes into");
	loaded_dats dats = load_dats(r.dats);
	if (!report.dats(dats))
		return 1;
	int status = 0;
	std::size_t files = 0, written = 0;
	for (const char *operand : inputs) {
		collection_walk walk(operand);
		for (collected c; walk.next(c);) {
			if (c.passed) {
				report.passed_over(c.shown, *c.passed);
				continue;
			}
			if (c.too_deep || c.unreadable) {
				++files;
				status = c.too_deep ? report.too_deep(c.shown)
				                    : report.failure(c.shown, c.unreadable.message());
				continue;
			}
			status = std::max(status, cut_collected(r, c, dats, report, files, written));
		}
	}
	if (files > 1)
		report.summary(batch_text(written, files));
	return status;
}

bool names_a_folder(const char *path)
{
	platform::folder dir;
	return std::string_view(path) != "-" && !platform::open_folder(path, dir);
}

// The size dat of one input is of a collection where the input is a folder,
// or a zip archive cut into a folder.
bool of_a_collection(const cut_request &r)
{
	if (!r.collection.empty() || names_a_folder(r.input))
		return true;
	input in;
	return r.how.from == format::bin && names_a_folder(r.output) &&
	       !open_input(r.input, in) && is_zip(in);
}

}  // namespace

int cut(const cut_request &r, const reporter &report)
{
	if (r.how.sized == measure::matched && of_a_collection(r))
		return cut_collection(r, r.collection.empty() ? std::vector{r.input} : r.collection, report);
	std::vector<hash> sums(r.how.sums ? 1 : 0);
	return with_outputs({r.output}, report,
	                    [&](output_set &set) { return cut_one(set, r, report, sums); });
}

}  // namespace mbtrim
