// Signals that end a run: what they leave, and the caller's ignored and blocked
// signals, which stay so. Where the file system makes unnamed files, a run
// has nothing to remove; where it cannot (forced here with the injector), its
// temporary is removed by the signal handler.

#include "harness.hpp"
#include "platform_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// How the cut is made: unnamed until complete, or under a temporary name.
enum class making { unnamed, named };

launch made(making how, launch l = {})
{
	return how == making::named ? with_faults("", true, l) : l;
}

const char *name_of(making how)
{
	return how == making::named ? "named temporary" : "unnamed";
}

void PrintTo(making how, std::ostream *os)
{
	*os << name_of(how);
}

// Holds a cut open on a FIFO so that a signal can reach it mid-copy.
outcome signalled_cut(sandbox &box, int sig, const launch &how, bool existing = true)
{
	if (existing)
		box.write("cut.rom", "old");
	held_cut cut(box, "cut.rom", how);
	EXPECT_TRUE(cut.started());
	kill(cut.pid(), sig);
	usleep(50000);  // an ignored or blocked signal has arrived by then
	return cut.finish();
}

// A split held mid-copy, over two old chips and a new one, leaves the old
// chips and nothing else.
TEST(Signals, SplitEndedMidCopyLeavesTheOldSetAndNothingElse)
{
	for (making how : {making::unnamed, making::named}) {
		SCOPED_TRACE(testing::Message() << "how " << static_cast<int>(how));
		sandbox box;
		box.write("a.bin", "old a");
		box.write("b.bin", "old b");
		held_cut cut(box, {"--split", "feed", "a.bin", "b.bin", "c.bin", "1"}, made(how));
		EXPECT_TRUE(cut.started());
		kill(cut.pid(), SIGTERM);
		outcome r = cut.finish();
		EXPECT_EQ(r.status, 128 + SIGTERM) << name_of(how);
		EXPECT_EQ(box.names(), (strings{"a.bin", "b.bin", "feed"})) << name_of(how);
		EXPECT_EQ(box.read("a.bin"), "old a");
		EXPECT_EQ(box.read("b.bin"), "old b");
	}
}

class FatalSignal : public testing::TestWithParam<std::tuple<making, int>> {};

TEST_P(FatalSignal, LeavesTheOldOutputAndNothingElse)
{
	auto [how, sig] = GetParam();
	for (bool existing : {true, false}) {
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
		sandbox box;
		// The sanitizers would take faults that kill sends as their own.
		launch l{.env = {"ASAN_OPTIONS=verify_asan_link_order=0:handle_segv=0:"
		                 "handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"}};
		outcome r = signalled_cut(box, sig, made(how, l), existing);
		EXPECT_EQ(r.status, 128 + sig) << existing;
		strings left = existing ? strings{"cut.rom", "feed"} : strings{"feed"};
		EXPECT_EQ(box.names(), left) << existing;
		if (existing) {
			EXPECT_EQ(box.read("cut.rom"), "old");
		}
	}
}

// Every fatal signal takes the handler's one path: a few stand for them all
// by default, and MBTRIM_ALL_SIGNALS=1 in the environment of the tests (when
// they are listed) makes a row of each.
std::vector<int> signals_to_send()
{
	std::vector<int> all = mbtrim::platform::fatal_signals();
	if (std::getenv("MBTRIM_ALL_SIGNALS"))
		return all;
	const int some[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGRTMIN};
	std::vector<int> sent;
	for (int sig : all)
		if (std::find(std::begin(some), std::end(some), sig) != std::end(some))
			sent.push_back(sig);
	return sent;
}

std::string signal_name(int sig)
{
	if (sig >= SIGRTMIN && sig <= SIGRTMAX)
		return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN_plus_" + std::to_string(sig - SIGRTMIN);
	const char *abbreviation = sigabbrev_np(sig);
	return abbreviation ? std::string("SIG") + abbreviation : std::to_string(sig);
}

INSTANTIATE_TEST_SUITE_P(Table, FatalSignal,
                         testing::Combine(testing::Values(making::unnamed, making::named),
                                          testing::ValuesIn(signals_to_send())),
                         [](const auto &info) {
	                         const char *how =
	                             std::get<0>(info.param) == making::named ? "named_" : "unnamed_";
	                         return how + signal_name(std::get<1>(info.param));
                         });

// SIGKILL cannot be caught: the cut must have no name until it is complete.
TEST(Signals, KilledRunLeavesNoPartialCut)
{
	for (bool existing : {true, false}) {
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
		sandbox box;
		outcome r = signalled_cut(box, SIGKILL, {}, existing);
		EXPECT_EQ(r.status, 128 + SIGKILL);
		EXPECT_EQ(box.names(), existing ? (strings{"cut.rom", "feed"}) : strings{"feed"});
	}
}

