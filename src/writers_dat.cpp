// The words of DATs: their names and entries as messages show them, what a
// batch came to, and where a DAT could not be read.

#include "collection.hpp"
#include "errors.hpp"
#include "writers.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace mbtrim {

// Turns DAT matches, lookups and a batch's counts into the words that messages show. Names of
// games and roms pass through dat_name, which shortens first and adds plain double quotes where
// quoted left the text unchanged, so a name is not quoted twice. match_words and named_in build on
// it, and also_text and no_one_cut_text join their words for a whole lookup.
std::string dat_name(std::string_view name)
{
	std::string s = shortened(name), q = quoted(s);
	return q == s ? "\"" + q + "\"" : q;
}

std::string match_words(const dat_match &m)
{
	// The rom keeps its names as references that name_at resolves, so m.in must be the DAT the rom
	// came from.
	return dat_name(m.in->name_at(m.rom->game)) + " rom " + dat_name(m.in->name_at(m.rom->name)) +
	       " in " + quoted(m.in->file) + " (the " + m.what.what + ")";
}

namespace {

std::string named_in(const dat_match &m)
{
	return dat_name(m.in->name_at(m.rom->name)) + " in " + quoted(m.in->file);
}

}  // namespace

std::string also_text(const dat_lookup &l)
{
	if (l.also.empty())
		return {};
	// Read after the check for an empty also, as taken must hold an index into found by here.
	std::string text = named_in(l.found[*l.taken]) + ", the first of its names; also ";
	// The comma is left out by comparing index values, not positions, so this counts on the first
	// index not coming again in also.
	for (std::size_t i : l.also)
		text += (i == l.also.front() ? "" : ", ") + named_in(l.found[i]);
	return text;
}

std::string no_one_cut_text(const dat_lookup &l)
{
	// first and second index found, and are read where cuts_differ is set. Otherwise the DATs are
	// named: three cuts tried on two DATs end in "a.dat and b.dat (3 cuts tried)".
	if (l.none.cuts_differ)
		return "its cuts match different entries: " + match_words(l.found[l.none.first]) + " and " +
		       match_words(l.found[l.none.second]) + "; cut the one you want with its size";
	return "no cut of it matches " + dat_names(*l.dats) + " (" + std::to_string(l.tried) +
	       (l.tried == 1 ? " cut" : " cuts") + " tried)";
}

std::string dat_names(const std::vector<dat> &dats)
{
	std::string names;
	// Three DATs read "a.dat, b.dat and c.dat"; an empty list gives an empty string.
	for (std::size_t i = 0; i < dats.size(); ++i)
		names += (i == 0 ? "" : i + 1 == dats.size() ? " and " : ", ") + quoted(dats[i].file);
	return names;
}

std::string passed_over_text(platform::entry_kind kind)
{
	using k = platform::entry_kind;
	switch (kind) {
	case k::link_to_folder:
		return "is a link to a folder, which is not walked";
	case k::fifo:
		return "is a FIFO, passed over";
	case k::device:
		return "is a device, passed over";
	case k::socket:
		return "is a socket, passed over";
	case k::file:
	case k::subfolder:
		break;
	}
	return "passed over";
}

std::string too_deep_text()
{
	return "is nested more than " + std::to_string(folders_deepest) + " folders deep, and not walked";
}

namespace {

// Bytes in mebibytes, to one decimal.
std::string mebibytes(double bytes)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1 << 20));
	return text;
}

}  // namespace

std::string progress_text(std::size_t told, std::size_t found, std::uint64_t bytes, double seconds,
                          std::string_view current)
{
	constexpr std::size_t width = 79;
	// With no time gone by yet the rate is told as 0, which keeps the division from a zero.
	std::string line = std::to_string(told) + " of " + std::to_string(found) + " files, " +
	                   mebibytes(static_cast<double>(bytes)) + ", " +
	                   mebibytes(seconds > 0 ? static_cast<double>(bytes) / seconds : 0) + "/s: ";
	std::string name = quoted(current);
	if (line.size() + name.size() > width) {  // its end, which tells it apart
		// The 3 is the ellipsis's length in UTF-8 bytes. A line of 37 bytes leaves 79 - 37 - 3 =
		// 39 for the end of the name. The comparison comes first because the unsigned subtraction
		// would wrap on a long line; then keep is 0 and the ellipsis stands alone.
		std::size_t keep = width > line.size() + 3 ? width - line.size() - 3 : 0;
		std::size_t from = name.size() - std::min(keep, name.size());
		// Bytes of the form 10xxxxxx continue a UTF-8 character. Moving forward drops the split
		// one, so the name can get shorter here but not longer.
		while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xc0) == 0x80)
			++from;  // not within a character
		name = "\u2026" + name.substr(from);
	}
	return line + name;
}

std::string batch_read_text(std::size_t read, std::size_t matched, std::size_t unread)
{
	std::string text = std::to_string(read) + (read == 1 ? " file read" : " files read");
	// A count of 0 is still told, as "0 matched", unlike an unread count of 0, which is left out.
	if (matched != SIZE_MAX)
		text += ", " + std::to_string(matched) + " matched";
	if (unread > 0)
		text += ", " + std::to_string(unread) + " could not be read";
	return text;
}

std::string batch_text(std::size_t matched, std::size_t files)
{
	return std::to_string(matched) + " of " + std::to_string(files) + " files matched";
}

std::string dat_place(const std::string &file, const dat_error &e)
{
	if (e.line == 0)
		return file;
	std::string place = file;
	place += ':';
	place += std::to_string(e.line);
	if (e.column) {
		place += ':';
		place += std::to_string(e.column);
	}
	return place;
}

std::string unreadable_text(const dat &d)
{
	// The first entry is named whatever the count, so this is for a DAT whose unreadable is above
	// 0.
	return "warning: " + std::to_string(d.unreadable) +
	       (d.unreadable == 1 ? " entry" : " entries") +
	       " left out, as a size, crc or hash does not parse (the first: " +
	       dat_name(d.first_unreadable.first) + " rom " + dat_name(d.first_unreadable.second) + ")";
}

}  // namespace mbtrim
