# Run by cpack once the files are staged: the archives take their time stamps
# and modes from the files, so the files take SOURCE_DATE_EPOCH, and the
# modes a distribution gives (folders 0755, files 0644 or 0755) whatever the
# builder's umask.
execute_process(COMMAND chmod -R u=rwX,go=rX ${CPACK_TEMPORARY_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
	file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
	execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${CPACK_TEMPORARY_DIRECTORY}
		${staged} COMMAND_ERROR_IS_FATAL ANY)
endif()
