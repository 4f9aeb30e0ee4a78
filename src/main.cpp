#include "strip.hpp"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

// Windows hands over the arguments in UTF-16, whatever the code page; the
// command works in UTF-8 throughout.
int wmain(int argc, wchar_t **wargv)
{
	std::vector<std::string> args;
	for (int i = 0; i < argc; ++i) {
		int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
		std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
		WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, s.data(), n, nullptr, nullptr);
		args.push_back(std::move(s));
	}
	std::vector<char *> argv;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	return mbtrim::run(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
	return mbtrim::run(argc, argv);
}
#endif
