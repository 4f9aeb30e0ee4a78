# bash completion for mbtrim: options before the operands, file names for the
# input and the output, and common sizes for the third operand.
_mbtrim()
{
	local cur=${COMP_WORDS[COMP_CWORD]} word operands=0 info=0 ended=0 i
	for ((i = 1; i < COMP_CWORD; i++)); do
		word=${COMP_WORDS[i]}
		if ((ended)) || [[ $word == - || $word != -* ]]; then
			((operands++))
		elif [[ $word == -- ]]; then
			ended=1
		elif [[ $word == -i || $word == --info ]]; then
			info=1
		fi
	done
	if ((!ended && operands == 0)) && [[ $cur == -* ]]; then
		COMPREPLY=($(compgen -W '-p --pad --pad= -m --mirror -l --lossless -i --info --json
			-h --help -V --version --' -- "$cur"))
	elif ((!info && operands == 2)); then
		COMPREPLY=($(compgen -W 'auto data 1 2 4 8 16 32 64 256k 512k' -- "$cur"))
	elif ((info || operands < 2)); then
		compopt -o filenames 2>/dev/null
		COMPREPLY=($(compgen -f -- "$cur"))
	else
		COMPREPLY=()
	fi
}
complete -F _mbtrim mbtrim
