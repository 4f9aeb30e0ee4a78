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
	return std::string(folder) + (ends ? "" : platform::windows ? "\\" : "/") + shortened(name);
}

namespace {

// A word as a shell takes it whole: in double quotes for Windows' cmd, in
// single quotes for a POSIX shell, and as it is where nothing in it needs them.
std::string shell_word(std::string_view word)
{
	std::string_view special = platform::windows ? " \t\"&|<>^%()!" : " \t'\"\\$`!*?[]{}()<>|&;#~";
	if (!word.empty() && word.find_first_of(special) == std::string_view::npos)
		return std::string(word);
	const char quote = platform::windows ? '"' : '\'';
	std::string s(1, quote);
	for (char c : word)
		s += c == '\'' && !platform::windows ? std::string_view("'\\''") : std::string_view(&c, 1);
	s += quote;
	return s;
}

}  // namespace

namespace {

const char *name_fault_text(name_fault why)
{
	switch (why) {
	case name_fault::none:
		break;
	case name_fault::empty:
		return "is empty";
	case name_fault::folder:
		return "names a folder, not a file";
	case name_fault::path:
		return "holds a / or \\: a path, not a name";
	case name_fault::control:
		return "holds a control character";
	case name_fault::windows_character:
		return "holds a character that Windows names cannot";
	case name_fault::windows_end:
		return "ends in a dot or a space, which Windows drops";
	case name_fault::windows_device:
		return "is a Windows device name";
	}
	return "";
}

}  // namespace

std::string unfit_rom_text(name_fault why, std::string_view input, std::string_view folder,
                           std::string_view fitted)
{
	std::string text = "the DAT's rom name " + std::string(name_fault_text(why)) + "; nothing written";
	if (fitted.empty() || fitted.size() > name_bound)  // no command to copy
		return text;
	return text + ": give the output's name, as in mbtrim --dat=\u2026 " + shell_word(input) + " " +
	       shell_word(in_folder_words(folder, fitted)) + " dat, or --fit-names to name it so";
}

std::string fitted_name_text(std::string_view rom, name_fault why)
{
	return "named so for the DAT's " + dat_name(rom) + ", which " + name_fault_text(why);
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
