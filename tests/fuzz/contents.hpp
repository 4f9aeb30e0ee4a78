#pragma once

// What a fuzz target's scratch file holds, all of it.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

inline std::vector<std::uint8_t> contents(int fd)
{
	std::vector<std::uint8_t> v(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
	if (pread(fd, v.data(), v.size(), 0) != static_cast<ssize_t>(v.size()))
		std::abort();
	return v;
}
