/*
 * A fault injector for the tests, loaded into the command with LD_PRELOAD.
 * MBTRIM_FAULTS holds up to eight comma-separated faults, each
 * CALL[:NAME]@N=EFFECT:
 *   CALL    read, write, pread, copy_file_range, sendfile, close,
 *           renameat, renameat2, unlinkat, linkat, fstatat, fchmod, fchown,
 *           ftruncate, fsetxattr, getrandom, fstat, open, tmpfile (an
 *           openat with O_TMPFILE) or excl (an openat with O_CREAT and O_EXCL)
 *   NAME    only calls on this name: the one a rename or link makes or
 *           replaces, the one unlinkat removes or fstatat looks at, the one
 *           excl creates, or the last part of the path a descriptor is open on
 *   N       which call of it, counted from 1 (those on descriptors 0 to 2 do
 *           not count), or * for every call; the count is shared by the
 *           command's threads
 *   EFFECT  an errno number to fail with, "short" to move half the bytes asked
 *           for, "zero" to return 0 without doing anything, or one of these:
 *           plant   (renameat, renameat2, linkat, fstatat, excl) first puts a
 *                   new file holding "planted" under the name the call is to
 *                   make, replace or look at, as another process could then
 *           supplant (renameat) first puts such a file under the name the
 *                   call is to move, in place of the file there
 *           fixed   (getrandom) fills the buffer with zeros, the same each time
 *           fat     (fstat) shows a regular file with mode 0700, as a FAT
 *                   mount shows every file
 *           preset  (fsetxattr) sets the attribute first, as a file system
 *                   that labels new files does
 *           vanish  (open) first removes the file, if it is named without a
 *                   folder, as another process could just then
 *           kill    (any) ends the command with SIGKILL just before the call
 * MBTRIM_TRACE, if set, names a file that each call seen is added to, one
 * line each: the call and the name it is on, if any (for renameat, the name
 * it moves, then the one it makes).
 * For example copy_file_range@*=18 is a kernel that cannot copy between the
 * files, and write@2=short makes the second write come back short.
 * Written in C so that no sanitizer or C++ runtime comes with it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

enum effect { NONE, FAIL, SHORTEN, ZERO, PLANT, SUPPLANT, FIXED, FAT, PRESET, VANISH, KILL };

struct fault {
	char call[32];
	char name[64]; /* empty for any */
	long nth; /* 0 for every call */
	enum effect effect;
	int error;
};

static struct fault faults[8];
static int nfaults = -1;
static long calls[8]; /* how many calls each fault's CALL has seen, counted atomically */

static void parse_faults(void)
{
	const char *text = getenv("MBTRIM_FAULTS");
	nfaults = 0;
	while (text && *text && nfaults < 8) {
		struct fault *f = &faults[nfaults];
		char nth[16], effect[16];
		int used = 0;
		f->name[0] = 0;
		if (sscanf(text, "%31[a-z_0-9]%n", f->call, &used) != 1)
			break;
		text += used;
		if (*text == ':' && sscanf(text, ":%63[^@]%n", f->name, &used) == 1)
			text += used;
		if (sscanf(text, "@%15[0-9*]=%15[a-z0-9]", nth, effect) != 2)
			break;
		f->nth = strcmp(nth, "*") == 0 ? 0 : atol(nth);
		static const char *const names[] = {"short",  "zero", "plant",  "supplant", "fixed",
		                                    "fat",    "preset", "vanish", "kill"};
		static const enum effect effects[] = {SHORTEN, ZERO, PLANT, SUPPLANT, FIXED,
		                                      FAT,     PRESET, VANISH, KILL};
		f->effect = FAIL;
		for (int i = 0; i < 9; ++i)
			if (strcmp(effect, names[i]) == 0)
				f->effect = effects[i];
		f->error = atoi(effect);
		++nfaults;
		text = strchr(text, ',');
		text = text ? text + 1 : NULL;
	}
}

#define REAL(call) ((__typeof__(&call))dlsym(RTLD_NEXT, #call))

/* With MBTRIM_TRACE naming a file, each call seen is added to it as a line,
 * "CALL NAME", so that a test can see what comes between two calls. */
