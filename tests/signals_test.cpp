// Signals that end a run: what they leave, and the caller's ignored and blocked
// signals, which stay so.

#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

TEST(Signals, InterruptedRunLeavesTheOldOutputAndNoTemporary)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		sandbox box;
		box.write("cut.rom", "old");
		held_cut cut(box, "cut.rom", box.path(""), 2);
		EXPECT_TRUE(cut.started());
		kill(cut.pid(), sig);
		outcome r = cut.finish();

		EXPECT_EQ(r.status, 128 + sig);
		EXPECT_EQ(box.read("cut.rom"), "old");
		EXPECT_EQ(box.names(), (strings{"cut.rom", "feed"}));
	}
}

// Windows has no FIFO to hold a copy open, so a large sparse input keeps it busy.
TEST(Signals, CtrlCOnWindowsLeavesTheOldOutputAndNoTemporary)
{
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build's console handler";
	sandbox box;
	box.write("cut.rom", "old");
	box.write("big.rom", "");
	fs::resize_file(box.path("big.rom"), std::uintmax_t{64} << 30);
	pid_t pid = box.start({"big.rom", "cut.rom", "999999"});
	EXPECT_TRUE(wait_for_temporary(box, 2));
	kill(pid, SIGINT);  // Wine hands it on as a console Ctrl-C
	outcome r = box.finish(pid);

	EXPECT_EQ(r.status, 0x3a);  // STATUS_CONTROL_C_EXIT, in the eight bits Wine passes on
	EXPECT_EQ(box.read("cut.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"big.rom", "cut.rom"}));
}

// Holds a cut open on a FIFO so that a signal can reach it mid-copy.
outcome signalled_cut(sandbox &box, int sig, const launch &how, bool existing = true)
{
	if (existing)
		box.write("cut.rom", "old");
	held_cut cut(box, "cut.rom", box.path(""), existing ? 2 : 1, how);
	EXPECT_TRUE(cut.started());
	kill(cut.pid(), sig);
	usleep(50000);
	return cut.finish();
}

TEST(Signals, EveryFatalSignalRemovesTheTemporaryFirst)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
	                SIGXFSZ, SIGVTALRM, SIGTRAP, SIGPROF, SIGRTMIN + 1}) {
		sandbox box;
		outcome r = signalled_cut(box, sig, {});
		EXPECT_EQ(r.status, 128 + sig) << strsignal(sig);
		EXPECT_EQ(box.read("cut.rom"), "old");
		EXPECT_EQ(box.names(), (strings{"cut.rom", "feed"})) << strsignal(sig);
	}
}

TEST(Signals, InterruptedNewOutputIsRemoved)
{
	sandbox box;
	outcome r = signalled_cut(box, SIGINT, {}, false);
	EXPECT_EQ(r.status, 128 + SIGINT);
	EXPECT_EQ(box.names(), strings{"feed"});
}

TEST(Signals, IgnoredAndBlockedSignalsStaySo)
{
	sandbox ignored;
	outcome r = signalled_cut(ignored, SIGHUP, {.ignored = {SIGHUP}});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(ignored.read("cut.rom"), "partial");

	sandbox blocked;
	r = signalled_cut(blocked, SIGTERM, {.blocked = {SIGTERM}});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(blocked.read("cut.rom"), "partial");
}

TEST(Signals, FileSizeLimitRemovesTheTemporary)
{
	sandbox box;
	box.write("game.rom", random_bytes(2 << 20));
	box.write("old.rom", "old");
	outcome r = box.run({"game.rom", "old.rom", "16"}, {.file_size_limit = 1 << 20});
	EXPECT_EQ(r.status, 128 + SIGXFSZ);
	EXPECT_EQ(box.read("old.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"game.rom", "old.rom"}));

	// Where the caller ignores the signal, the write fails instead.
	r = box.run({"game.rom", "old.rom", "16"}, {.ignored = {SIGXFSZ}, .file_size_limit = 1 << 20});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "mbtrim: old.rom: File too large\n");
	EXPECT_EQ(box.read("old.rom"), "old");
	EXPECT_EQ(box.names(), (strings{"game.rom", "old.rom"}));
}

}  // namespace
