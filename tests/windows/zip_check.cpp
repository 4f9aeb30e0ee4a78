// The zip reader on Windows, linked with MinGW's zlib: an archive made here
// of a stored member and a deflated one with a Japanese name is listed and
// read back to its bytes, and a changed CRC32 is refused. Run under Wine;
// exits 1 on the first mismatch.

#include "zip.hpp"

#include <fcntl.h>
#include <io.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::string;

void put_le(bytes &to, std::uint64_t v, int n)
{
	for (int i = 0; i < n; ++i)
		to += static_cast<char>(v >> (8 * i) & 0xff);
}

bytes deflated(const bytes &plain)
{
	z_stream z{};
	if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return {};
	bytes out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
	z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
	z.avail_in = static_cast<uInt>(plain.size());
	z.next_out = reinterpret_cast<Bytef *>(out.data());
	z.avail_out = static_cast<uInt>(out.size());
	int r = deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return r == Z_STREAM_END ? out : bytes{};
}

struct member {
	bytes name, plain, data;
	std::uint16_t method;
	std::uint32_t crc;
};

// The archive of the members, each with its local header, then the directory.
bytes archive_of(const std::vector<member> &members)
{
	bytes file, directory;
	for (const member &m : members) {
		bytes fields;
		put_le(fields, 0x0800, 2);  // UTF-8 names
		put_le(fields, m.method, 2);
		put_le(fields, 0, 4);
		put_le(fields, m.crc, 4);
		put_le(fields, m.data.size(), 4);
		put_le(fields, m.plain.size(), 4);
		put_le(fields, m.name.size(), 2);
		put_le(fields, 0, 2);
		bytes entry = "PK\1\2";
		put_le(entry, 20, 2);
		put_le(entry, 20, 2);
		entry += fields;
		put_le(entry, 0, 6);  // no comment, disk 0, no internal attributes
		put_le(entry, 0, 4);  // nor external ones
		put_le(entry, file.size(), 4);
		directory += entry + m.name;
		bytes local = "PK\3\4";
		put_le(local, 20, 2);
		file += local + fields + m.name + m.data;
	}
	bytes end = "PK\5\6";
	put_le(end, 0, 4);
	put_le(end, members.size(), 2);
	put_le(end, members.size(), 2);
	put_le(end, directory.size(), 4);
	put_le(end, file.size(), 4);
	put_le(end, 0, 2);
	return file + directory + end;
}

// What the reader reads of the archive: each member's name and bytes, or
// the fault it meets.
std::vector<bytes> read_back(const bytes &archive)
{
	const char *path = "zip_check.zip", *out_path = "zip_check.out";
	std::FILE *f = std::fopen(path, "wb");
	if (!f || std::fwrite(archive.data(), 1, archive.size(), f) != archive.size() || std::fclose(f) != 0)
		return {"cannot write the archive"};
	int in = _open(path, _O_RDONLY | _O_BINARY);
	std::vector<mbtrim::zip_member> members;
	mbtrim::zip_error e = mbtrim::read_zip_directory(in, archive.size(), members);
	std::vector<bytes> got;
	if (e)
		got.push_back("directory refused");
	for (const mbtrim::zip_member &m : members) {
		int out = _open(out_path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
		e = mbtrim::read_zip_member(in, m, out);
		bytes back(static_cast<std::size_t>(_lseeki64(out, 0, SEEK_END)), '\0');
		if (_lseeki64(out, 0, SEEK_SET) != 0 || _read(out, back.data(), static_cast<unsigned>(back.size())) !=
		                                            static_cast<int>(back.size()))
			back = "cannot read back";
		_close(out);
		got.push_back(m.name + ": " + (e ? "refused" : back));
	}
	_close(in);
	std::remove(path);
	std::remove(out_path);
	return got;
}

}  // namespace

int main()
{
	bytes a(70000, '\0'), b(300000, '\0');
	for (std::size_t i = 0; i < a.size(); ++i)
		a[i] = static_cast<char>(i * 2654435761u >> 13);
	for (std::size_t i = 0; i < b.size(); ++i)
		b[i] = static_cast<char>(i / 1000);
	auto crc = [](const bytes &s) {
		return static_cast<std::uint32_t>(
			crc32(0, reinterpret_cast<const Bytef *>(s.data()), static_cast<uInt>(s.size())));
	};
	std::vector<member> members = {{"a.bin", a, a, 0, crc(a)},
	                               {"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.bin", b, deflated(b), 8, crc(b)}};
	std::vector<bytes> want = {"a.bin: " + a, members[1].name + ": " + b};
	std::vector<bytes> got = read_back(archive_of(members));
	members[1].crc ^= 1;
	std::vector<bytes> damaged = read_back(archive_of(members));
	bool right = got == want && damaged == std::vector<bytes>{want[0], members[1].name + ": refused"};
	std::printf("%zu members read back%s\n", got.size(), right ? "" : ", not as they were made");
	return right ? 0 : 1;
}
