// Fatal signals on Linux: the run's own files that a signal removes before
// the process ends, and the blocking that keeps the handler from seeing one
// half made.

#include "platform_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <vector>

namespace mbtrim::platform {

namespace {

// The files that a fatal signal must not leave behind. The list changes only
// while signals are blocked, so the handler never sees it half changed.
std::atomic<leftover *> leftovers{nullptr};

extern "C" void remove_leftovers_and_die(int sig)
{
	for (leftover *d = leftovers.load(); d; d = d->next) {
		struct stat st;
		// Another file may have taken the name since.
		if (fstatat(d->dir->get(), d->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    static_cast<std::uint64_t>(st.st_dev) == d->info.device &&
		    static_cast<std::uint64_t>(st.st_ino) == d->info.inode)
			unlinkat(d->dir->get(), d->name, 0);
	}
	signal(sig, SIG_DFL);
	raise(sig);  // delivered once the handler returns, and fatal now
}

// The signals whose default is to end the process. A fault of the program
// itself (SIGSEGV and the like) comes back once the handler returns, and
// then ends it as it would have.
constexpr int fatal_signal_list[] = {
	SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
	SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
	SIGSTKFLT, SIGIO, SIGPWR,
};

// Called with signals blocked, so that an ignored one is put back before it
// can arrive.
void catch_signal(int sig)
{
	struct sigaction sa {}, old {};
	sa.sa_handler = remove_leftovers_and_die;
	sigfillset(&sa.sa_mask);
	if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
		sigaction(sig, &old, nullptr);  // nohup and friends keep their way
}

}  // namespace

std::vector<int> fatal_signals()
{
	std::vector<int> all(std::begin(fatal_signal_list), std::end(fatal_signal_list));
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
		all.push_back(sig);
	return all;
}

void catch_fatal_signals()
{
	for (int sig : fatal_signals())
		catch_signal(sig);
}

void remember(leftover &file)
{
	file.next = leftovers.load();
	leftovers = &file;
}

void forget(leftover &file)
{
	for (leftover *d = leftovers.load(), *before = nullptr; d; before = d, d = d->next) {
		if (d != &file)
			continue;
		if (before)
			before->next = d->next;
		else
			leftovers = d->next;
		return;
	}
}

signal_block::signal_block()
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &before_);
}

signal_block::~signal_block()
{
	sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace mbtrim::platform
