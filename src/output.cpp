// The output: which file the cut goes to, and how it becomes final.

#include "output.hpp"

namespace mbtrim {

using platform::signal_block;

namespace {

// The folder part of a path as the user wrote it, for messages.
std::string folder_of(std::string_view path)
{
	std::size_t cut = path.find_last_of(platform::separators);
	if (cut == std::string_view::npos)
		return ".";
	return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

// Errors of a rename that come from where the file is, not from the cut.
bool cannot_replace_there(const std::error_code &ec)
{
	using e = std::errc;
	return ec == e::device_or_resource_busy || ec == e::cross_device_link ||
	       ec == e::operation_not_permitted || ec == e::permission_denied ||
	       ec == e::read_only_file_system;
}

std::string temp_name()
{
	return ".mbtrim-" + platform::random_suffix();
}

}  // namespace

output::~output()
{
	discard();
	if (left_)
		(void)platform::print(stderr, diagnostic(path_, "left " + quoted(temp_) + " behind: " +
		                                                    left_.message()));
}

std::error_code output::open(const char *path, const platform::file_info &input,
                             std::optional<std::uint64_t> trim)
{
	path_ = path;
	int named = platform::descriptor_named(path, true);
	if (named < 0)
		return open_file(path, input, trim);
	fd_ = unique_fd(platform::reuse_descriptor(named, true));
	return fd_ ? std::error_code() : last_error();
}

std::error_code output::open_file(const char *path, const platform::file_info &input,
                                  std::optional<std::uint64_t> trim)
{
	if (!*path)  // as a shell's > "" says
		return std::make_error_code(std::errc::no_such_file_or_directory);
	bool missing = false;
	if (std::error_code ec = platform::open_output(path, target_, missing))
		return ec;
	if (missing) {
		if (std::error_code ec = platform::locate(path, dir_, name_))
			return ec;
		return start(kind::created);
	}
	if (std::error_code ec = platform::describe(target_.get(), target_info_))
		return ec;
	if (!target_info_.regular) {  // a device or FIFO
		fd_ = std::move(target_);
		return {};
	}
	if (std::error_code ec = platform::locate(path, dir_, name_))
		return ec;
	if (std::error_code ec = platform::still_there(dir_, name_, target_info_))
		return ec;
	// Other names of the file keep the old content, so those need a copy.
	if (trim && input.regular && input.same_file(target_info_) && target_info_.links == 1) {
		kind_ = kind::trimmed;
		trim_ = *trim;
		return {};
	}
	return start(kind::replacing);
}

std::error_code output::start(kind k)
{
	kind_ = k;
	fd_ = unique_fd(platform::open_unnamed(dir_));
	unnamed_ = static_cast<bool>(fd_);
	if (unnamed_)
		return {};
	std::error_code ec = open_temp();
	if (ec && k == kind::replacing)
		stuck_ = "cannot make a replacement in ";
	return ec;
}

// Where no file can be made without a name: one the run alone uses, which a
// fatal signal removes.
std::error_code output::open_temp()
{
	signal_block held;
	// Before the file exists: on Windows nothing holds a Ctrl-C back until then.
	platform::catch_fatal_signals();
	int fd = -1;
	for (int tries = 0; fd < 0 && tries < 100; ++tries) {
		temp_ = temp_name();
		fd = platform::create_exclusive(dir_, temp_);
		if (fd < 0 && errno != EEXIST)
			break;
	}
	if (fd < 0)
		return last_error();
	fd_ = unique_fd(fd);
	// Not knowing the file for sure, the run may not remove it by name.
	if (std::error_code ec = platform::describe(fd, temp_info_))
		return left_ = ec;
	remove_ = true;
	platform::remember(dir_, temp_, temp_info_, fd);
	return {};
}

std::error_code output::commit()
{
	switch (kind_) {
	case kind::stream:
		return fd_.close();
	case kind::trimmed:
		if (std::error_code ec = platform::truncate(target_.get(), trim_))
			return ec;
		// Nothing of the cut went through this descriptor, so nothing is lost.
		if (std::error_code ec = target_.close())
			(void)platform::print(stderr, diagnostic(path_, "warning: closing: " + ec.message()));
		return {};
	case kind::created:
		if (std::error_code ec = platform::set_new_mode(fd_.get()))
			return ec;
		break;
	case kind::replacing:
		// Writing clears set-id bits, so the mode comes after the data.
		if (std::error_code ec = platform::copy_attributes(target_.get(), fd_.get()))
			return ec;
		target_.close();  // Windows replaces no file that is open
		break;
	}
	return name_cut();
}

// The cut is complete: it takes its name once it is closed without error.
std::error_code output::name_cut()
{
	signal_block held;
	unique_fd cut;  // keeps an unnamed cut while the descriptor that wrote it closes
	if (unnamed_ && !(cut = unique_fd(platform::reuse_descriptor(fd_.get(), true))))
		return last_error();
	if (std::error_code ec = fd_.close())
		return ec;

	// A temporary is renamed by its name, so it must still be the run's own.
	if (kind_ == kind::created) {
		std::error_code ec;
		if (unnamed_)
			ec = platform::link_unnamed(cut.get(), dir_, name_);
		else if (!(ec = platform::still_there(dir_, temp_, temp_info_)))
			ec = platform::rename_new(dir_, temp_, name_);
		if (ec == std::errc::file_exists)  // someone else's file came meanwhile
			return make_error_code(reason::moved);
		if (ec)
			return ec;
	} else {
		if (unnamed_) {
			std::error_code ec;
			do {
				temp_ = temp_name();
				ec = platform::link_unnamed(cut.get(), dir_, temp_);
			} while (ec == std::errc::file_exists);
			if (ec)
				return ec;
			if (std::error_code e = platform::describe(cut.get(), temp_info_))
				return left_ = e;
			remove_ = true;
		}
		std::error_code ec = platform::still_there(dir_, temp_, temp_info_);
		if (!ec)
			ec = platform::still_there(dir_, name_, target_info_);
		if (!ec)
			ec = platform::replace(dir_, temp_, name_);
		if (ec) {
			if (cannot_replace_there(ec))
				stuck_ = "cannot rename a replacement over it in ";
			discard();  // now, while no signal can come between
			return ec;
		}
	}
	platform::forget();
	remove_ = false;
	return {};
}

std::string output::why(const std::error_code &ec) const
{
	if (!stuck_)
		return ec.message();
	return stuck_ + quoted(folder_of(path_)) + ": " + ec.message() +
	       " (write it in place with: mbtrim IN - SIZE > FILE)";
}

void output::discard()
{
	if (!remove_)
		return;
	remove_ = false;
	signal_block held;
	platform::forget();
	fd_.close();  // Windows removes no file that is open
	std::error_code ec = platform::remove(dir_, temp_, temp_info_);
	// A file moved away or replaced is no longer the run's to remove.
	if (ec && ec != make_error_code(reason::moved) && ec != std::errc::no_such_file_or_directory)
		left_ = ec;
}

}  // namespace mbtrim
