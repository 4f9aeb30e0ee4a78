#include "scan.hpp"
#include "match.hpp"
#include "platform_io.hpp"
#include "writers.hpp"

#include <memory>

namespace mbtrim {

dats_loading load_in_the_background(const std::vector<const char *> &files)
{
	if (files.empty())
		return {};
	return std::async(std::launch::async, [files] { return load_dats(files); }).share();
}

namespace {

// The DATs where a file is to be looked up in them; none where there are
// none, or where they could not be read (told in its turn).
const loaded_dats *dats_for(const dats_loading &dats, file_read &f)
{
	if (!dats.valid())
		return nullptr;
	f.looked_up = true;
	const loaded_dats &l = dats.get();
	return l.unread || l.failed ? nullptr : &l;
}

// The report of an input taken in: identified, looked up, worded.
void report_input(const info_request &r, const dats_loading &dats, input &in, file_read &f)
{
	identity id;
	if ((f.why = identify(in, {.sums = r.sums, .look = r.guess_from}, id)))
		return;
	f.bytes = id.d.whole.bytes;
	if (const loaded_dats *l = dats_for(dats, f)) {
		if ((f.why = look_up(in, l->dats, id)))
			return;
		f.found = matched(id.lookup->found);
	} else if (f.looked_up) {
		return;
	}
	const std::string &name = f.entry.shown;
	f.text = r.json ? report_json(name, id.d, id.sums, id.lookup) : report_text(name, id.d, id.sums, id.lookup);
}

// --info tells what a file looks like in its report, and refuses none.
reading reading_for(const info_request &r)
{
	return {.from = r.from, .base = r.base, .pad = r.pad, .skip = r.skip};
}

file_read read_file(const info_request &r, const dats_loading &dats, collected entry,
                    const std::shared_ptr<input> &in, std::error_code open)
{
	file_read f{.entry = std::move(entry)};
	if ((f.took = take_opened(open, reading_for(r), *in)).stopped == taken::step::done)
		report_input(r, dats, *in, f);
	return f;
}

// A member not read is told by the size and CRC32 the archive stores.
void report_stored(const info_request &r, const dats_loading &dats, const zip_member &m,
                   file_read &f)
{
	std::optional<dat_lookup> lookup;
	if (const loaded_dats *l = dats_for(dats, f)) {
		lookup.emplace().dats = &l->dats;
		match_stored(m.size, m.crc, *lookup);
		f.found = matched(lookup->found);
	} else if (f.looked_up) {
		return;
	}
	const std::string &name = f.entry.shown;
	f.text = r.json ? stored_member_json(name, m, lookup) : stored_member_text(name, m, lookup);
}

// A member is read out into a file of the run's own, and then read as a
// file is; one whose bytes are not what the archive says is damaged.
file_read read_member(const info_request &r, const dats_loading &dats, std::string shown,
                      const std::shared_ptr<input> &archive, const zip_member &m)
{
	file_read f{.entry = {.shown = std::move(shown)}};
	if (r.quick || !zip_readable(m)) {
		report_stored(r, dats, m, f);
		return f;
	}
	input in;
	member_read got = open_member(*archive, m, in);
	f.damaged = got.damaged;
	if (f.damaged || (f.why = got.why))
		return f;
	if ((f.took = take_opened({}, reading_for(r), in)).stopped == taken::step::done)
		report_input(r, dats, in, f);
	return f;
}

}  // namespace

file_read read_entry(const info_request &r, const dats_loading &dats, collected c)
{
	if (c.passed || c.unreadable || c.too_deep)
		return {.entry = std::move(c)};
	auto in = std::make_shared<input>();
	std::error_code open = c.dir ? open_input_in(*c.dir, c.name, *in) : open_input(c.name.c_str(), *in);
	if (open || r.from != format::bin || !is_zip(*in))
		return read_file(r, dats, std::move(c), in, open);
	file_read f{.entry = std::move(c)};
	if (!(f.damaged = read_zip_directory(in->fd.get(), in->info.size, f.members)))
		f.archive = in;
	return f;
}

std::function<file_read()> member_job(const info_request &r, const dats_loading &dats,
                                      const file_read &archive, const zip_member &m)
{
	return [&r, dats, shown = archive.entry.shown + "/" + m.name, in = archive.archive, m] {
		return read_member(r, dats, shown, in, m);
	};
}

}  // namespace mbtrim
