// The words of an output: where it is made in a folder, why it could not be
// made or named, and what a run left of it.

#include "errors.hpp"
#include "platform_files.hpp"
#include "writers.hpp"

#include <string>
#include <string_view>

namespace mbtrim {

std::string in_folder_words(std::string_view folder, std::string_view name)
{
	bool ends = !folder.empty() && platform::separators.find(folder.back()) != std::string_view::npos;
	return std::string(folder) + (ends ? "" : platform::windows ? "\\" : "/") + std::string(name);
}

namespace {

// The folder part of a path as the user wrote it.
std::string folder_of(std::string_view path)
{
	std::size_t cut = path.find_last_of(platform::separators);
	if (cut == std::string_view::npos)
		return ".";
	return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

}  // namespace

std::string output_failure_text(std::string_view path, const output_failure &f)
{
	using cause = output_failure::cause;
	std::string folder = folder_of(path);
	switch (f.of) {
	case cause::replacement_refused:
	case cause::rename_refused:
		return (f.of == cause::replacement_refused ? "cannot make a replacement in "
		                                           : "cannot rename a replacement over it in ") +
		       quoted(folder) + ": " + f.error.message() +
		       " (write it in place with: mbtrim IN - SIZE > FILE)";
	case cause::no_folder:
		if (platform::names_a_drive(folder))
			return "cannot create it: no drive " + quoted(folder.substr(0, 2));
		return "cannot create it: no folder " + quoted(folder);
	case cause::file:
		break;
	}
	return failure{f.error, f.step}.message();
}

std::string leftovers_text(const leftovers &l)
{
	if (l.closing)
		return "warning: closing: " + l.closing.message();
	if (!l.displaced_name.empty())
		return "another file took its name during the run, and is now " +
		       quoted(l.displaced_name);
	if (l.not_put_back)
		return "could not be put back as it was: " + l.not_put_back.message() +
		       (l.held_name.empty() ? "" : "; the old file is " + quoted(l.held_name));
	if (l.unremoved == make_error_code(reason::moved))
		return "left " + quoted(l.unremoved_name) +
		       " as it is: another file took that name during the run";
	if (l.unremoved)
		return "left " + quoted(l.unremoved_name) + " behind: " + l.unremoved.message();
	return {};
}

}  // namespace mbtrim
