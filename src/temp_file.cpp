// A file of the run's own beside an output, and how it takes its name, gives
// it back, or goes.

#include "temp_file.hpp"

#include <algorithm>

namespace mbtrim {

using platform::signal_block;

namespace {

bool no_hard_links(const std::error_code &ec)
{
	return ec == std::errc::operation_not_permitted || ec == std::errc::operation_not_supported;
}

std::error_code moved_if_taken(const std::error_code &ec)
{
	return ec == std::errc::file_exists ? make_error_code(reason::moved) : ec;
}

}  // namespace

bool temp_file::in(std::initializer_list<state> states) const
{
	return std::find(states.begin(), states.end(), state_) != states.end();
}

void temp_file::expect(std::initializer_list<state> states, const char *step) const
{
	if (!in(states))
		internal_error(std::string("temp_file::") + step + " out of turn");
}

std::error_code temp_file::create(const platform::folder &dir)
{
	expect({state::empty}, "create");
	state_ = state::writing;  // whatever follows, discard has what to clean up
	dir_ = &dir;
	fd_ = unique_fd(platform::open_unnamed(dir));
	if (fd_) {
		unnamed_ = unique_fd(platform::reuse_descriptor(fd_.get(), true));
		if (!unnamed_)
			return last_error();
		return platform::describe(fd_.get(), leftover_.info);
	}
	signal_block held;
	// Before the file exists: on Windows nothing holds a Ctrl-C back until then.
	platform::catch_fatal_signals();
	if (std::error_code ec = take_fresh_name())
		return ec;
	// Not knowing the file for sure, the run may not remove it by name.
	if (std::error_code ec = platform::describe(fd_.get(), leftover_.info)) {
		unremoved_name_ = name_;
		return unremoved_ = ec;
	}
	own();
	return {};
}

namespace {

// The one way to a name of the run's own: a few tries of attempt, as another
// run's may be taken. name is the one taken, or empty.
template <class Attempt>
std::error_code take_fresh(std::string &name, Attempt attempt)
{
	std::error_code ec;
	for (int tries = 0; tries < 100; ++tries) {
		name = ".mbtrim-" + platform::random_suffix();
		if ((ec = attempt(name)) != std::errc::file_exists)
			break;
	}
	if (ec)
		name.clear();
	return ec;
}

}  // namespace

std::error_code temp_file::take_fresh_name()
{
	return take_fresh(name_, [this](const std::string &name) {
		if (unnamed_)
			return platform::link_unnamed(unnamed_.get(), *dir_, name);
		fd_ = unique_fd(platform::create_exclusive(*dir_, name));
		return fd_ ? std::error_code() : last_error();
	});
}

void temp_file::own()
{
	leftover_.dir = dir_;
	leftover_.name = name_.c_str();
	leftover_.fd = fd_.get();
	platform::remember(leftover_);
	owned_ = true;
}

void temp_file::disown()
{
	if (owned_)
		platform::forget(leftover_);
	owned_ = false;
}

// Removes name, if it is still the file described.
void temp_file::remove(const std::string &name, const platform::file_info &file)
{
	std::error_code ec = platform::remove(*dir_, name, file);
	// A file that took the name is no longer the run's to remove, but the
	// user is told of it, as it looks like one of the run's own.
	if (ec && ec != std::errc::no_such_file_or_directory) {
		unremoved_ = ec;
		unremoved_name_ = name;
	}
}

void temp_file::remove_own()
{
	fd_.close();  // Windows removes no file that is open
	unnamed_.close();
	if (!owned_)
		return;
	disown();
	remove(name_, leftover_.info);
}

std::error_code temp_file::close()
{
	expect({state::writing}, "close");
	state_ = state::closed;
	if (!owned_)
		return fd_.close();
	signal_block held;
	leftover_.fd = -1;
	return fd_.close();
}

std::error_code temp_file::name_new(const std::string &name)
{
	expect({state::closed}, "name_new");
	signal_block held;
	std::error_code ec;
	if (unnamed_) {
		ec = platform::link_unnamed(unnamed_.get(), *dir_, name);
		if (!ec)
			unnamed_.close();
	} else {
		ec = move_to_free_name(name_, leftover_.info, name);
	}
	if (!ec) {
		disown();
		final_ = name;
		state_ = state::named;
	}
	return moved_if_taken(ec);
}

// Renames from, the file described, to a name that must still be free. It
// is renamed by its name, so it is checked to be that file just before.
std::error_code temp_file::move_to_free_name(const std::string &from,
                                             const platform::file_info &file,
                                             const std::string &to)
{
	std::error_code ec = platform::still_there(*dir_, from, file);
	if (!ec)
		ec = platform::rename_new(*dir_, from, to);
	if (ec != std::errc::invalid_argument)
		return ec;
	// A file system that cannot refuse to replace may still refuse to link
	// over a name.
	ec = platform::still_there(*dir_, from, file);
	if (!ec)
		ec = platform::link_named(*dir_, from, to);
	if (!ec)
		remove(from, file);
	else if (no_hard_links(ec))
		ec = rename_new_over_reservation(from, file, to);
	return ec;
}

// Where neither a no-replace rename nor a link can be had, the name is first
// taken by an empty file of the run's own, which only a new file can take,
// and from is then renamed over that one. No call closes the window between
// the last look at that file and the rename, so nothing else stands in it: a
// file renamed onto the name just then is lost.
std::error_code temp_file::rename_new_over_reservation(const std::string &from,
                                                       const platform::file_info &file,
                                                       const std::string &to)
{
	unique_fd reserved(platform::create_exclusive(*dir_, to));
	if (!reserved)
		return last_error();
	platform::file_info mine;
	std::error_code ec = platform::describe(reserved.get(), mine);
	reserved.close();  // Windows renames nothing over an open file
	if (!ec)
		ec = platform::still_there(*dir_, from, file);
	if (!ec)
		ec = platform::still_there(*dir_, to, mine);
	if (!ec)
		ec = platform::replace(*dir_, from, to);
	if (ec)
		(void)platform::remove(*dir_, to, mine);
	return ec;
}

std::error_code temp_file::name_over(const std::string &name, const platform::file_info &old,
                                     bool keep_old)
{
	expect({state::closed}, "name_over");
	signal_block held;
	std::error_code ec;
	if (unnamed_) {
		// Linked just now, and so known to be the run's own.
		if ((ec = take_fresh_name()))
			return ec;
		own();
		unnamed_.close();
	} else {
		// Renamed by its name, so it must still be the run's own.
		ec = platform::still_there(*dir_, name_, leftover_.info);
	}
	if (!ec)
		ec = swap_in(name, old);
	if (ec == std::errc::invalid_argument) {
		// No exchange here: look, then rename, as close together as can be,
		// or, to keep the old file, move it aside first and take the name it
		// leaves as a new one, which a file that takes it meanwhile keeps.
		if (!keep_old) {
			ec = platform::still_there(*dir_, name_, leftover_.info);
			if (!ec)
				ec = platform::still_there(*dir_, name, old);
			if (!ec)
				ec = platform::replace(*dir_, name_, name);
		} else if (!(ec = hold_old(name, old))) {
			ec = moved_if_taken(move_to_free_name(name_, leftover_.info, name));
			if (ec)
				stranded_ = move_to_free_name(old_name_, old_, name);
		}
	}
	if (ec) {
		if (!stranded_)
			old_name_.clear();
		remove_own();  // now, while the handler is held off
		state_ = state::gone;
	} else {
		final_ = name;
		state_ = state::named;
	}
	disown();
	if (!ec && !keep_old)
		release_old();
	return ec;
}

// The exchange leaves the old file under the temporary name, where it is
// checked: someone else's file that took the name meanwhile is put back.
std::error_code temp_file::swap_in(const std::string &name, const platform::file_info &old)
{
	if (std::error_code ec = platform::exchange(*dir_, name_, name))
		return ec;
	if (std::error_code moved = platform::still_there(*dir_, name_, old)) {
		std::error_code back = platform::exchange(*dir_, name_, name);
		return back ? back : moved;
	}
	swapped_ = true;
	old_name_ = name_;
	old_ = old;
	return {};
}

// Moves the old file from name to a fresh name of the run's own, where it
// waits to be let go or put back.
std::error_code temp_file::hold_old(const std::string &name, const platform::file_info &old)
{
	std::string aside;
	std::error_code ec = take_fresh(aside, [&](const std::string &fresh) {
		return move_to_free_name(name, old, fresh);
	});
	if (ec)
		return ec;
	// A rename moves whatever has the name: another file that took it after
	// the look has been moved in the old one's stead.
	if (platform::still_there(*dir_, aside, old) == make_error_code(reason::moved))
		return give_back(aside, name);
	old_name_ = aside;
	old_ = old;
	return {};
}

// Gives another file, moved from name to from by the run, its name back, and
// fails with reason::moved; where it cannot, the user is told where it is.
std::error_code temp_file::give_back(const std::string &from, const std::string &name)
{
	platform::file_info theirs;
	unique_fd there(platform::open_in_folder(*dir_, from));
	std::error_code ec = there ? platform::describe(there.get(), theirs) : last_error();
	there.close();  // Windows renames nothing that is open
	if (!ec)
		ec = move_to_free_name(from, theirs, name);
	if (ec)
		displaced_ = from;
	return make_error_code(reason::moved);
}

void temp_file::release_old()
{
	if (!in({state::named}) || old_name_.empty())
		return;
	signal_block held;
	remove(old_name_, old_);
	old_name_.clear();
}

std::error_code temp_file::roll_back()
{
	expect({state::named}, "roll_back");
	signal_block held;
	std::error_code ec = swapped_ ? swap_back() : platform::still_there(*dir_, final_, leftover_.info);
	if (!ec && !swapped_) {
		remove(final_, leftover_.info);
		if (!old_name_.empty())
			ec = move_to_free_name(old_name_, old_, final_);
	}
	if (!ec) {
		final_.clear();
		old_name_.clear();
		state_ = state::gone;
	}
	return ec;
}

// Exchanges the names back, then checks, as the swap in did: a file that
// took the name meanwhile gets it back, and the old one stays where it is.
std::error_code temp_file::swap_back()
{
	if (std::error_code ec = platform::exchange(*dir_, old_name_, final_))
		return ec;
	if (std::error_code moved = platform::still_there(*dir_, old_name_, leftover_.info)) {
		std::error_code again = platform::exchange(*dir_, old_name_, final_);
		return again ? again : moved;
	}
	remove(old_name_, leftover_.info);
	return {};
}

void temp_file::discard()
{
	if (!in({state::writing, state::closed}))
		return;
	state_ = state::gone;
	if (!owned_) {  // nothing for a signal to see come or go
		remove_own();
		return;
	}
	signal_block held;
	remove_own();
}

}  // namespace mbtrim
