#pragma once

#include "errors.hpp"
#include "platform_files.hpp"
#include "temp_file.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <system_error>

namespace mbtrim {

// itself would make it.
struct cut_of {
	platform::file_info input;
	bool from_start = false;  // the input is read from its first byte
	std::uint64_t size = 0;   // the most the cut holds
	bool fills = false;       // a shorter input is padded or mirrored up to size
	bool waits = true;        // for a FIFO's reader, as > does; else it is a stream at once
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

	std::error_code open(const char *path, const cut_of &cut);

	// Whether a cut into path would go to standard output, which must then
	// carry no text of the run's.
	static bool reaches_standard_output(const char *path);

	int fd() const { return kind_ == kind::stream ? fd_.get() : temp_.fd(); }
	bool trimmed() const { return kind_ == kind::trimmed; }
	// Whether what has been written can be read back through fd().
	bool readable() const { return kind_ == kind::created || kind_ == kind::replacing; }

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
	std::error_code commit();

	// The two halves of commit, for a set: finish makes the cut whole, and
	// name gives it its name, holding a replaced file until let_old_go or
	// take_back.
	std::error_code finish();
	std::error_code name(bool keep_old);
	void let_old_go() { temp_.let_old_go(); }
	void take_back();

	// Removes what a failed run made.
	void discard() { temp_.discard(); }

	// What to tell the user of a failure of open or commit.
	std::string why(const std::error_code &ec) const;

	// What is left to tell once the run is over, after discard: a warning,
	// or a temporary that could not be removed; empty if nothing.
	std::string aside() const;

private:
	enum class kind { stream, created, trimmed, replacing };

	std::error_code open_file(const char *path, const cut_of &cut);
	bool trims(const cut_of &cut) const;
	std::error_code start(kind k);
	std::error_code failed(const char *step, std::error_code ec);

	std::string path_;  // as the user gave it, for messages
	kind kind_ = kind::stream;
	unique_fd fd_;      // a descriptor or device, written as it stands
	unique_fd target_;  // the file to replace, or to trim
	platform::file_info target_info_;
	std::uint64_t trim_ = 0;
	platform::location at_;  // where the path leads
	temp_file temp_;         // after at_, whose folder it uses
	const char *step_ = nullptr;            // the step of commit that failed
	const char *folder_refused_ = nullptr;  // the step of a replacement its folder refused
	bool no_folder_ = false;                // a new output's folder is missing
	platform::file_info folder_;            // a new output's
	std::string warning_;
	std::error_code not_taken_back_;
};

// Makes every cut of a set final, or none: when one fails, those named before
// it are taken back. failed is then the one at fault.
std::error_code commit_set(std::deque<output> &set, std::size_t &failed);

}  // namespace mbtrim

