/*
 * Runs the command under test in a throwaway directory and hands back its exit status and what it
 * printed. sandbox::start prepares arguments and environment, forks, applies the launch settings
 * in the child and execs; sandbox::finish waits for that child and reads its output. Standard
 * output and error go to two files beside the work directory, so they never show up in names().
 * Each start empties these same two files, so finish one run before starting the next in the same
 * sandbox. The other helpers feed input through pipes, make repeatable test data, and compare or
 * label results.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char **environ;

namespace {

// MBTRIM names another build or a wrapper to test, such as a script that runs the
// Windows binary under an emulator.
std::string command()
{
	const char *cmd = std::getenv("MBTRIM");
	// An MBTRIM that is set but empty counts as unset.
	return cmd && *cmd ? cmd : MBTRIM_DEFAULT;
}

void check(int error, const char *what)
{
	if (error != 0)
		throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

// Throws when the file cannot be opened, so a missing file is not mistaken for an empty one.
std::string slurp(const fs::path &p)
{
	std::ifstream f(p, std::ios::binary);
	if (!f)
		throw std::runtime_error("cannot read " + p.string());
	return {std::istreambuf_iterator<char>(f), {}};
}

// Polls until the directory holds more than the usual number of entries, for about ten seconds
// (1000 waits of 10 ms), then gives up with false.
bool wait_for_temporary(const sandbox &box, std::size_t usual)
{
	fs::path dir = box.path("");
	for (int i = 0; i < 1000; ++i) {
		auto n = static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
		if (n > usual)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

// FIONREAD tells how many bytes wait unread in the pipe; zero means the reader has taken all that
// was written. A failing ioctl is retried like a full pipe, until the time runs out.
bool drained(int fd)
{
	for (int i = 0; i < 1000; ++i) {
		int queued = 0;
		if (ioctl(fd, FIONREAD, &queued) == 0 && queued == 0)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

int filled_pipe(const std::string &bytes)
{
	int p[2];
	if (pipe2(p, O_CLOEXEC) != 0)
		check(errno, "pipe2");
	// Nobody reads yet, so the write must fit in the pipe or it would block for good. F_SETPIPE_SZ
	// returns the real capacity, or -1, which fails the comparison too.
	if (fcntl(p[1], F_SETPIPE_SZ, 1 << 20) < static_cast<int>(bytes.size()) ||
	    write(p[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
		throw std::runtime_error("cannot fill a pipe");
	// With the write end closed, the reader meets end of file after the bytes. The caller owns the
	// read end.
	close(p[1]);
	return p[0];
}

void feed(int fd, const std::string &bytes)
{
	// A write to a pipe without readers then fails instead of killing the test program. The
	// setting outlasts this call; start puts the default back in each child.
	signal(SIGPIPE, SIG_IGN);
	for (std::size_t at = 0; at < bytes.size();) {
		ssize_t n = write(fd, bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
		if (n <= 0)
			break;  // the command stopped reading at its bound
		at += static_cast<std::size_t>(n);
	}
	// Closes the descriptor it was given, which is how the command learns that the input has
	// ended.
	close(fd);
}

outcome run_fed(const sandbox &box, const std::vector<std::string> &args, const std::string &bytes,
                launch how)
{
	int p[2];
	if (pipe2(p, O_CLOEXEC) != 0)
		check(errno, "pipe2");
	how.in = p[0];
	pid_t pid = box.start(args, how);
	// This copy must go before feeding starts: while it is open the pipe still has a reader, and a
	// command that exits early would leave the write blocked.
	close(p[0]);
	feed(p[1], bytes);
	return box.finish(pid);
}

// The script and arguments are put between single quotes as they are, so none of them may contain
// one.
std::string python(const std::string &script, const std::vector<std::string> &args)
{
	std::string command = "python3 -c '" + script + "'";
	for (const std::string &a : args)
		command += " '" + a + "'";
	return command_output(command);
}

// An empty result may mean that the command could not be started, that it failed, or that it
// printed nothing.
std::string command_output(const std::string &cmd)
{
	std::string out;
	if (FILE *p = popen(cmd.c_str(), "r")) {
		char buf[4096];
		for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
			out.append(buf, n);
		if (pclose(p) != 0)
			out.clear();
	}
	return out;
}

std::string data(std::size_t n, unsigned seed)
{
	std::string s = random_bytes(n, seed);
	// A fixed last byte keeps random data from ending in 0x00 or 0xff, which would look like fill.
	if (n > 0)
		s.back() = 0x42;
	return s;
}

std::string times(const std::string &s, int n)
{
	std::string all;
	for (int i = 0; i < n; ++i)
		all += s;
	return all;
}

// Leaves the command waiting in the middle of its input. The arguments must make it read the FIFO
// "feed", since opening that for writing blocks until a reader has opened it. Seven bytes go in,
// and started_ records whether the command took them; the open descriptor then keeps it from
// seeing the end.
held_cut::held_cut(const sandbox &box, const std::vector<std::string> &args, const launch &how)
	: box_(box)
{
	if (mkfifo(box.path("feed").c_str(), 0600) != 0)
		check(errno, "mkfifo");
	pid_ = box.start(args, how);
	fd_ = open(box.path("feed").c_str(), O_WRONLY | O_CLOEXEC);
	if (fd_ < 0 || write(fd_, "partial", 7) != 7)
		throw std::runtime_error("cannot feed the FIFO");
	started_ = drained(fd_);
}

outcome held_cut::finish()
{
	// Closing comes first: the command waits for the end of its input, and finish waits for the
	// command.
	close(fd_);
	return box_.finish(pid_);
}

sandbox::sandbox()
{
	std::string tmpl = (fs::temp_directory_path() / "mbtrim-test-XXXXXX").string();
	if (!mkdtemp(tmpl.data()))
		check(errno, "mkdtemp");
	root_ = tmpl;
	dir_ = root_ / "work";
	fs::create_directory(dir_);
}

sandbox::~sandbox()
{
	std::error_code ec;
	// A test may have taken away write permission, without which the contents could not be
	// removed. Errors go into ec, as a destructor must not throw.
	fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(root_, ec);
}

void sandbox::write(const std::string &name, const std::string &bytes) const
{
	std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
	f << bytes;
	// The stream buffers, so a failed write may show only when it is flushed.
	if (!f.flush())
		throw std::runtime_error("cannot write " + name);
}

std::string sandbox::read(const std::string &name) const
{
	return slurp(path(name));
}

std::vector<std::string> sandbox::names(const std::string &folder) const
{
	std::vector<std::string> v;
	for (const auto &e : fs::directory_iterator(dir_ / folder))
		v.push_back(e.path().filename().string());
	// Directory order is unspecified; sorting lets tests compare with a fixed list.
	std::sort(v.begin(), v.end());
	return v;
}

// The argument and environment arrays are built before the fork, because run_from may have a
// feeder thread running, and allocating in the child of a threaded process can deadlock. They
// point into words and vars, which must not change afterwards.
pid_t sandbox::start(const std::vector<std::string> &args, const launch &how) const
{
	std::string cmd = command();
	std::vector<std::string> words{cmd};
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv;
	for (auto &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);

	// The first of two alike names counts, so what the test sets comes first.
	std::vector<std::string> vars = how.env;
	if (how.preload_faults) {
		vars.push_back(std::string("LD_PRELOAD=") + MBTRIM_INJECTOR);
		// The injector is loaded before the sanitizer runtime, which is fine.
		vars.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
	}
	for (char **e = environ; *e; ++e)
		vars.emplace_back(*e);
	std::vector<char *> envp;
	for (auto &v : vars)
		envp.push_back(v.data());
	envp.push_back(nullptr);

	std::string out = (root_ / "stdout").string();
	std::string err = (root_ / "stderr").string();
	// Both made before the fork: a child killed before it opens them has
	// still left them, empty, for finish to read.
	std::ofstream{out, std::ios::trunc};
	std::ofstream{err, std::ios::trunc};
	pid_t pid = fork();
	if (pid < 0)
		check(errno, "fork");
	if (pid > 0)
		return pid;

	// The child: only calls that are safe after fork, then exec.
	if (how.in >= 0)
		dup2(how.in, STDIN_FILENO);
	// dup2 does not pass on the close-on-exec flag, so the standard streams survive the exec while
	// the descriptors opened here do not.
	if (how.out >= 0)
		dup2(how.out, STDOUT_FILENO);
	else
		dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), STDOUT_FILENO);
	if (how.err >= 0)
		dup2(how.err, STDERR_FILENO);
	else
		dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), STDERR_FILENO);
	// Done after the redirections, so that a test can also list a standard stream to start the
	// command without it.
	for (int fd : how.closed)
		close(fd);
	// Ignored signals stay ignored across exec, so the SIGPIPE setting made by feed would
	// otherwise reach the command. The blocked mask is inherited too and is replaced below.
	for (int sig = 1; sig < NSIG; ++sig)
		signal(sig, SIG_DFL);
	for (int sig : how.ignored)
		signal(sig, SIG_IGN);
	sigset_t mask;
	sigemptyset(&mask);
	for (int sig : how.blocked)
		sigaddset(&mask, sig);
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	rlimit no_core{0, 0};  // a signal that dumps core leaves nothing in the sandbox
	setrlimit(RLIMIT_CORE, &no_core);
	if (how.file_size_limit >= 0) {
		rlimit lim{static_cast<rlim_t>(how.file_size_limit),
		           static_cast<rlim_t>(how.file_size_limit)};
		setrlimit(RLIMIT_FSIZE, &lim);
	}
	// Entered before the change of user: mkdtemp makes the parent directory for its owner alone.
	// Status 126 stands for a failed setup, 127 for a failed exec.
	if (chdir(dir_.c_str()) != 0)
		_exit(126);
	// Groups first, then the user, since a process that has given up root can no longer change its
	// groups.
	if (how.gid != static_cast<gid_t>(-1) &&
	    (setgroups(how.groups.size(), how.groups.data()) != 0 || setgid(how.gid) != 0))
		_exit(126);
	if (how.uid != static_cast<uid_t>(-1) && setuid(how.uid) != 0)
		_exit(126);
	// execve does not search PATH, and a relative command would be looked up from the work
	// directory.
	execve(cmd.c_str(), argv.data(), envp.data());
	_exit(127);
}

outcome sandbox::finish(pid_t pid) const
{
	int ws;
	while (waitpid(pid, &ws, 0) < 0)
		if (errno != EINTR)
			check(errno, "waitpid");
	// Death by a signal is reported as a shell does it: SIGKILL, 9, gives 137.
	int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	return {status, slurp(root_ / "stdout"), slurp(root_ / "stderr")};
}

// Reports sizes and an offset instead of printing the data. If one string is the start of the
// other, the difference lies at the shorter one's end: "abc" against "abcd" differs at byte 3.
testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
	auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
	if (g == got.end() && w == want.end())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
	                                   << ", first difference at byte " << (g - got.begin());
}

launch with_faults(std::string faults, bool named, launch how)
{
	// Adds a fault that makes every tmpfile call fail with EOPNOTSUPP, after a comma if other
	// faults are already listed.
	if (named)
		faults += (faults.empty() ? "" : ",") + std::string("tmpfile@*=") + std::to_string(EOPNOTSUPP);
	how.env.push_back("MBTRIM_FAULTS=" + faults);
	how.preload_faults = true;
	return how;
}

// The change of identity is tried in a child, as it could not be undone in the test program.
// Without the right to change groups the answer is false.
bool command_runs_as(uid_t uid, gid_t gid)
{
	std::string cmd = command();
	pid_t pid = fork();
	if (pid < 0)
		check(errno, "fork");
	if (pid == 0)
		_exit(setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
		              access(cmd.c_str(), X_OK) == 0
		          ? 0
		          : 1);
	int ws;
	while (waitpid(pid, &ws, 0) < 0)
		if (errno != EINTR)
			check(errno, "waitpid");
	return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// An empty string means that no such file system could be had: mounting needs root.
std::string small_tmpfs(const sandbox &box)
{
	if (geteuid() != 0 || windows_build())
		return {};
	fs::create_directory(box.path("tmp"));
	std::string tmp = box.path("tmp").string();
	return mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=16m") == 0 ? tmp : std::string();
}

bool windows_build()
{
	// Being set is enough here, even to an empty value, unlike MBTRIM.
	return std::getenv("MBTRIM_WINDOWS") != nullptr;
}

const std::string &eol()
{
	static const std::string end = windows_build() ? "\r\n" : "\n";
	return end;
}

// The same seed gives the same bytes in every run, and a longer string begins with the shorter
// one.
std::string random_bytes(std::size_t n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::string s(n, '\0');
	for (auto &c : s)
		c = static_cast<char>(gen());
	return s;
}

// Makes a name fit for a test: each run of other characters becomes one underscore, with none at
// either end, so "-p 04" gives "p_04". Different words can share a label, as "-p" and "p" do.
std::string row_label(const std::string &words)
{
	std::string label;
	for (char c : words) {
		bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
		if (kept)
			label += c;
		else if (!label.empty() && label.back() != '_')
			label += '_';
	}
	while (!label.empty() && label.back() == '_')
		label.pop_back();
	return label.empty() ? "empty" : label;
}

// Spells out what row_label would drop, so that texts differing only in punctuation stay apart:
// "-4M" becomes "minus_4M".
std::string spelled_label(const std::string &text)
{
	static const std::pair<char, const char *> words[] = {{' ', "space"}, {'-', "minus"},
	                                                      {'+', "plus"},  {'.', "dot"},
	                                                      {'/', "slash"}, {'\0', "nul"}};
	std::string name;
	for (char c : text) {
		std::string word(1, c);
		for (const auto &[ch, spelling] : words)
			if (c == ch)
				word = spelling;
		// A character that row_label does not keep and the table does not list is given by its
		// code: "#" becomes "x23". The cast keeps bytes above 0x7f from turning negative.
		if (row_label(word) != word)
			word = "x" + hex_size(static_cast<unsigned char>(c)).substr(2);
		name += word.size() > 1 ? " " + word + " " : word;
	}
	return row_label(name);
}

int memory_file(const std::string &bytes)
{
	int fd = memfd_create("mbtrim-test", MFD_CLOEXEC);
	if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
	    lseek(fd, 0, SEEK_SET) != 0)
		throw std::runtime_error("cannot make a file in memory");
	return fd;
}

std::string hex_size(std::size_t bytes)
{
	char hex[24];
	std::snprintf(hex, sizeof hex, "0x%zx", bytes);
	return hex;
}

const char *name_of(source from)
{
	switch (from) {
	case source::file:
		return "file";
	case source::redirected:
		return "standard input from a file";
	case source::pipe:
		return "pipe";
	}
	return "?";
}

outcome run_from(const sandbox &box, source from, const std::string &bytes,
                 std::vector<std::string> args, launch how)
{
	// Written whatever the source, so game.rom is in the sandbox's listing for piped runs as well.
	box.write("game.rom", bytes);
	for (std::string &a : args)
		if (a == "IN")
			a = from == source::file ? "game.rom" : "-";
	int in = -1;
	std::thread feeder;
	if (from == source::redirected) {
		in = open(box.path("game.rom").c_str(), O_RDONLY | O_CLOEXEC);
	} else if (from == source::pipe && bytes.size() <= 1 << 20) {
		in = filled_pipe(bytes);
	} else if (from == source::pipe) {  // more than a pipe holds: fed as it is read
		int p[2];
		// Close-on-exec matters for the write end: a copy kept by the command would stop it from
		// ever seeing the end of its input.
		if (pipe2(p, O_CLOEXEC) != 0)
			check(errno, "pipe2");
		in = p[0];
		// The thread only refers to bytes, which is sound because it is joined before this
		// function returns. feed closes p[1].
		feeder = std::thread(feed, p[1], std::cref(bytes));
	}
	if (in >= 0)
		how.in = in;
	outcome r = box.run(args, how);
	// Must come before the join: if the command stopped reading early, the feeder may be blocked
	// in a write, and only closing the last read end makes that write fail and the thread end.
	if (in >= 0)
		close(in);
	if (feeder.joinable())
		feeder.join();
	return r;
}

void expect_success(const outcome &r)
{
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

// Repeats the rom from its start and cuts the last copy: "abc" to 8 bytes gives "abcabcab". An
// empty rom gives an empty string, as the loop could otherwise never end.
std::string mirrored(const std::string &rom, std::size_t size)
{
	std::string all;
	while (!rom.empty() && all.size() < size)
		all += rom.substr(0, size - all.size());
	return all;
}
