#!/usr/bin/env bash
# Drives the bash completion as bash does: the words typed so far in
# COMP_WORDS, the one being completed in COMP_CWORD, and what it offers in
# COMPREPLY, sorted.
set -u
source "$1"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch game.rom guide.txt
failures=0

# offers WANT WORD...: completing the last word offers WANT.
offers()
{
	local want=$1 got
	shift
	COMP_WORDS=("$@")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	_mbtrim 2>/dev/null
	got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
	if [[ ${got% } != "$want" ]]; then
		echo "completing '$*': got '${got% }', want '$want'"
		failures=$((failures + 1))
	fi
}

offers "--mirror" mbtrim --mi
offers "--json" mbtrim --js
offers "--pad --pad=" mbtrim --pa
offers "game.rom guide.txt" mbtrim g
offers "game.rom" mbtrim -p -- ga
offers "game.rom guide.txt" mbtrim game.rom g
offers "auto" mbtrim game.rom out.rom au
offers "256k" mbtrim -m game.rom out.rom 25
offers "1 16" mbtrim game.rom out.rom 1
offers "" mbtrim game.rom out.rom 4 x
offers "game.rom guide.txt" mbtrim -i game.rom out.rom 4 g
offers "" mbtrim game.rom --mi
((failures == 0)) && echo "completion: all offers as expected"
exit $((failures > 0))
