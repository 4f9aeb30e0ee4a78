// The output: which file the cut goes to, and how it becomes final.

#include "output.hpp"

#include <algorithm>

namespace mbtrim {

using platform::signal_block;

namespace {

using cause = output_failure::cause;

// A step that failed; a file that took the name meanwhile says all there is
// to say.
output_failure failed(const char *step, std::error_code ec)
{
	return {ec, ec == make_error_code(reason::moved) ? nullptr : step};
}

// Errors of a rename that come from where the file is, not from the cut.
bool cannot_replace_there(const std::error_code &ec)
{
	using e = std::errc;
	return ec == e::device_or_resource_busy || ec == e::cross_device_link ||
	       ec == e::operation_not_permitted || ec == e::permission_denied ||
	       ec == e::read_only_file_system;
}

// What the user is told of the part of the attributes that failed.
const char *attribute_step(platform::attribute_failure::part where)
{
	using part = platform::attribute_failure::part;
	switch (where) {
	case part::old_file:
		return "cannot read the old file's attributes";
	case part::extended:
		return "cannot copy its extended attributes";
	case part::new_file:
		return "cannot read the attributes it was given";
	case part::mode:
		break;
	}
	return "cannot give it the old file's mode";
}

}  // namespace

bool output::reaches_standard_output(const char *path)
{
	return platform::descriptor_named(path, true) == 1;
}

output_failure output::open(const char *path, const cut_of &cut)
{
	if (!*path)  // as a shell's > "" says
		return {std::make_error_code(std::errc::no_such_file_or_directory)};
	if (std::string_view(path) == "-") {
		at_.descriptor = 1;
	} else if (std::error_code ec = platform::locate(path, at_)) {
		return {ec, nullptr,
		        ec == std::errc::no_such_file_or_directory ? cause::no_folder : cause::file};
	}
	if (at_.descriptor < 0)
		return open_file(path, cut);
	fd_ = unique_fd(platform::reuse_descriptor(at_.descriptor, true));
	return {fd_ ? std::error_code() : last_error()};
}

output_failure output::open_new_in(platform::folder dir, const std::string &name)
{
	at_.dir = std::move(dir);
	at_.name = name;
	return start(kind::created);
}

output_failure output::open_file(const char *path, const cut_of &cut)
{
	bool missing = false;
	std::error_code opened = platform::open_output(path, at_, target_, missing, cut.waits);
	if (opened == std::errc::no_such_device_or_address && !cut.waits)
		return {};  // a FIFO with no reader: a stream, and not waited for
	if (opened)
		return {opened};
	if (missing)
		return start(kind::created);
	if (std::error_code ec = platform::describe(target_.get(), target_info_))
		return {ec};
	if (!target_info_.regular) {  // a device or FIFO
		fd_ = std::move(target_);
		return {};
	}
	if (std::error_code ec = platform::still_there(at_.dir, at_.name, target_info_))
		return {ec};
	if (trims(cut)) {
		kind_ = kind::trimmed;
		trim_ = std::min(cut.input.size, cut.size);
		return {};
	}
	return start(kind::replacing);
}

// The input itself, read from its start, is cut by truncating it, unless
// other names of it are to keep the old content, or it is to be filled.
bool output::trims(const cut_of &cut) const
{
	return cut.input.regular && cut.from_start && cut.input.same_file(target_info_) &&
	       target_info_.links == 1 && (cut.input.size >= cut.size || !cut.fills);
}

output_failure output::start(kind k)
{
	kind_ = k;
	if (k == kind::created)
		(void)platform::describe_folder(at_.dir, folder_);
	std::error_code ec = temp_.create(at_.dir);
	if (ec && k == kind::replacing)
		return {ec, nullptr, cause::replacement_refused};
	// Windows finds a missing folder only here.
	if (k == kind::created && ec == std::errc::no_such_file_or_directory)
		return {ec, nullptr, cause::no_folder};
	return {ec};
}

output_failure output::commit()
{
	if (output_failure f = finish())
		return f;
	return name(false);
}

output_failure output::finish()
{
	switch (kind_) {
	case kind::stream:
		return failed("cannot close", fd_.close());
	case kind::trimmed:
		if (std::error_code ec = platform::truncate(target_.get(), trim_))
			return failed("cannot cut it to length", ec);
		// Nothing of the cut went through this descriptor, so nothing is lost.
		closing_ = target_.close();
		return {};
	case kind::created:
		if (std::error_code ec = platform::set_new_mode(temp_.fd(), platform::private_mode))
			return failed("cannot set its mode", ec);
		return failed("cannot close", temp_.close());
	case kind::replacing:
		break;
	}
	// Writing clears set-id bits, so the mode comes after the data.
	if (platform::attribute_failure f = platform::copy_attributes(target_.get(), temp_.fd()))
		return failed(attribute_step(f.where), f.error);
	target_.close();  // Windows replaces no file that is open
	platform::start_writeback(temp_.fd());
	return failed("cannot close", temp_.close());
}

output_failure output::name(bool keep_old)
{
	if (kind_ == kind::created)
		return failed("cannot give the finished cut its name", temp_.name_new(at_.name));
	if (kind_ != kind::replacing)
		return {};
	std::error_code ec = temp_.name_over(at_.name, target_info_, keep_old);
	if (cannot_replace_there(ec))
		return {ec, nullptr, cause::rename_refused};
	return failed("cannot rename the finished cut over it", ec);
}

void output::roll_back()
{
	not_rolled_back_ = temp_.roll_back();
}

bool output::same_file(const output &o) const
{
	if (kind_ == kind::created && o.kind_ == kind::created)
		return folder_.same_file(o.folder_) && at_.name == o.at_.name;
	return kind_ != kind::created && o.writes(target_info_);
}

bool output::writes(const platform::file_info &file) const
{
	return kind_ != kind::created && kind_ != kind::stream && target_info_.same_file(file);
}

output_failure output_set::commit(std::size_t &failed)
{
	failed = 0;
	if (set_.size() == 1 && !chips_)
		return set_[0].commit();
	for (failed = 0; failed < set_.size(); ++failed)
		if (output_failure f = set_[failed].finish())
			return f;
	std::vector<const platform::folder *> dirs;
	for (const output &o : set_)
		dirs.push_back(&o.folder());
	platform::folder_lock others_off;
	failed = 0;
	if (std::error_code ec = others_off.take(dirs))
		return {ec};
	// Held off from the first name to the last, a signal finds the set
	// either as it was or whole.
	signal_block held;
	for (failed = 0; failed < set_.size(); ++failed)
		if (output_failure f = set_[failed].name(true)) {
			for (std::size_t i = failed; i-- > 0;)
				set_[i].roll_back();
			return f;
		}
	for (output &o : set_)
		o.release_old();
	return {};
}

std::vector<leftovers> output_set::discard()
{
	std::vector<leftovers> left;
	for (output &o : set_) {
		o.discard();
		left.push_back(o.left());
	}
	return left;
}

leftovers output::left() const
{
	return {.closing = closing_,
	        .not_put_back = not_rolled_back_ ? not_rolled_back_ : temp_.stranded(),
	        .held_name = temp_.held_name(),
	        .unremoved = temp_.unremoved(),
	        .unremoved_name = temp_.unremoved_name(),
	        .displaced_name = temp_.displaced()};
}

namespace {

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with 0 to 9 or a
// superscript 1, 2 or 3, with any extension: Windows opens the device for
// each.
bool windows_device(std::string_view name)
{
	std::string base(name.substr(0, name.find('.')));
	while (!base.empty() && base.back() == ' ')
		base.pop_back();
	for (char &c : base)
		c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
	for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
		if (base == device)
			return true;
	if (!base.starts_with("COM") && !base.starts_with("LPT"))
		return false;
	std::string_view number = std::string_view(base).substr(3);
	return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
	       number == "\u00b2" || number == "\u00b3";
}

// The bytes of the control character at name[i], or 0: C0, DEL, and C1 as
// UTF-8 spells it (C2 80 to C2 9F).
std::size_t control_at(std::string_view name, std::size_t i)
{
	auto c = static_cast<unsigned char>(name[i]);
	if (c < 0x20 || c == 0x7f)
		return 1;
	if (c == 0xc2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xe0) == 0x80)
		return 2;
	return 0;
}

bool holds_control(std::string_view name)
{
	for (std::size_t i = 0; i < name.size(); ++i)
		if (control_at(name, i))
			return true;
	return false;
}

}  // namespace

