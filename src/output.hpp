#pragma once

#include "errors.hpp"
#include "platform.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace mbtrim {

// Where the cut goes, chosen by what the output path reaches:
// - an open descriptor ("-", /dev/stdout, /dev/fd/N) is written as it stands;
// - a device or FIFO is written in place;
// - the input itself, with no other names, is cut by truncation;
// - a new file, or one to replace, is written beside it, unnamed where the
//   file system allows, and gets its name only once the cut is complete and
//   closed, so that a failed or killed run leaves no part of a cut under it.
class output {
public:
	output() = default;
	output(const output &) = delete;
	output &operator=(const output &) = delete;
	~output();

	// trim is the length to cut the input to in place, when that would do.
	std::error_code open(const char *path, const platform::file_info &input,
	                     std::optional<std::uint64_t> trim);

	int fd() const { return fd_.get(); }
	bool trimmed() const { return kind_ == kind::trimmed; }
	// Whether what has been written can be read back through fd().
	bool readable() const { return kind_ == kind::created || kind_ == kind::replacing; }

	// Makes the cut final.
	std::error_code commit();

	// What to tell the user of a failure of open or commit.
	std::string why(const std::error_code &ec) const;

private:
	enum class kind { stream, created, trimmed, replacing };

	std::error_code open_file(const char *path, const platform::file_info &input,
	                          std::optional<std::uint64_t> trim);
	std::error_code start(kind k);
	std::error_code open_temp();
	std::error_code name_cut();
	void discard();

	std::string path_;  // as the user gave it, for messages
	kind kind_ = kind::stream;
	unique_fd fd_;      // where the bytes go
	unique_fd target_;  // the file to replace, or to trim
	platform::file_info target_info_;
	std::uint64_t trim_ = 0;
	platform::folder dir_;  // with name_, where the output is
	std::string name_;
	std::string temp_;  // the cut's name in dir_ before it takes name_, if it has one
	platform::file_info temp_info_;
	bool unnamed_ = false;  // whether the cut has no name until it takes its own
	bool remove_ = false;   // whether a failure removes temp_
	std::error_code left_;  // why temp_ could not be removed, told last
	const char *stuck_ = nullptr;  // the step of a replacement that its folder refused
};

}  // namespace mbtrim
