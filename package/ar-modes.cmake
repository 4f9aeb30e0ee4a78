# Run by cpack once a .deb is made: its ar members take their modes from the
# builder's umask, so each member header is given 0644, as under umask 022.
foreach(deb ${CPACK_PACKAGE_FILES})
	if(NOT deb MATCHES "\\.deb$")
		continue()
	endif()
	file(SIZE ${deb} total)
	set(at 8)  # past "!<arch>\n"
	while(at LESS total)
		file(READ ${deb} header OFFSET ${at} LIMIT 60)
		string(SUBSTRING "${header}" 48 10 size)
		string(STRIP "${size}" size)
		math(EXPR mode_at "${at} + 40")
		execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
			sh ${deb} ${mode_at} COMMAND_ERROR_IS_FATAL ANY)
		math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
	endwhile()
endforeach()
