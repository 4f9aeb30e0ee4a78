# Run by cpack: every time stamp in a package is SOURCE_DATE_EPOCH, or else
# the time of the last commit, so that the same sources give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_LAST_COMMIT_TIME)
	set(ENV{SOURCE_DATE_EPOCH} ${CPACK_LAST_COMMIT_TIME})
endif()