name_fault unfit_name(std::string_view name, bool windows)
{
	if (name.empty())
		return name_fault::empty;
	if (name == "." || name == "..")
		return name_fault::folder;
	if (name.find_first_of("/\\") != std::string_view::npos)
		return name_fault::path;
	if (holds_control(name))
		return name_fault::control;
	if (!windows)
		return name_fault::none;
	if (name.find_first_of("<>:\"|?*") != std::string_view::npos)
		return name_fault::windows_character;
	if (name.back() == '.' || name.back() == ' ')
		return name_fault::windows_end;
	if (windows_device(name))
		return name_fault::windows_device;
	return name_fault::none;
}

std::string fit_name(std::string_view name)
{
	std::string fit;
	for (std::size_t i = 0; i < name.size(); ++i) {
		if (name[i] == ':') {
			while (fit.ends_with(' '))
				fit.pop_back();
			fit += " - ";
			while (i + 1 < name.size() && name[i + 1] == ' ')
				++i;
		} else if (std::size_t n = control_at(name, i)) {
			fit += '_';
			i += n - 1;
		} else {
			fit += std::string_view("<>\"|?*\\/").find(name[i]) != std::string_view::npos ? '_' : name[i];
		}
	}
	while (fit.ends_with('.') || fit.ends_with(' '))
		fit.pop_back();
	if (windows_device(fit))
		fit.insert(std::min(fit.find('.'), fit.size()), 1, '_');
	return fit;
}

}  // namespace mbtrim
