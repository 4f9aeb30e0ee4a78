// Windows: the entries of a folder, for the walk of a collection. A folder
// is its path; a junction or a link to a folder is a reparse point, which
// the walk does not enter.

#include "platform_files.hpp"
#include "platform_windows.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace mbtrim::platform {

namespace {

entry_kind kind_of(DWORD attributes)
{
	// A reparse point that is not a folder counts as a plain file; only folders are told apart as
	// links.
	if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
		return entry_kind::file;
	return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? entry_kind::link_to_folder
	                                                 : entry_kind::subfolder;
}

std::error_code from_windows(DWORD error)
{
	switch (error) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
		return std::make_error_code(std::errc::no_such_file_or_directory);
	case ERROR_ACCESS_DENIED:
		return std::make_error_code(std::errc::permission_denied);
	case ERROR_DIRECTORY:
		return std::make_error_code(std::errc::not_a_directory);
	}
	// Any code not listed above becomes a plain input/output error, so its number is lost to the
	// caller.
	return std::make_error_code(std::errc::io_error);
}

}  // namespace

std::error_code list_folder(const folder &dir, std::vector<folder_entry> &entries)
{
	WIN32_FIND_DATAW found;
	// dir must end in its separator, or the star would match its siblings: "roms\" becomes
	// "roms\*".
	HANDLE h = FindFirstFileExW(widen(dir + "*").c_str(), FindExInfoBasic, &found,
	                            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
	if (h == INVALID_HANDLE_VALUE)
		return from_windows(GetLastError());
	std::unique_ptr<void, decltype(&FindClose)> search(h, FindClose);
	std::vector<std::pair<std::wstring, entry_kind>> named;
	do {
		std::wstring_view name = found.cFileName;
		// Both lead back to the folder or its parent, and a walk that entered them would not end.
		if (name != L"." && name != L"..")
			named.emplace_back(found.cFileName, kind_of(found.dwFileAttributes));
	} while (FindNextFileW(h, &found));
	// FindNextFileW returns false at the end and on a failure alike; only this code means the list
	// is complete. Entries is untouched until then, so a failed listing leaves it as it was.
	if (GetLastError() != ERROR_NO_MORE_FILES)
		return from_windows(GetLastError());
	std::sort(named.begin(), named.end(),
	          [](const auto &a, const auto &b) { return before(a.first, b.first); });
	entries.clear();
	for (const auto &[name, kind] : named)
		entries.push_back({narrow(name), kind});
	return {};
}

std::error_code open_subfolder(const folder &dir, const std::string &name, folder &sub)
{
	DWORD a = GetFileAttributesW(widen(dir + name).c_str());
	if (a == INVALID_FILE_ATTRIBUTES)
		return from_windows(GetLastError());
	// Checked again here, since the entry may have changed since it was listed; a link to a folder
	// is refused like a file.
	if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
		return std::make_error_code(std::errc::not_a_directory);
	// The trailing separator lets sub serve as dir in the next call.
	sub = dir + name + "\\";
	return {};
}

int open_file_in(const folder &dir, const std::string &name)
{
	return _wopen(widen(dir + name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

}  // namespace mbtrim::platform
