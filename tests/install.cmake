# Installs a build into a scratch prefix and checks that the command, its
# manual, its completions and its package documents land where they belong.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
	RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
	message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/mbtrim share/man/man1/mbtrim.1.gz share/bash-completion/completions/mbtrim
		share/zsh/vendor-completions/_mbtrim share/doc/mbtrim/changelog.gz
		share/doc/mbtrim/copyright share/lintian/overrides/mbtrim)
	if(NOT EXISTS ${PREFIX}/${file})
		message(FATAL_ERROR "not installed: ${file}")
	endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/mbtrim OUTPUT_VARIABLE usage)
if(NOT usage STREQUAL "mbtrim.exe <inputrom> <outputrom> <size>\n")
	message(FATAL_ERROR "the installed command does not run: ${usage}")
endif()
