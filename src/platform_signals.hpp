#pragma once

// What differs between Linux and Windows in the files that a signal, or a
// closed console, removes before the process ends.

#include "platform_files.hpp"

#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

namespace mbtrim::platform {

// A file that a signal that would end the process (on Windows, Ctrl-C or a
// closed console) removes first, if it is still the one described. The run
// keeps each in a list while it may be left behind.
struct leftover {
	const folder *dir = nullptr;
	const char *name = nullptr;
	file_info info;
	int fd = -1;  // closed first on Windows, which removes no open file
	leftover *next = nullptr;
#ifdef _WIN32
	std::wstring path;
#endif
};

// Each is called with signals held off.
void catch_fatal_signals();
#ifndef _WIN32
std::vector<int> fatal_signals();  // those that catch_fatal_signals catches
#endif
void remember(leftover &file);
void forget(leftover &file);

// Holds the handler off while a file comes or goes, so that it never sees one
// half made. On Windows it is a lock that the handler takes.
class signal_block {
public:
	signal_block();
	~signal_block();
	signal_block(signal_block &&) = delete;  // and so not copied either

private:
#ifndef _WIN32
	sigset_t before_;  // put back as it was, so that what the caller blocked stays so
#endif
};

}  // namespace mbtrim::platform
