#!/usr/bin/env bash
# Drives the bash completion as bash does: the words typed so far in
# COMP_WORDS, the one being completed in COMP_CWORD, and what it offers in
# COMPREPLY, sorted. With the command and the zsh completion, checks that
# both offer every option of the help and every word the command takes as a
# value. Usage: completion.sh mbtrim.bash [mbtrim _mbtrim]
set -u
source "$1"
mbtrim=${2:-} zsh_completion=${3:+$(realpath "$3")}
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch game.rom guide.txt "my game.rom"
failures=0

# offers WANT WORD...: completing the last word offers WANT, sorted, each
# offer between | and |; in_order WANT WORD... wants them in that order.
complete_words()
{
	COMP_WORDS=("$@")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	_mbtrim 2>/dev/null
}
check()
{
	local want=$1 got=$2
	shift 2
	if [[ $got != "$want" ]]; then
		echo "completing '$*': got '$got', want '$want'"
		failures=$((failures + 1))
	fi
}
offers()
{
	local want=$1
	shift
	complete_words "$@"
	check "$want" "$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort |
		sed 's/.*/|&|/' | tr -d '\n')" "$@"
}
in_order()
{
	local want=$1
	shift
	complete_words "$@"
	check "$want" "$( ((${#COMPREPLY[@]})) && printf '|%s|' "${COMPREPLY[@]}")" "$@"
}

offers "|--mirror|" mbtrim --mi
offers "|--json|" mbtrim --js
offers "|--dat=|" mbtrim -i --da
offers "|--swap=4|" mbtrim --swap=4
offers "|--dat=game.rom||--dat=guide.txt|" mbtrim -i --dat=g
offers "|--pad||--pad=|" mbtrim --pa
offers "|--skip=|" mbtrim --sk
offers "|auto|" mbtrim -k 0x200 game.rom out.rom au
offers "|auto|" mbtrim --skip = 0x200 game.rom out.rom au
offers "|game.rom||guide.txt|" mbtrim g
offers "|my game.rom|" mbtrim my
offers "|game.rom|" mbtrim -p -- ga
offers "|game.rom||guide.txt||my game.rom|" mbtrim game.rom ''
offers "|auto|" mbtrim game.rom out.rom au
offers "|256k|" mbtrim -m game.rom out.rom 25
in_order "|auto||data||dat||256k||512k||1||2||4||8||16||32||64|" mbtrim game.rom out.rom ''
in_order "|1||16|" mbtrim game.rom out.rom 1
offers "" mbtrim game.rom out.rom 4 x
offers "|game.rom||guide.txt|" mbtrim -i game.rom out.rom 4 g
# Options may follow the operands.
offers "|--mirror|" mbtrim game.rom --mi
offers "" mbtrim -- game.rom --mi
# --pad=0, as bash splits it where = breaks words, and whole.
offers "|auto|" mbtrim --pad = 0 game.rom out.rom au
offers "|0||0x00||0xFF|" mbtrim --pad =
offers "|0x00||0xFF|" mbtrim --pad = 0x
offers "|--pad=0x00||--pad=0xFF|" mbtrim --pad=0x
# Chip sets: any number of files, then sizes too once a set could end.
offers "|--split|" mbtrim --spl
offers "|--interleave=|" mbtrim --inter
offers "|2||4|" mbtrim --split -w ''
offers "|--interleave=2||--interleave=4|" mbtrim --interleave=
offers "|game.rom||guide.txt|" mbtrim --split game.rom a.bin g
offers "|256k|" mbtrim --split -w 2 game.rom a.bin b.bin 25
offers "|auto|" mbtrim --join a.bin b.bin c.bin au
offers "|game.rom||guide.txt|" mbtrim --join a.bin b.bin c.bin g
offers "|--sums|" mbtrim -i --su
offers "|--truncate|" mbtrim --split --tr
offers "|--fit-names|" mbtrim --fi
offers "|header|" mbtrim -k he
offers "|--skip=header|" mbtrim --skip=he
# Records, SMD, DATs and the size dat, in every form of the command.
offers "|--from=|" mbtrim --fr
offers "|--from=bin||--from=ihex||--from=smd||--from=srec|" mbtrim --from=
offers "|ihex|" mbtrim --from = ih
offers "|--to=bin||--to=ihex||--to=srec|" mbtrim --split --to=
offers "|--record=|" mbtrim --to=ihex --rec
offers "|16||32|" mbtrim --record = ''
offers "|--base=|" mbtrim --ba
offers "|--truncate|" mbtrim --tr
offers "|--dat=|" mbtrim --da
offers "|--fit-names|" mbtrim --dat=snes.dat --fi
offers "|dat||data|" mbtrim --dat=snes.dat game.rom out.rom da
offers "|dat|" mbtrim --split --dat=snes.dat game.rom a.bin b.bin da
offers "" mbtrim --join a.bin b.bin c.bin da

