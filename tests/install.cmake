# Installs a build into a scratch prefix and checks that the command, its
# manual and its completions land where they belong, and nothing else.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
	RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
	message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/mbtrim share/man/man1/mbtrim.1.gz share/bash-completion/completions/mbtrim
		share/zsh/site-functions/_mbtrim)
	if(NOT EXISTS ${PREFIX}/${file})
		message(FATAL_ERROR "not installed: ${file}")
	endif()
endforeach()
# What only the .deb carries.
foreach(file share/doc/mbtrim share/lintian share/zsh/vendor-completions)
	if(EXISTS ${PREFIX}/${file})
		message(FATAL_ERROR "installed, but only the package should have it: ${file}")
	endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/mbtrim OUTPUT_VARIABLE usage)
if(NOT usage STREQUAL "mbtrim.exe <inputrom> <outputrom> <size>\n")
	message(FATAL_ERROR "the installed command does not run: ${usage}")
endif()