static void trace(const char *call, const char *from, const char *name)
{
	static int fd = -2;
	if (fd == -2) {
		const char *path = getenv("MBTRIM_TRACE");
		fd = path ? REAL(openat)(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
	}
	char line[256];
	int n = snprintf(line, sizeof line, "%s %s%s%s\n", call, from ? from : "", from ? " " : "",
	                 name ? name : "");
	if (fd >= 0 && n > 0 && n < (int)sizeof line)
		(void)!REAL(write)(fd, line, (size_t)n);
}

/* Read as the library loads, before the command has threads: read on a
 * thread's first call, another thread could make calls that go uncounted. */
__attribute__((constructor)) static void read_faults(void)
{
	parse_faults();
}

/* What the call being made now, on name if it names a file, is to do; error
 * gets the errno for FAIL. A rename also gives the name it moves, from. */
static enum effect fault_from(const char *call, int fd, const char *from, const char *name,
                              int *error)
{
	enum effect e = NONE;
	if (nfaults < 0)
		parse_faults();
	if (fd >= 0 && fd < 3)
		return NONE;
	trace(call, from, name);
	for (int i = 0; i < nfaults; ++i) {
		if (strcmp(faults[i].call, call) != 0)
			continue;
		if (faults[i].name[0] && (!name || strcmp(faults[i].name, name) != 0))
			continue;
		long n = __atomic_add_fetch(&calls[i], 1, __ATOMIC_SEQ_CST);
		if (e == NONE && (faults[i].nth == 0 || faults[i].nth == n)) {
			e = faults[i].effect;
			*error = faults[i].error;
		}
	}
	if (e == KILL)
		raise(SIGKILL);
	return e;
}

static enum effect fault_on(const char *call, int fd, const char *name, int *error)
{
	return fault_from(call, fd, NULL, name, error);
}

/* A descriptor's call is named by the last part of the path it is open on. */
static enum effect fault_for(const char *call, int fd, int *error)
{
	char link[64], path[4096];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = fd >= 0 ? readlink(link, path, sizeof path - 1) : -1;
	if (n < 0)
		return fault_on(call, fd, NULL, error);
	path[n] = 0;
	const char *slash = strrchr(path, '/');
	return fault_on(call, fd, slash ? slash + 1 : path, error);
}

/* A new file holding "planted" under name in dir, whatever was there. */
static void plant(int dir, const char *name)
{
	char side[4096];
	snprintf(side, sizeof side, "%s.planting", name);
	int fd = REAL(openat)(dir, side, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	if (REAL(write)(fd, "planted", 7) != 7 || REAL(close)(fd) != 0)
		return;
	REAL(renameat)(dir, side, dir, name);
}

/* The calls that move bytes: each may fail, come back short, or return 0. */
#define MOVING(call, fd, len, ...)                                      \
	do {                                                            \
		int error = 0;                                          \
		switch (fault_for(#call, fd, &error)) {                 \
		case FAIL:                                              \
			errno = error;                                  \
			return -1;                                      \
		case ZERO:                                              \
			return 0;                                       \
		case SHORTEN:                                           \
			len = len > 1 ? len / 2 : len;                  \
			break;                                          \
		default:                                                \
			break;                                          \
		}                                                       \
		return REAL(call)(__VA_ARGS__);                         \
	} while (0)

/* The others can fail, and those that name a file can have one planted. */
#define FAILING(call, fd, ...) PLANTING(call, fd, -1, NULL, __VA_ARGS__)
#define PLANTING(call, fd, dir, name, ...)                              \
	do {                                                            \
		int error = 0;                                          \
		switch (fault_on(#call, fd, name, &error)) {            \
		case FAIL:                                              \
			errno = error;                                  \
			return -1;                                      \
		case PLANT:                                             \
			plant(dir, name);                               \
			break;                                          \
		default:                                                \
			break;                                          \
		}                                                       \
		return REAL(call)(__VA_ARGS__);                         \
	} while (0)

ssize_t read(int fd, void *buf, size_t len) { MOVING(read, fd, len, fd, buf, len); }
ssize_t write(int fd, const void *buf, size_t len) { MOVING(write, fd, len, fd, buf, len); }
ssize_t pread(int fd, void *buf, size_t len, off_t at) { MOVING(pread, fd, len, fd, buf, len, at); }

ssize_t copy_file_range(int in, off_t *in_at, int out, off_t *out_at, size_t len, unsigned flags)
{
	MOVING(copy_file_range, in, len, in, in_at, out, out_at, len, flags);
}

ssize_t sendfile(int out, int in, off_t *at, size_t len)
{
	MOVING(sendfile, in, len, out, in, at, len);
}

int close(int fd) { FAILING(close, fd, fd); }
int fchmod(int fd, mode_t mode) { FAILING(fchmod, fd, fd, mode); }
int fchown(int fd, uid_t uid, gid_t gid) { FAILING(fchown, fd, fd, uid, gid); }
int ftruncate(int fd, off_t size) { FAILING(ftruncate, fd, fd, size); }

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
	int error = 0;
	switch (fault_from("renameat", -1, from, to, &error)) {
	case FAIL:
		errno = error;
		return -1;
	case PLANT:
		plant(to_dir, to);
		break;
	case SUPPLANT:
		plant(from_dir, from);
		break;
	default:
		break;
	}
	return REAL(renameat)(from_dir, from, to_dir, to);
}

/* How the command looks at a name before it renames or removes it. */
int fstatat(int dir, const char *name, struct stat *st, int flags)
{
	PLANTING(fstatat, -1, dir, name, dir, name, st, flags);
}

/* The same call on x86_64, under its large-file name. */
int fstatat64(int dir, const char *name, struct stat64 *st, int flags)
{
	PLANTING(fstatat, -1, dir, name, dir, name, (struct stat *)st, flags);
}

int unlinkat(int dir, const char *name, int flags)
{
	PLANTING(unlinkat, -1, -1, name, dir, name, flags);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
	PLANTING(renameat2, -1, to_dir, to, from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
	PLANTING(linkat, -1, to_dir, to, from_dir, from, to_dir, to, flags);
}

int fsetxattr(int fd, const char *name, const void *value, size_t len, int flags)
{
	int error = 0;
	enum effect e = fault_for("fsetxattr", fd, &error);
	if (e == FAIL) {
		errno = error;
		return -1;
	}
	if (e == PRESET)
		REAL(fsetxattr)(fd, name, "preset", 6, 0);
	return REAL(fsetxattr)(fd, name, value, len, flags);
}

ssize_t getrandom(void *buf, size_t len, unsigned flags)
{
	int error = 0;
	switch (fault_for("getrandom", -1, &error)) {
	case FAIL:
		errno = error;
		return -1;
	case FIXED:
		memset(buf, 0, len);
		return (ssize_t)len;
	default:
		return REAL(getrandom)(buf, len, flags);
	}
}

int fstat(int fd, struct stat *st)
{
	int error = 0;
	enum effect e = fault_for("fstat", -1, &error);
	if (e == FAIL) {
		errno = error;
		return -1;
	}
	int r = REAL(fstat)(fd, st);
	if (r == 0 && e == FAT && S_ISREG(st->st_mode))
		st->st_mode = (st->st_mode & ~07777u) | 0700;
	return r;
}

static int opening(const char *call, const char *path, int flags, mode_t mode)
{
	int error = 0;
	enum effect e = fault_for("open", -1, &error);
	if (e == FAIL) {
		errno = error;
		return -1;
	}
	if (e == VANISH && !strchr(path, '/'))
		unlink(path);
	int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, call);
	return real(path, flags, mode);
}

/* open and open64 are one call under two names. */
#define OPEN(call)                                                      \
	int call(const char *path, int flags, ...)                      \
	{                                                               \
		mode_t mode = 0;                                        \
		if (flags & (O_CREAT | __O_TMPFILE)) {                  \
			va_list ap;                                     \
			va_start(ap, flags);                            \
			mode = va_arg(ap, mode_t);                      \
			va_end(ap);                                     \
		}                                                       \
		return opening(#call, path, flags, mode);               \
	}
OPEN(open)
OPEN(open64)

int openat(int dir, const char *path, int flags, ...)
{
	mode_t mode = 0;
	if (flags & (O_CREAT | __O_TMPFILE)) {
		va_list ap;
		va_start(ap, flags);
		mode = va_arg(ap, mode_t);
		va_end(ap);
	}
	int error = 0;
	enum effect e = NONE;
	if ((flags & O_TMPFILE) == O_TMPFILE)
		e = fault_for("tmpfile", -1, &error);
	else if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
		e = fault_on("excl", -1, path, &error);
	if (e == FAIL) {
		errno = error;
		return -1;
	}
	if (e == PLANT)
		plant(dir, path);
	return REAL(openat)(dir, path, flags, mode);
}