# The words the command wants where it refuses a value, as it lists them:
# "want bin, ihex or srec", "or auto, data or dat", one a line; a word no
# completion offers where it lists none.
wants()
{
	"$mbtrim" "$@" 2>&1 >/dev/null | head -n 1 | sed 's/.*(bytes), or //; s/.*want //; s/ (.*//' |
		sed 's/ or /, /g; s/, /\n/g' | grep . || echo "(nothing-listed-by-$1)"
}
# offered WANT WORD...: completing the last word offers each of the lines of
# WANT: as it is, with its = (an option that takes a value), or after the
# option=, if the word is one.
offered()
{
	local want=$1 word prefix= missing=
	shift
	complete_words "$@"
	[[ ${COMP_WORDS[COMP_CWORD]} == *=* ]] && prefix=${COMP_WORDS[COMP_CWORD]%%=*}=
	while read -r word; do
		[[ " ${COMPREPLY[*]} " == *" $word "* || " ${COMPREPLY[*]} " == *" $word= "* ||
			" ${COMPREPLY[*]} " == *" $prefix$word "* ]] || missing+=" $word"
	done <<<"$want"
	if [[ -n $missing ]]; then
		echo "completing '$*' does not offer${missing}, which the command takes"
		failures=$((failures + 1))
	fi
}
# in_zsh WHERE WORD...: the zsh completion offers each word, an option (with
# WHERE empty) or a value in a list on a line that holds WHERE.
in_zsh()
{
	local where=$1 word
	shift
	for word; do
		if [[ -z $where ]]; then
			grep -q -e "[*'{,(]$word[]=+,)}'[-]" "$zsh_completion"
		else
			grep -F -e "$where" "$zsh_completion" | grep -q -e "[( ]$word[ )]"
		fi || { echo "_mbtrim offers no '$word' ${where:+for $where}"; failures=$((failures + 1)); }
	done
}
if [[ -n $mbtrim ]]; then
	longs=$("$mbtrim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
	shorts=$("$mbtrim" --help | sed -n 's/^  \(-[a-zA-Z]\), .*/\1/p')
	for word in $(wants --from=x a b 1) $(wants --to=x a b 1); do
		"$mbtrim" --help | grep -qw -e "$word" ||
			{ echo "the help names no format '$word'"; failures=$((failures + 1)); }
	done
	offered "$longs" mbtrim --
	for short in $shorts; do
		offered "$short" mbtrim "$short"
	done
	offered "$(wants --from=x a b 1)" mbtrim --from=
	offered "$(wants --to=x a b 1)" mbtrim --to=
	offered "$(wants --swap=3 a b 1)" mbtrim --swap=
	offered "$(wants -w3 a b 1)" mbtrim --split -w ''
	offered "$(wants --skip=x a b 1)" mbtrim --skip=
	offered "$(wants a b x)" mbtrim game.rom out.rom ''
	offered "$(wants a b x | grep -vx data)" mbtrim --split game.rom a.bin b.bin ''
	if [[ -n $zsh_completion ]]; then
		in_zsh '' $longs $shorts
		in_zsh --from= $(wants --from=x a b 1)
		in_zsh --to= $(wants --to=x a b 1)
		in_zsh --swap= $(wants --swap=3 a b 1)
		in_zsh --interleave= $(wants -w3 a b 1)
		in_zsh --skip= $(wants --skip=x a b 1)
		in_zsh :size: $(wants a b x)
	fi
fi
((failures == 0)) && echo "completion: all offers as expected"
exit $((failures > 0))
