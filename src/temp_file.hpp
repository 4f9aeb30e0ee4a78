#pragma once

#include "errors.hpp"
#include "platform_files.hpp"
#include "platform_signals.hpp"

#include <initializer_list>
#include <string>
#include <system_error>

namespace mbtrim {

// A file of the run's own in an output's folder, which takes a name only once
// it is whole. Until then a failure or a fatal signal removes it, checked by
// inode, so that no one else's file goes with it. Each step holds signals off
// once, from start to end.
//
// Its states, and the steps between them:
//   empty    create          -> writing  a file with no name, or .mbtrim-XXXXXX
//   writing  close           -> closed
//   closed   name_new,       -> named    under its final name; name_over may
//            name_over                   hold the old file under a name of
//                                        its own; where name_over fails it
//                                        removes the file -> gone, where
//                                        name_new fails it stays closed
//   named    release_old     -> named    the held old file goes
//   named    roll_back       -> gone     the old file, if held, back in place
//   writing,
//   closed   discard         -> gone
// A step asked for in any other state is the program's mistake: the run
// stops there, as internal_error does, having changed nothing; discard and
// release_old elsewhere do nothing.
class temp_file {
public:
	temp_file() = default;
	temp_file(const temp_file &) = delete;
	temp_file &operator=(const temp_file &) = delete;
	~temp_file() { discard(); }

	// Makes the file in dir, with no name where the file system allows, or
	// else under a fresh name of its own, .mbtrim-XXXXXX.
	std::error_code create(const platform::folder &dir);
	int fd() const { return fd_.get(); }

	// A failed close may be the first news of a failed write.
	std::error_code close();

	// Gives the closed file a name that must still be free; a file found
	// there is kept, and the step fails with reason::moved.
	std::error_code name_new(const std::string &name);

	// Puts the closed file in place of the file old under name; if another
	// file has taken that name, it is kept, and the step fails with
	// reason::moved. The old file is removed, or with keep_old held under a
	// name of the run's own until release_old or roll_back.
	std::error_code name_over(const std::string &name, const platform::file_info &old,
	                          bool keep_old);

	// Removes the old file that name_over held.
	void release_old();

	// Undoes a naming: the file goes, checked by inode, and an old file that
	// name_over held takes its name back.
	std::error_code roll_back();

	// Removes the file if it has no final name and is still the run's own.
	void discard();

	// Why a name of the run's could not be removed, and that name.
	const std::error_code &unremoved() const { return unremoved_; }
	const std::string &unremoved_name() const { return unremoved_name_; }
	// Where name_over holds the old file, if it does.
	const std::string &held_name() const { return old_name_; }
	// Why name_over could neither name the file nor put the old one back,
	// which is then under held_name.
	const std::error_code &stranded() const { return stranded_; }
	// Where another file that took the name is, if name_over moved it aside
	// and could not give it the name back.
	const std::string &displaced() const { return displaced_; }

private:
	std::error_code take_fresh_name();
	std::error_code move_to_free_name(const std::string &from, const platform::file_info &file,
	                                  const std::string &to);
	std::error_code rename_new_over_reservation(const std::string &from,
	                                            const platform::file_info &file,
	                                            const std::string &to);
	std::error_code swap_in(const std::string &name, const platform::file_info &old);
	std::error_code swap_back();
	std::error_code hold_old(const std::string &name, const platform::file_info &old);
	std::error_code give_back(const std::string &from, const std::string &name);
	void own();
	void disown();
	void remove(const std::string &name, const platform::file_info &file);
	void remove_own();

	enum class state { empty, writing, closed, named, gone };
	bool in(std::initializer_list<state> states) const;
	// Stops the run, before step touches anything, where the file is in
	// none of states.
	void expect(std::initializer_list<state> states, const char *step) const;

	state state_ = state::empty;
	const platform::folder *dir_ = nullptr;
	unique_fd fd_;
	unique_fd unnamed_;  // an unnamed file, kept while fd_ closes, until it has a name
	std::string name_;   // the temporary name, when it has one
	platform::leftover leftover_;  // the file under name_, while a signal is to remove it
	bool owned_ = false;       // whether leftover_ is remembered
	std::string final_;        // the name it took
	std::string old_name_;     // where name_over holds the old file, if it does
	platform::file_info old_;
	bool swapped_ = false;     // the old file is held by an exchange of names
	std::error_code unremoved_;
	std::string unremoved_name_;
	std::error_code stranded_;
	std::string displaced_;
};


}  // namespace mbtrim
