/*
 * A fault injector for the tests, loaded into the command with LD_PRELOAD.
 * MBTRIM_FAULTS holds up to eight comma-separated faults, each CALL@N=EFFECT:
 *   CALL    read, write, pread, copy_file_range, sendfile, close,
 *           renameat, renameat2, unlinkat, linkat, fchmod, fchown,
 *           ftruncate, fsetxattr, or tmpfile (an openat with O_TMPFILE)
 *   N       which call of it, counted from 1 (those on descriptors 0 to 2 do
 *           not count), or * for every call
 *   EFFECT  an errno number to fail with, "short" to move half the bytes asked
 *           for, or "zero" to return 0 without doing anything
 * For example copy_file_range@*=18 is a kernel that cannot copy between the
 * files, and write@2=short makes the second write come back short.
 * Written in C so that no sanitizer or C++ runtime comes with it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

enum effect { NONE, FAIL, SHORTEN, ZERO };

struct fault {
	char call[32];
	long nth; /* 0 for every call */
	enum effect effect;
	int error;
};

static struct fault faults[8];
static int nfaults = -1;
static long calls[8]; /* how many calls each fault's CALL has seen */

static void parse_faults(void)
{
	const char *text = getenv("MBTRIM_FAULTS");
	nfaults = 0;
	while (text && *text && nfaults < 8) {
		struct fault *f = &faults[nfaults];
		char nth[16], effect[16];
		if (sscanf(text, "%31[a-z_0-9]@%15[0-9*]=%15[a-z0-9]", f->call, nth, effect) != 3)
			break;
		f->nth = strcmp(nth, "*") == 0 ? 0 : atol(nth);
		f->effect = strcmp(effect, "short") == 0 ? SHORTEN : strcmp(effect, "zero") == 0 ? ZERO : FAIL;
		f->error = atoi(effect);
		++nfaults;
		text = strchr(text, ',');
		text = text ? text + 1 : NULL;
	}
}

/* What the call being made now is to do; error gets the errno for FAIL. */
static enum effect fault_for(const char *call, int fd, int *error)
{
	enum effect e = NONE;
	if (nfaults < 0)
		parse_faults();
	if (fd >= 0 && fd < 3)
		return NONE;
	for (int i = 0; i < nfaults; ++i) {
		if (strcmp(faults[i].call, call) != 0)
			continue;
		++calls[i];
		if (e == NONE && (faults[i].nth == 0 || faults[i].nth == calls[i])) {
			e = faults[i].effect;
			*error = faults[i].error;
		}
	}
	return e;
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
		case NONE:                                              \
			break;                                          \
		}                                                       \
		__typeof__(&call) real = (__typeof__(&call))dlsym(RTLD_NEXT, #call); \
		return real(__VA_ARGS__);                               \
	} while (0)

/* The others can only fail. */
#define FAILING(call, fd, ...)                                          \
	do {                                                            \
		int error = 0;                                          \
		if (fault_for(#call, fd, &error) == FAIL) {             \
			errno = error;                                  \
			return -1;                                      \
		}                                                       \
		__typeof__(&call) real = (__typeof__(&call))dlsym(RTLD_NEXT, #call); \
		return real(__VA_ARGS__);                               \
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
	FAILING(renameat, -1, from_dir, from, to_dir, to);
}

int unlinkat(int dir, const char *name, int flags) { FAILING(unlinkat, -1, dir, name, flags); }

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
	FAILING(renameat2, -1, from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
	FAILING(linkat, -1, from_dir, from, to_dir, to, flags);
}

int fsetxattr(int fd, const char *name, const void *value, size_t len, int flags)
{
	FAILING(fsetxattr, fd, fd, name, value, len, flags);
}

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
	if ((flags & O_TMPFILE) == O_TMPFILE && fault_for("tmpfile", -1, &error) == FAIL) {
		errno = error;
		return -1;
	}
	int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
	return real(dir, path, flags, mode);
}
