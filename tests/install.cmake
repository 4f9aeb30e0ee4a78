# Installs a build into a scratch prefix and checks that the command and its
# manual land where users look for them.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
	RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
	message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/mbtrim share/man/man1/mbtrim.1.gz)
	if(NOT EXISTS ${PREFIX}/${file})
		message(FATAL_ERROR "not installed: ${file}")
	endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/mbtrim OUTPUT_VARIABLE usage)
if(NOT usage STREQUAL "mbtrim.exe <inputrom> <outputrom> <size>\n")
	message(FATAL_ERROR "the installed command does not run: ${usage}")
endif()
