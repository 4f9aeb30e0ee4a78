#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char **environ;

namespace {

// MBTRIM names another build or a wrapper to test, such as a script that runs the
// Windows binary under an emulator.
std::string command()
{
	const char *cmd = std::getenv("MBTRIM");
	return cmd && *cmd ? cmd : MBTRIM_DEFAULT;
}

void check(int error, const char *what)
{
	if (error != 0)
		throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::string slurp(const fs::path &p)
{
	std::ifstream f(p, std::ios::binary);
	if (!f)
		throw std::runtime_error("cannot read " + p.string());
	return {std::istreambuf_iterator<char>(f), {}};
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
	fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(root_, ec);
}

void sandbox::write(const std::string &name, const std::string &bytes) const
{
	std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
	f << bytes;
	if (!f.flush())
		throw std::runtime_error("cannot write " + name);
}

std::string sandbox::read(const std::string &name) const
{
	return slurp(path(name));
}

std::vector<std::string> sandbox::names() const
{
	std::vector<std::string> v;
	for (const auto &e : fs::directory_iterator(dir_))
		v.push_back(e.path().filename().string());
	std::sort(v.begin(), v.end());
	return v;
}

pid_t sandbox::start(const std::vector<std::string> &args, int in_fd) const
{
	std::string cmd = command();
	std::vector<char *> argv{cmd.data()};
	std::vector<std::string> copy = args;
	for (auto &a : copy)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	if (in_fd >= 0)
		posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO);
	posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, (root_ / "stdout").c_str(),
	                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, (root_ / "stderr").c_str(),
	                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());

	// The command must meet signals as a user's shell would leave them.
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t all;
	sigfillset(&all);
	posix_spawnattr_setsigdefault(&attr, &all);
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

	pid_t pid;
	int error = posix_spawn(&pid, cmd.c_str(), &fa, &attr, argv.data(), environ);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&fa);
	check(error, "posix_spawn");
	return pid;
}

outcome sandbox::finish(pid_t pid) const
{
	int ws;
	while (waitpid(pid, &ws, 0) < 0)
		if (errno != EINTR)
			check(errno, "waitpid");
	int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	return {status, slurp(root_ / "stdout"), slurp(root_ / "stderr")};
}

testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
	auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
	if (g == got.end() && w == want.end())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
	                                   << ", first difference at byte " << (g - got.begin());
}

bool windows_build()
{
	return std::getenv("MBTRIM_WINDOWS") != nullptr;
}

const std::string &eol()
{
	static const std::string end = windows_build() ? "\r\n" : "\n";
	return end;
}

std::string random_bytes(std::size_t n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::string s(n, '\0');
	for (auto &c : s)
		c = static_cast<char>(gen());
	return s;
}