// Kills at random moments, of cuts held on a FIFO and of cuts from a file,
// into new and existing outputs: the output's name holds the old file or the
// whole cut, and nothing else is left.
TEST(Signals, KillsAtRandomMomentsLeaveOldOrWholeAndNothingElse)
{
	std::mt19937 gen(2026);
	// A replacement takes its name in three steps, a link to a temporary name,
	// an exchange with the old file and the old file's removal, and SIGKILL
	// between two of them leaves the temporary name; so the kills of
	// replacements stay within the start and the copy, while those of new
	// outputs also reach past the end.
	std::uniform_int_distribution<int> early_us(0, 8000), any_us(0, 25000);
	sandbox source;  // one input, linked into each run's sandbox
	const std::string rom = random_bytes(16 << 20);
	const std::string cut = rom.substr(0, 8 << 20);
	source.write("game.rom", rom);
	int runs = 0;
	for (bool fifo : {true, false}) {
		SCOPED_TRACE(testing::Message() << "fifo: " << testing::PrintToString(fifo));
		for (bool existing : {true, false}) {
			for (int i = 0; i < 50; ++i, ++runs) {
				sandbox box;
				if (existing)
					box.write("cut.rom", "old");
				pid_t pid;
				std::unique_ptr<held_cut> held;
				if (fifo) {
					held = std::make_unique<held_cut>(box, "cut.rom");
					pid = held->pid();
				} else {
					fs::create_hard_link(source.path("game.rom"), box.path("feed"));
					pid = box.start({"feed", "cut.rom", "64"});
				}
				int delay = existing ? early_us(gen) : any_us(gen);
				std::this_thread::sleep_for(std::chrono::microseconds(delay));
				kill(pid, SIGKILL);
				outcome r = held ? held->finish() : box.finish(pid);
				ASSERT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.err;
				strings names = box.names();
				if (!existing && names == strings{"feed"})
					continue;  // killed before the cut was named
				ASSERT_EQ(names, (strings{"cut.rom", "feed"})) << "run " << runs;
				std::string got = box.read("cut.rom");
				if (got != "old") {
					ASSERT_TRUE(same_bytes(got, cut)) << "run " << runs << ", status " << r.status;
				}
			}
		}
	}
}

TEST(Signals, IgnoredAndBlockedSignalsStaySo)
{
	sandbox ignored;
	outcome r = signalled_cut(ignored, SIGHUP, made(making::named, {.ignored = {SIGHUP}}));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(ignored.read("cut.rom"), "partial");

	sandbox blocked;
	r = signalled_cut(blocked, SIGTERM, made(making::named, {.blocked = {SIGTERM}}));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(blocked.read("cut.rom"), "partial");
}

// A signal never removes a file the run did not make: not one that took the
// output's name meanwhile, nor one put in place of its temporary.
TEST(Signals, HandlerRemovesOnlyTheRunsOwnFile)
{
	for (making how : {making::unnamed, making::named}) {
		SCOPED_TRACE(how == making::named ? "named" : "unnamed");
		sandbox box;
		held_cut cut(box, "out.rom", made(how));
		ASSERT_TRUE(cut.started());
		box.write("out.rom", "IMPORTANT");
		strings bystanders;
		for (const std::string &name : box.names()) {
			if (!name.starts_with(".mbtrim-"))
				continue;
			fs::rename(box.path(name), box.path("moved"));
			box.write(name, "bystander");
			bystanders.push_back(name);
		}
		EXPECT_EQ(bystanders.size(), how == making::named ? 1u : 0u);
		kill(cut.pid(), SIGTERM);
		outcome r = cut.finish();
		EXPECT_EQ(r.status, 128 + SIGTERM);
		EXPECT_EQ(box.read("out.rom"), "IMPORTANT") << name_of(how);
		for (const std::string &name : bystanders)
			EXPECT_EQ(box.read(name), "bystander");
	}
}

TEST(Signals, FileSizeLimitLeavesTheOldOutputAndNothingElse)
{
	for (making how : {making::unnamed, making::named}) {
		SCOPED_TRACE(how == making::named ? "named" : "unnamed");
		sandbox box;
		box.write("game.rom", random_bytes(2 << 20));
		box.write("old.rom", "old");
		outcome r = box.run({"game.rom", "old.rom", "16"}, made(how, {.file_size_limit = 1 << 20}));
		EXPECT_EQ(r.status, 128 + SIGXFSZ);
		EXPECT_EQ(box.read("old.rom"), "old");
		EXPECT_EQ(box.names(), (strings{"game.rom", "old.rom"})) << name_of(how);

		// Where the caller ignores the signal, the write fails instead.
		r = box.run({"game.rom", "old.rom", "16"},
		            made(how, {.ignored = {SIGXFSZ}, .file_size_limit = 1 << 20}));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "mbtrim: old.rom: cannot write: File too large\n");
		EXPECT_EQ(box.read("old.rom"), "old");
		EXPECT_EQ(box.names(), (strings{"game.rom", "old.rom"})) << name_of(how);
	}
}

// Windows has no FIFO to hold a copy open, so a large sparse input keeps it busy.
TEST(Signals, CtrlCOnWindowsLeavesTheOldOutputAndNoTemporary)
{
	if (!windows_build())
		GTEST_SKIP() << "for the Windows build's console handler";
	for (bool existing : {true, false}) {
		SCOPED_TRACE(testing::Message() << "existing: " << testing::PrintToString(existing));
		sandbox box;
		if (existing)
			box.write("cut.rom", "old");
		box.write("big.rom", "");
		fs::resize_file(box.path("big.rom"), std::uintmax_t{64} << 30);
		pid_t pid = box.start({"big.rom", "cut.rom", "999999"});
		EXPECT_TRUE(wait_for_temporary(box, existing ? 2 : 1));
		kill(pid, SIGINT);  // Wine hands it on as a console Ctrl-C
		outcome r = box.finish(pid);

		EXPECT_EQ(r.status, 0x3a);  // STATUS_CONTROL_C_EXIT, in the eight bits Wine passes on
		EXPECT_EQ(box.names(), existing ? (strings{"big.rom", "cut.rom"}) : strings{"big.rom"});
	}
}

}  // namespace
