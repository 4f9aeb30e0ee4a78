# bash completion for mbtrim: options anywhere before --, file names for the
# input and the output, the sizes for the third operand (in a chip set, for
# any operand after the third), and the values that --pad= and
# --interleave= take.
_mbtrim()
{
	local cur=${COMP_WORDS[COMP_CWORD]} word operands=0 info=0 set=0 ended=0 i
	local prev=${COMP_WORDS[COMP_CWORD - 1]:-} before=${COMP_WORDS[COMP_CWORD - 2]:-}
	# Where = breaks words, bash splits --pad=0 into --pad, = and 0.
	if [[ $cur == = && $prev == --pad ]] || [[ $prev == = && $before == --pad ]]; then
		[[ $cur == = ]] && cur=
		mapfile -t COMPREPLY < <(compgen -W '0 0x00 0xFF' -- "$cur")
		return
	fi
	if [[ $cur == --pad=* ]]; then
		mapfile -t COMPREPLY < <(compgen -P --pad= -W '0 0x00 0xFF' -- "${cur#--pad=}")
		return
	fi
	if [[ $cur == --interleave=* ]]; then
		mapfile -t COMPREPLY < <(compgen -P --interleave= -W '2 4' -- "${cur#--interleave=}")
		return
	fi
	if [[ $prev == -w ]] || [[ $prev == = && $before == --interleave ]]; then
		mapfile -t COMPREPLY < <(compgen -W '2 4' -- "$cur")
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
		fi
	done
	if ((!ended)) && [[ $cur == -?* ]]; then
		mapfile -t COMPREPLY < <(compgen -W '-p --pad --pad= -m --mirror -k --skip= -l --lossless
			--split --join -w --interleave= -s --swap -i --info --json -h --help -V --version
			--' -- "$cur")
	elif ((set && operands >= 3)); then
		compopt -o filenames 2>/dev/null
		mapfile -t COMPREPLY < <(compgen -W 'auto 256k 512k 1 2 4 8 16 32 64' -- "$cur"
			compgen -f -- "$cur")
	elif ((!info && !set && operands == 2)); then
		compopt -o nosort 2>/dev/null  # smallest first, as chips come
		mapfile -t COMPREPLY < <(compgen -W 'auto data 256k 512k 1 2 4 8 16 32 64' -- "$cur")
	elif ((info || set || operands < 2)); then
		compopt -o filenames 2>/dev/null
		mapfile -t COMPREPLY < <(compgen -f -- "$cur")
	else
		COMPREPLY=()
	fi
}
complete -F _mbtrim mbtrim
