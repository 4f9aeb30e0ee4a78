// The output: which file the cut goes to, and how it becomes final.

#include "output.hpp"

namespace mbtrim {

using platform::signal_block;

std::error_code output::open(const char *path, const platform::file_info &input,
                             std::optional<std::uint64_t> trim)
{
	path_ = path;
	int named = platform::descriptor_named(path, 1);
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
	fd_ = unique_fd(platform::make_temp(dir_, temp_));
	if (!fd_)
		return last_error();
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
		if (std::error_code ec = platform::replace(dir_, temp_, name_))
			return ec;
		break;
	}
	}
	signal_block held;
	platform::forget();
	remove_ = false;
	return {};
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
		platform::print(stderr, "mbtrim: " + path_ + ": left " + name + " behind: " +
		                            ec.message() + "\n");
}

}  // namespace mbtrim
