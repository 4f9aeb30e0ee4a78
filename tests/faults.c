/*
 * A fault injector for the tests, loaded into the command with LD_PRELOAD.
 * It makes the Nth call of one system call on a file (a descriptor above 2,
 * or any call for those that take names) go wrong in a chosen way:
 *   MBTRIM_FAULT_CALL  read, write, pread, copy_file_range, sendfile, splice,
 *                      close, renameat, unlinkat, fchmod, fchown, ftruncate
 *   MBTRIM_FAULT_NTH   which call, counted from 1 (default 1)
 *   MBTRIM_FAULT       an errno number, "short" (half the bytes) or "zero"
 *   MBTRIM_FAULT_ALL   if set, every call from the Nth on goes wrong
 * Written in C so that no sanitizer or C++ runtime comes with it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

enum effect { NONE, FAIL, SHORTEN, ZERO };

/* What the call being made now is to do; error gets the errno for FAIL. */
static enum effect fault_for(const char *call, int fd, int *error)
{
	static long seen;
	const char *want = getenv("MBTRIM_FAULT_CALL");
	const char *how = getenv("MBTRIM_FAULT");
	const char *nth_text = getenv("MBTRIM_FAULT_NTH");
	long nth = nth_text ? atol(nth_text) : 1;

	if (!want || !how || strcmp(want, call) != 0 || (fd >= 0 && fd < 3))
		return NONE;
	++seen;
	if (seen < nth || (seen > nth && !getenv("MBTRIM_FAULT_ALL")))
		return NONE;
	if (strcmp(how, "short") == 0)
		return SHORTEN;
	if (strcmp(how, "zero") == 0)
		return ZERO;
	*error = atoi(how);
	return FAIL;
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

ssize_t splice(int in, off_t *in_at, int out, off_t *out_at, size_t len, unsigned flags)
{
	MOVING(splice, in, len, in, in_at, out, out_at, len, flags);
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
