# Read by cpack before it makes the zip. Every entry of an archive carries
# times, which cpack takes from SOURCE_DATE_EPOCH when it is set: set here to
# the time of the commit built, so that two builds of one commit give the
# same zip, byte for byte. A time the caller set is kept.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(tavik_git git)
  if(tavik_git)
    execute_process(
      COMMAND ${tavik_git} -C ${CPACK_TAVIK_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE tavik_commit_time
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE tavik_git_failed
      ERROR_QUIET)
  endif()
  if(tavik_git AND NOT tavik_git_failed AND tavik_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${tavik_commit_time})
  endif()
endif()
