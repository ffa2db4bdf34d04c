# Writes the header that names the commit the build was made from (cmake -P, at every build):
#   -DSOURCE_DIR=<the source tree> -DOUTPUT=<the header>
# A value taken when CMake configures would go stale with the next commit, so the build runs this
# each time; the header is rewritten only when its text changes, so an unchanged commit rebuilds
# nothing. A tree without history (an unpacked archive, no git at hand) names no commit.
set(commit "")
set(date "")
find_program(GIT git)
if(GIT)
  # The tree's own history only: an unpacked archive that lies inside another repository must
  # not take that repository's commit.
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%h%n%cd --date=short
      OUTPUT_VARIABLE log OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND log MATCHES "^([0-9a-f]+)\n([0-9]+-[0-9]+-[0-9]+)$")
      set(commit ${CMAKE_MATCH_1})
      set(date ${CMAKE_MATCH_2})
    endif()
  endif()
endif()
set(text "// Written by cmake/build_id.cmake at build time.\n#pragma once\n#define VESK_BUILD_COMMIT \"${commit}\"\n#define VESK_BUILD_DATE \"${date}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
