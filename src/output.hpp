#pragma once

#include "errors.hpp"
#include "platform_files.hpp"
#include "temp_file.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mbtrim {

// What a cut takes of its input: enough to tell whether truncating the input
// itself would make it.
struct cut_of {
	platform::file_info input;
	bool from_start = false;  // the input is read from its first byte
	std::uint64_t size = 0;   // the most the cut holds
	bool fills = false;       // a shorter input is padded or mirrored up to size
	bool waits = true;        // for a FIFO's reader, as > does; else it is a stream at once
};

// What went wrong with an output, for the caller to tell: the step that
// failed and its error, and whether the fault lies with its folder.
struct output_failure {
	enum class cause { file, no_folder, replacement_refused, rename_refused };
	std::error_code error;
	const char *step = nullptr;  // the file's step that failed, where one is named
	cause of = cause::file;

	explicit operator bool() const { return static_cast<bool>(error); }
};

// What is left to tell once a run is over.
struct leftovers {
	std::error_code closing;       // a trimmed input, cut, whose close then failed
	std::error_code not_put_back;  // the old file could not be put back as it was
	std::string held_name;         // where it is then, if under a name of the run's
	std::error_code unremoved;     // why a name of the run's was left
	std::string unremoved_name;
	std::string displaced_name;    // where another file that took the name now is
};

// Where the cut goes, chosen by what the output path reaches:
// - an open descriptor ("-", or any path that reaches one) is written as it
//   stands;
// - a device or FIFO is written in place;
// - the input itself, with no other names, is cut by truncation;
// - a new file, or one to replace, is a temp_file that gets its name only
//   once the cut is complete and closed.
// Nothing here prints: what went wrong is the caller's to tell.
class output {
public:
	output() = default;
	output(const output &) = delete;
	output &operator=(const output &) = delete;

	output_failure open(const char *path, const cut_of &cut);
	// Opens a new output under name in dir, a folder already held, never a
	// path made of the two: the name must still be free when the cut takes it.
	output_failure open_new_in(platform::folder dir, const std::string &name);

	// Whether a cut into path would go to standard output, which must then
	// carry no text of the run's.
	static bool reaches_standard_output(const char *path);

	int fd() const { return kind_ == kind::stream ? fd_.get() : temp_.fd(); }
	bool trimmed() const { return kind_ == kind::trimmed; }
	// Whether what has been written can be read back through fd(): only a
	// file of the run's own is open for reading too.
	bool readable() const { return takes_a_name(); }

	// Whether the cut goes to a file of its own that takes its name at the
	// end, and so can be taken back: not to a stream, a device or a trim.
	bool takes_a_name() const { return kind_ == kind::created || kind_ == kind::replacing; }
	// The folder the name is taken in, once open.
	const platform::folder &folder() const { return at_.dir; }

	// Whether two outputs would write the same file, or this one the file
	// described.
	bool same_file(const output &o) const;
	bool writes(const platform::file_info &file) const;

	// Makes the cut final.
	output_failure commit();

	// The two halves of commit, for a set: finish makes the cut whole, and
	// name gives it its name, holding a replaced file until release_old or
	// roll_back.
	output_failure finish();
	output_failure name(bool keep_old);
	void release_old() { temp_.release_old(); }
	void roll_back();

	// Removes what a failed run made.
	void discard() { temp_.discard(); }

	// What is left to tell once the run is over, after discard.
	leftovers left() const;

private:
	enum class kind { stream, created, trimmed, replacing };

	output_failure open_file(const char *path, const cut_of &cut);
	bool trims(const cut_of &cut) const;
	output_failure start(kind k);

	kind kind_ = kind::stream;
	unique_fd fd_;      // a descriptor or device, written as it stands
	unique_fd target_;  // the file to replace, or to trim
	platform::file_info target_info_;
	std::uint64_t trim_ = 0;
	platform::location at_;  // where the path leads
	temp_file temp_;         // after at_, whose folder it uses
	platform::file_info folder_;  // a new output's
	std::error_code closing_;
	std::error_code not_rolled_back_;
};

// Why a name from elsewhere (a DAT's rom name) cannot be a file's name in a
// folder, as on Windows where windows; none where it can.
enum class name_fault { none, empty, folder, path, control, windows_character, windows_end,
                        windows_device };
name_fault unfit_name(std::string_view name, bool windows);
// A name from elsewhere made fit for a file on Linux and Windows alike: a :
// and the spaces about it become " - "; <>"|?*\/ and control characters
// become _; trailing dots and spaces go; a device name gets a _ after its
// base (CON_.sfc). What is still unfit (empty, ..) stays so.
std::string fit_name(std::string_view name);

// The outputs of a run, one or a set of chips: made final all together or
// not at all, and what a run that fails made of them removed.
class output_set {
public:
	// A set of chips is made final as a set, one chip too.
	explicit output_set(bool chips = false) : chips_(chips) {}
	output &add() { return set_.emplace_back(); }
	output &operator[](std::size_t i) { return set_[i]; }
	const output &operator[](std::size_t i) const { return set_[i]; }
	std::size_t size() const { return set_.size(); }

	// Makes every output final, or none: when one of a set fails, those
	// named before it are taken back. failed is then the one at fault.
	output_failure commit(std::size_t &failed);
	// Removes what a run that failed made (nothing of one committed), and
	// returns what is left to tell of each output.
	std::vector<leftovers> discard();

private:
	std::deque<output> set_;
	bool chips_;
};

}  // namespace mbtrim

