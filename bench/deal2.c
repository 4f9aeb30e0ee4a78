/*
 * The peer for an interleaved split: the short program a user writes to put
 * the even bytes of an image in one file and the odd bytes in another,
 * reading a megabyte at a time.
 */
#include <stdio.h>

int main(int argc, char **argv)
{
	static unsigned char buf[1 << 20];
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
	while ((n = fread(buf, 1, sizeof buf, in)) > 0)
		for (i = 0; i < n; i++)
			putc(buf[i], i % 2 ? odd : even);
	if (ferror(in) || fclose(even) != 0 || fclose(odd) != 0) {
		perror("deal2");
		return 1;
	}
	return 0;
}
