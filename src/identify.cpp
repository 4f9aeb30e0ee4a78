// Identifying an input: its header, image and candidates read, their sums
// taken as the analysis reads, and their lookups in the DATs.

#include "identify.hpp"
#include "archive.hpp"
#include "collection.hpp"
#include "match.hpp"
#include "zip.hpp"

#include <algorithm>

namespace mbtrim {

namespace {

// The sums of every candidate whose bytes no earlier one has.
failure sum_candidates(sum_pass &pass, std::uint64_t start, const dump &d, std::vector<summed> &out)
{
	if (failure f = pass.wait())
		return f;
	for (const candidate &c : candidates(d)) {
		sums s;
		if (failure f = pass.sum(stretch_of(start, c), s))
			return f;
		if (std::none_of(out.begin(), out.end(), [&](const summed &o) { return o.s == s; }))
			out.push_back({c, s});
	}
	return {};
}

// Reads what the bytes bytes of fd from start hold: its header, its image,
// and with with_sums the sums of each candidate, whose hashes run while the
// analysis reads.
failure read_dump(int fd, std::uint64_t start, std::uint64_t bytes, bool with_sums, dump &d,
                  std::optional<std::vector<summed>> &sums)
{
	header head;
	if (failure f = find_header(fd, start, bytes, head))
		return f;
	std::optional<sum_pass> pass;
	if (with_sums) {
		std::vector<std::uint64_t> starts = {start};
		if (head.bytes > 0)
			starts.push_back(start + head.bytes);
		pass.emplace(fd, starts, start + bytes);
	}
	if (failure f = analyse_dump(fd, start, bytes, head, d))
		return f;
	if (!pass)
		return {};
	if (failure f = sum_candidates(*pass, start, d, sums.emplace()))
		return f;
	// An N64 dump out of order is also the image in order.
	if (d.n64 && d.order && bytes % d.order == 0) {
		summed ordered{{.what = "image", .bytes = bytes, .order = d.order}, {}};
		if (failure f = sum_in_order(fd, start, bytes, d.order, hash::all, ordered.s))
			return f;
		sums->push_back(ordered);
	}
	return {};
}

// Records are read through, for where they put bytes or why they cannot be
// read as --from would read them.
void tell_what_it_looks_like(input &in, dump &d)
{
	d.looks = looks_like(in);
	if (!traits(d.looks).addressed)
		return;
	if (record_error e; !read_ranges(d.looks, in, d.ranges, e))
		d.unreadable = e;
}

}  // namespace

source_error identify(input &in, const identify_what &asked, identity &id)
{
	std::uint64_t bytes = 0;
	if (source_error e = locate_image(in, id.start, bytes))
		return e;
	if (failure f = read_dump(in.fd.get(), id.start, bytes, asked.sums, id.d, id.sums))
		return source_error::of(f);
	if (asked.look)
		tell_what_it_looks_like(in, id.d);
	return {};
}

source_error look_up(input &in, const std::vector<dat> &dats, identity &id)
{
	id.lookup.emplace().dats = &dats;
	return source_error::of(match_candidates(in.fd.get(), id.start, *id.sums, *id.lookup));
}

std::variant<dat_cut, no_one_cut> one_cut(const identity &id)
{
	const dat_lookup &l = *id.lookup;
	if (!l.taken)
		return l.none;
	const dat_match &one = l.found[*l.taken];
	return dat_cut{std::string(one.in->name_at(one.rom->name)), one.what,
	               stretch_of(id.start, one.what)};
}

namespace {

// No DAT is anywhere near a gibibyte.
constexpr std::uint64_t dat_most = std::uint64_t{1} << 30;

// Ends the loading at shown: as a file could not be read, an archive's
// member, or a DAT; failed is set whatever the reason.
bool refuse(loaded_dats &l, const std::string &shown, const source_error &unread,
            const zip_error &damaged = {}, const dat_error &failed = {})
{
	l.failed_file = shown;
	l.unread = unread;
	l.damaged = damaged;
	l.failed = failed;
	return false;
}

// Reads the DAT that in holds, which messages name as shown, into l; false,
// with l telling why, where it cannot be read.
bool read_one(bounded_input &in, const std::string &shown, loaded_dats &l)
{
	dat_error e;
	dat &d = l.dats.emplace_back();
	d.file = shown;
	auto feed = [&in](char *buf, std::size_t len, std::string &) { return in.read(buf, len); };
	if (!in.error() && read_dat(feed, d, e))
		return true;
	l.dats.pop_back();
	return refuse(l, shown, in.error(), {}, e);
}

// Whether a file of a folder is taken for a DAT by its name.
bool dat_named(std::string_view name)
{
	if (name.size() < 4)
		return false;
	std::string end(name.substr(name.size() - 4));
	std::transform(end.begin(), end.end(), end.begin(),
	               [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
	return end == ".dat" || end == ".xml";
}

// Keeps the member m of archive in a file of the run's own, into in, m's
// size checked first as a DAT's is; false, with l telling why, where it
// cannot be.
bool keep_member(const input &archive, const zip_member &m, const std::string &shown, bounded_input &in,
                 loaded_dats &l)
{
	if (m.size > dat_most)
		return refuse(l, shown, {.what = source_error::kind::too_big, .bytes = dat_most});
	input kept;
	member_read got = open_member(archive, m, kept);
	if (got.why || got.damaged)
		return refuse(l, shown, got.why, got.damaged);
	in.take({}, std::move(kept), dat_most);
	return true;
}

// Reads each member of the zip archive whose name ends in .dat or .xml, in
// the directory's order, each named below the archive as shown names it; an
// archive with none is refused.
bool read_archive(const input &archive, const std::string &shown, loaded_dats &l)
{
	std::vector<zip_member> members;
	if (zip_error e = read_zip_directory(archive.fd.get(), archive.info.size, members))
		return refuse(l, shown, {}, e);
	bool any = false;
	for (const zip_member &m : members) {
		if (m.folder || !dat_named(m.name))
			continue;
		std::string at = shown + "/" + m.name;
		bounded_input in;
		if (!keep_member(archive, m, at, in, l) || !read_one(in, at, l))
			return false;
		any = true;
	}
	return any || refuse(l, shown, {}, {}, {.reason = "a zip archive that holds no .dat or .xml member"});
}

// Reads the DAT, or the DATs of the zip archive, that file is, whose open
// failed with ec if it did, named as shown.
bool read_opened(std::error_code ec, input &&file, const std::string &shown, loaded_dats &l)
{
	if (!ec && is_zip(file))
		return read_archive(file, shown, l);
	bounded_input in;
	in.take(ec, std::move(file), dat_most);
	return read_one(in, shown, l);
}

// Reads each DAT of the folder dir, which the user named as shown, in the
// byte order of their names; a folder with none is refused.
bool read_folder(const platform::folder &dir, const std::string &shown, loaded_dats &l)
{
	std::vector<platform::folder_entry> entries;
	if (std::error_code ec = platform::list_folder(dir, entries))
		return refuse(l, shown, source_error::of({ec}));
	bool any = false;
	for (const platform::folder_entry &e : entries) {
		if (e.kind != platform::entry_kind::file || !dat_named(e.name))
			continue;
		input file;
		std::error_code ec = open_input_in(dir, e.name, file);
		if (!read_opened(ec, std::move(file), below(shown, e.name), l))
			return false;
		any = true;
	}
	return any || refuse(l, shown, {}, {}, {.reason = "a folder that holds no .dat or .xml file"});
}

}  // namespace

loaded_dats load_dats(const std::vector<const char *> &files)
{
	loaded_dats l;
	for (const char *name : files) {
		platform::folder dir;
		if (std::string_view(name) != "-" && !platform::open_folder(name, dir)) {
			if (!read_folder(dir, name, l))
				break;
			continue;
		}
		input file;
		std::error_code ec = open_input(name, file);
		if (!read_opened(ec, std::move(file), name, l))
			break;
	}
	return l;
}

void find_dat_cut(const std::vector<dat> &dats, const offset &from, input &in, dat_cut_found &found)
{
	if ((found.why = skip(from, in)) || (found.why = identify(in, {.sums = true}, found.id)) ||
	    (found.why = look_up(in, dats, found.id)))
		return;
	std::variant<dat_cut, no_one_cut> one = one_cut(found.id);
	if (dat_cut *c = std::get_if<dat_cut>(&one)) {
		found.why = skip({.bytes = c->what.from}, in);
		found.cut = std::move(*c);
	}
}

}  // namespace mbtrim
