#pragma once
// The reporter: every diagnostic on standard error, and the texts that go
// on standard output, which never mix with the cut or with --info's data.
// It words results with the writers and prints them.

#include "copy.hpp"
#include "identify.hpp"
#include "output.hpp"
#include "platform_files.hpp"
#include "refusal.hpp"
#include "request.hpp"
#include "source.hpp"
#include "sums.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace mbtrim {

class reporter {
public:
	// data_on_stdout: standard output carries the run's data (a cut to "-",
	// --info's reports), and so no text of the run's own.
	explicit reporter(bool data_on_stdout);

	// A text on standard output; one that cannot be written is a failure.
	int text(std::string_view t, int status) const;
	// A note on standard error, and a line of its own there.
	void note(std::string_view file, std::string_view why) const;
	void summary(std::string_view line) const;
	int failure(std::string_view file, const std::string &why) const;
	int failure(std::string_view file, const source_error &e) const;
	int usage(const usage_request &r) const;
	// A usage error that only the file, once open, shows.
	int usage_of(std::string_view file, const std::string &why) const;
	// An input taken in, or the step it stopped at.
	int taken_in(const char *file, const taken &t) const;
	// The plan's refusal, told of file; input is the run's input.
	int refused(std::string_view file, const refusal &r, std::string_view input) const;
	// A copy that failed, told of the file at fault: the one it read or the
	// one it wrote.
	int copy_failure(const copy_result &c, const char *read, const char *written) const;
	// An output that could not be opened, or take its name.
	int open_failure(std::string_view file, const output_failure &f) const;
	int commit_failure(std::string_view file, const output_failure &f) const;
	// The sums of each output written, on standard output unless an output
	// is standard output.
	int sums(const std::vector<const char *> &outputs, const std::vector<hash> &hashes,
	         bool encoded) const;
	// What a run that is over leaves to tell of each output.
	void leftovers_of(const std::vector<const char *> &outputs,
	                  const std::vector<leftovers> &left) const;
	// An entry of a collection passed over, or nested too deep to be read.
	void passed_over(std::string_view shown, platform::entry_kind kind) const;
	int too_deep(std::string_view shown) const;
	// A batch's progress, on standard error where it is a terminal: a line
	// rewritten in place as the batch goes on, which diagnostics clear
	// before they are printed; empty to clear it for good.
	bool shows_progress() const { return terminal_; }
	void progress(std::string_view line) const;
	// The DATs loaded: false, told, where one could not be; a note for each
	// that left entries out.
	bool dats(const loaded_dats &l) const;
	// What the size dat found, of input: why no cut, or the note of the
	// cut's other names.
	int found(const char *input, const dat_cut_found &f) const;

private:
	void diagnose(std::string_view file, std::string_view why) const;
	void to_stderr(std::string_view text) const;

	bool data_on_stdout_;
	bool terminal_;                     // standard error
	mutable std::size_t progress_ = 0;  // how wide the progress line on it is
};

}  // namespace mbtrim
