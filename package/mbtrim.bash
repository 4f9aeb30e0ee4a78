# bash completion for mbtrim: options anywhere before --, file names for the
# input and the output, the sizes for the third operand (in a chip set, for
# any operand after the third), and the values of --pad, --skip,
# --interleave, --swap, --from, --to, --record and --dat.

# Offers the values an option takes, attached (--skip=h), after the = that
# bash splits off where = breaks words (--skip = h), or after its short form
# (-k h); fails if the word is none of these.
_mbtrim_values()
{
	local long=$1 short=$2 values=$3
	if [[ $cur == "$long="* ]]; then
		mapfile -t COMPREPLY < <(compgen -P "$long=" -W "$values" -- "${cur#"$long="}")
	elif [[ $cur == = && $prev == "$long" ]] || [[ $prev == = && $before == "$long" ]] ||
		[[ -n $short && $prev == "$short" ]]; then
		[[ $cur == = ]] && cur=
		mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
	else
		return 1
	fi
}

_mbtrim()
{
	local cur=${COMP_WORDS[COMP_CWORD]} word operands=0 info=0 set=0 join=0 ended=0 i
	local prev=${COMP_WORDS[COMP_CWORD - 1]:-} before=${COMP_WORDS[COMP_CWORD - 2]:-}
	_mbtrim_values --pad '' '0 0x00 0xFF' && return
	_mbtrim_values --skip -k 'header 0x200 0x10' && return
	_mbtrim_values --interleave -w '2 4' && return
	_mbtrim_values --swap '' '2 4' && return
	_mbtrim_values --from '' 'bin ihex srec smd' && return
	_mbtrim_values --to '' 'bin ihex srec' && return
	_mbtrim_values --record '' '16 32' && return
	if [[ $cur == --dat=* ]]; then
		mapfile -t COMPREPLY < <(compgen -P --dat= -f -- "${cur#--dat=}")
		return
	fi
	for ((i = 1; i < COMP_CWORD; i++)); do
		word=${COMP_WORDS[i]}
		if [[ $word == -k || $word == -w ]] && ((!ended)); then
			((i++))  # its value
		elif ((ended)) || [[ $word == - || $word != -* && $word != = ]]; then
			((operands++))
		elif [[ $word == = ]]; then
			((i++))  # the value of the option before it
		elif [[ $word == -- ]]; then
			ended=1
		elif [[ $word == -i || $word == --info ]]; then
			info=1
		elif [[ $word == --split || $word == --join ]]; then
			set=1
			[[ $word == --join ]] && join=1
		fi
	done
	if ((!ended)) && [[ $cur == -?* ]]; then
		mapfile -t COMPREPLY < <(compgen -W '-p --pad --pad= -m --mirror -k --skip= -l --lossless
			--truncate --split --join -w --interleave= -s --swap --swap= --from= --to= --record=
			--base= -i --info --json --sums --jobs= --quick --dat= --fit-names -h --help -V --version
			--' -- "$cur")
	elif ((set && operands >= 3)); then
		compopt -o filenames 2>/dev/null
		mapfile -t COMPREPLY < <(compgen -W "auto $( ((join)) || echo dat) 256k 512k 1 2 4 8 16 32 64" -- "$cur"
			compgen -f -- "$cur")
	elif ((!info && !set && operands == 2)); then
		compopt -o nosort 2>/dev/null  # smallest first, as chips come
		mapfile -t COMPREPLY < <(compgen -W 'auto data dat 256k 512k 1 2 4 8 16 32 64' -- "$cur")
	elif ((info || set || operands < 2)); then
		compopt -o filenames 2>/dev/null
		mapfile -t COMPREPLY < <(compgen -f -- "$cur")
	else
		COMPREPLY=()
	fi
}
complete -F _mbtrim mbtrim
