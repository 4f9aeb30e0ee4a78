// What a replacement carries over from the file it replaces: extended
// attributes and ACLs, owner and group, set-id bits, and the mode of a new
// file where the file system keeps modes.

#include "harness.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <fstream>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

const std::string eio = std::to_string(EIO);

// Opens the sandbox to an unprivileged user, who then runs the command.
struct unprivileged {
	uid_t uid = 65534;
	gid_t gid = 65534;

	explicit unprivileged(const sandbox &box)
	{
		if (const passwd *pw = getpwnam("nobody")) {
			uid = pw->pw_uid;
			gid = pw->pw_gid;
		}
		fs::path work = box.path("game.rom").parent_path();
		chmod(work.parent_path().c_str(), 0755);
		chmod(work.c_str(), 0777);
	}
	launch how(std::vector<gid_t> groups = {}) const
	{
		groups.push_back(gid);
		return {.uid = uid, .gid = gid, .groups = groups};
	}
};

struct stat_of {
	struct stat st;
	explicit stat_of(const fs::path &p)
	{
		if (stat(p.c_str(), &st) != 0)
			throw std::runtime_error("stat " + p.string());
	}
};

std::string xattr(const fs::path &p, const char *name)
{
	char value[256];
	ssize_t n = getxattr(p.c_str(), name, value, sizeof value);
	return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

// An access ACL as the kernel stores it: a header, then tag, permissions and
// id for the owner, one named user, the group, the mask and the others.
std::string acl_granting(uid_t user)
{
	std::string acl;
	auto put = [&acl](std::uint32_t v, int bytes) {
		for (int i = 0; i < bytes; ++i)
			acl += static_cast<char>(v >> (8 * i));
	};
	put(2, 4);
	for (auto [tag, perm, id] : {std::tuple{1u, 6u, ~0u}, {2u, 6u, user}, {4u, 4u, ~0u},
	                             {0x10u, 6u, ~0u}, {0x20u, 4u, ~0u}}) {
		put(tag, 2);
		put(perm, 2);
		put(id, 4);
	}
	return acl;
}

TEST(Attributes, ReplacedFileKeepsItsExtendedAttributesAndAcl)
{
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("cut.rom", "old");
	fs::path old = box.path("cut.rom");
	std::string acl = acl_granting(4321);
	if (setxattr(old.c_str(), "user.origin", "cart", 4, 0) != 0 ||
	    setxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
		GTEST_SKIP() << "no user xattrs or ACLs here";
	std::string stored = xattr(old, "system.posix_acl_access");

	outcome r = box.run({"game.rom", "cut.rom", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(xattr(old, "user.origin"), "cart");
	EXPECT_EQ(xattr(old, "system.posix_acl_access"), stored);

	// An attribute lost to an I/O error is a failed run, and the old file stays.
	box.write("cut.rom", "old");
	setxattr(old.c_str(), "user.origin", "cart", 4, 0);
	r = box.run({"game.rom", "cut.rom", "01"}, with_faults("fsetxattr@*=" + eio));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: cut.rom: cannot copy its extended attributes: Input/output error\n");
	EXPECT_EQ(box.read("cut.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"cut.rom", "game.rom"}));
}

// Writing a file drops its capabilities, so a replacement never takes them.
TEST(Attributes, FileCapabilitiesAreNotCarriedOver)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give a file capabilities";
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("tool.bin", "old");
	// Revision 2, effective, permitted CAP_NET_RAW (13).
	const unsigned char caps[20] = {0x01, 0, 0, 0x02, 0, 0x20, 0, 0};
	if (setxattr(box.path("tool.bin").c_str(), "security.capability", caps, sizeof caps, 0) != 0)
		GTEST_SKIP() << "no file capabilities here";

	outcome r = box.run({"game.rom", "tool.bin", "01"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(getxattr(box.path("tool.bin").c_str(), "security.capability", nullptr, 0), -1);
	EXPECT_EQ(errno, ENODATA);
}

TEST(Attributes, ReplacedFileKeepsItsGroupWhenTheOwnerCannotBe)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as another user";
	sandbox box;
	unprivileged user(box);
	if (!command_runs_as(user.uid, user.gid))
		GTEST_SKIP() << "the build is out of reach of user " << user.uid;
	std::string rom = random_bytes(2 * megabit);
	box.write("game.rom", rom);
	box.write("shared.rom", "old");
	constexpr gid_t team = 1234;
	ASSERT_EQ(chown(box.path("shared.rom").c_str(), 0, team), 0);
	chmod(box.path("shared.rom").c_str(), 0660);

	outcome r = box.run({"game.rom", "shared.rom", "01"}, user.how({team}));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(same_bytes(box.read("shared.rom"), rom.substr(0, megabit)));
	stat_of s(box.path("shared.rom"));
	EXPECT_EQ(s.st.st_uid, user.uid);
	EXPECT_EQ(s.st.st_gid, team);
	EXPECT_EQ(s.st.st_mode & 07777, 0660u);
}

TEST(Attributes, SetIdBitsSurviveForTheirOwner)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run as another user";
	for (mode_t mode : {04755, 02755, 06750}) {
		SCOPED_TRACE(testing::Message() << "mode: " << testing::PrintToString(mode));
		sandbox box;
		unprivileged user(box);
		if (!command_runs_as(user.uid, user.gid))
			GTEST_SKIP() << "the build is out of reach of user " << user.uid;
		box.write("game.rom", random_bytes(megabit));
		box.write("tool.bin", "old");
		ASSERT_EQ(chown(box.path("tool.bin").c_str(), user.uid, user.gid), 0);
		chmod(box.path("tool.bin").c_str(), mode);

		outcome r = box.run({"game.rom", "tool.bin", "01"}, user.how());
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(stat_of(box.path("tool.bin")).st.st_mode & 07777, mode) << std::oct << mode;
	}
}


// A set-id bit is kept only for the owner and group it was set for: root,
// whose every mode takes, must drop the setgid bit of a file whose group it
// could not give the replacement.
TEST(Attributes, SetIdBitIsDroppedWhereItsGroupCannotBeKept)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, whose mode keeps a setgid bit of any group";
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("tool.bin", "old");
	ASSERT_EQ(chown(box.path("tool.bin").c_str(), 0, 4242), 0);
	chmod(box.path("tool.bin").c_str(), 02755);

	outcome r = box.run({"game.rom", "tool.bin", "01"}, with_faults("fchown@*=" + std::to_string(EPERM)));
	EXPECT_EQ(r.status, 0) << r.err;
	stat_of s(box.path("tool.bin"));
	EXPECT_NE(s.st.st_gid, 4242u);
	EXPECT_EQ(s.st.st_mode & 07777, 0755u);
}

// A file system that labels every new file gives the replacement its own
// attributes first: the old file's still take their place.
TEST(Attributes, AttributesTheFileSystemSetFirstAreReplaced)
{
	sandbox box;
	box.write("game.rom", random_bytes(megabit));
	box.write("cut.rom", "old");
	if (setxattr(box.path("cut.rom").c_str(), "user.origin", "cart", 4, 0) != 0)
		GTEST_SKIP() << "no user xattrs here";
	outcome r = box.run({"game.rom", "cut.rom", "01"}, with_faults("fsetxattr@*=preset"));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(xattr(box.path("cut.rom"), "user.origin"), "cart");
}

// A new output whose mode cannot be set fails, but for a file system that
// keeps no modes (FAT, where fchmod fails and every file shows one mode):
// there the file keeps what it shows, as a shell's > would leave it.
struct mode_refusal {
	std::string faults;
	int status;

	friend void PrintTo(const mode_refusal &c, std::ostream *os) { *os << c.faults; }
};

class NewMode : public testing::TestWithParam<mode_refusal> {};

TEST_P(NewMode, MustTakeWhereModesAreKept)
{
	const mode_refusal &c = GetParam();
	for (bool named : {false, true}) {
		SCOPED_TRACE(testing::Message() << "named: " << testing::PrintToString(named));
		sandbox box;
		std::string rom = random_bytes(megabit);
		box.write("game.rom", rom);
		outcome r = box.run({"game.rom", "new.rom", "01"}, with_faults(c.faults, named));
		EXPECT_EQ(r.status, c.status) << (named ? "named: " : "unnamed: ") << r.err;
		if (c.status == 0) {
			EXPECT_TRUE(same_bytes(box.read("new.rom"), rom));
		} else {
			EXPECT_EQ(box.names(), strings{"game.rom"});
		}
	}
}

const std::string enosys = std::to_string(ENOSYS);

INSTANTIATE_TEST_SUITE_P(
	Table, NewMode,
	testing::Values(mode_refusal{"fchmod@*=" + eio, 1}, mode_refusal{"fchmod@*=" + enosys, 1},
	                mode_refusal{"fchmod@*=" + enosys + ",fstat@*=fat", 0},
	                mode_refusal{"fchmod@*=" + std::to_string(EPERM) + ",fstat@*=fat", 0}),
	row_name{});

}  // namespace
