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

}  // namespace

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
	bool created = false;
	std::optional<signal_block> hold;
	if (std::error_code ec = platform::open_output(path, target_, created, hold))
		return ec;
	if (std::error_code ec = platform::describe(target_.get(), target_info_))
		return ec;
	if (!target_info_.regular) {  // a device or FIFO
		fd_ = std::move(target_);
		return {};
	}
	if (std::error_code ec = platform::locate(path, target_info_, dir_, name_))
		return ec;
	if (created) {
		kind_ = kind::created;
		fd_ = std::move(target_);
		platform::catch_fatal_signals();
		platform::remember(dir_, name_, fd_.get());
		remove_ = true;
		return {};
	}
	hold.reset();

	// Other names of the file keep the old content, so those need a copy.
	if (trim && input.regular && input.same_file(target_info_) && target_info_.links == 1) {
		kind_ = kind::trimmed;
		trim_ = *trim;
		return {};
	}
	return start_replacing();
}

std::error_code output::start_replacing()
{
	signal_block held;
	int fd = -1;
	for (int tries = 0; fd < 0 && tries < 100; ++tries) {
		temp_ = ".mbtrim-" + platform::random_suffix();
		fd = platform::create_exclusive(dir_, temp_);
		if (fd < 0 && errno != EEXIST)
			break;
	}
	if (fd < 0) {
		stuck_ = "cannot make a replacement in ";
		return last_error();
	}
	fd_ = unique_fd(fd);
	kind_ = kind::replacing;
	platform::catch_fatal_signals();
	platform::remember(dir_, temp_, fd_.get());
	remove_ = true;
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
		return target_.close();
	case kind::created:
		if (std::error_code ec = fd_.close())
			return ec;
		break;
	case kind::replacing: {
		// Writing clears set-id bits, so the mode comes after the data.
		platform::copy_attributes(target_.get(), fd_.get());
		if (std::error_code ec = fd_.close())
			return ec;
		target_.close();  // Windows replaces no file that is open
		signal_block held;
		if (std::error_code ec = platform::still_there(dir_, name_, target_info_))
			return ec;
		if (std::error_code ec = platform::replace(dir_, temp_, name_)) {
			if (cannot_replace_there(ec))
				stuck_ = "cannot rename a replacement over it in ";
			return ec;
		}
		break;
	}
	}
	signal_block held;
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
	signal_block held;
	platform::forget();
	fd_.close();  // Windows removes no file that is open
	const std::string &name = kind_ == kind::created ? name_ : temp_;
	std::error_code ec;
	if (kind_ == kind::created)
		ec = platform::still_there(dir_, name_, target_info_);
	if (!ec)
		ec = platform::remove(dir_, name);
	if (ec)
		(void)platform::print(stderr, diagnostic(path_, "left " + quoted(name) + " behind: " +
		                                                     ec.message()));
}

}  // namespace mbtrim
