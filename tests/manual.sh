#!/bin/sh
# The manual as a terminal shows it: at 80 columns no line runs past the
# edge, at 80 and 60 no word of the synopsis is hyphenated, and no indent
# (.RS) is left open into the next entry or section.
page=$1
failures=0
fail()
{
	echo "$page: $*"
	failures=$((failures + 1))
}
for width in 80 60; do
	# man as a user's terminal runs it; groff alone where there is no man.
	if command -v man >/dev/null; then
		text=$(MANWIDTH=$width man -E UTF-8 -l "$page" | col -bx) || fail "man failed"
	else
		text=$(groff -t -man -Tutf8 -P -cbou -rLL=${width}n "$page") || fail "groff failed"
	fi
	if [ $width = 80 ]; then
		long=$(printf '%s\n' "$text" | LC_ALL=C.UTF-8 grep -E '^.{81}')
		[ -z "$long" ] || fail "at 80 columns, past the edge: $long"
	fi
	split=$(printf '%s\n' "$text" | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' | grep '‐$')
	[ -z "$split" ] || fail "at $width columns, the synopsis hyphenates: $split"
done
open=$(awk '/^\.RS/ { depth++ } /^\.RE/ { depth-- }
	/^\.(TP|SH|SS)/ && depth { print FILENAME ":" NR ": " $0; depth = 0 }' "$page")
[ -z "$open" ] || fail "an indent left open before $open"
[ $failures = 0 ] && echo "manual: as a terminal shows it, as expected"
exit $((failures > 0))
