/*
 * The peer for an interleaved split: the short program a user writes to put
 * the even bytes of an image in one file and the odd bytes in another. It
 * reads a megabyte at a time, copies the even and the odd bytes into two
 * half-size buffers and writes each with one fwrite.
 */
#include <stdio.h>

int main(int argc, char **argv)
{
	static unsigned char buf[1 << 20], evens[1 << 19], odds[1 << 19];
	FILE *in, *even, *odd;
	size_t n, i;

	if (argc != 4) {
		fprintf(stderr, "usage: deal2 IN EVEN ODD\n");
		return 2;
	}
	in = fopen(argv[1], "rb");
	even = fopen(argv[2], "wb");
	odd = fopen(argv[3], "wb");
	if (!in || !even || !odd) {
		perror("deal2");
		return 1;
	}
	while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
		for (i = 0; i < n / 2; i++) {
			evens[i] = buf[2 * i];
			odds[i] = buf[2 * i + 1];
		}
		if (n % 2)
			evens[n / 2] = buf[n - 1];
		if (fwrite(evens, 1, (n + 1) / 2, even) != (n + 1) / 2 ||
		    fwrite(odds, 1, n / 2, odd) != n / 2) {
			perror("deal2");
			return 1;
		}
	}
	if (ferror(in) || fclose(even) != 0 || fclose(odd) != 0) {
		perror("deal2");
		return 1;
	}
	return 0;
}
