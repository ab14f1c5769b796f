# Writes OUT, the header with the version text of srfs1: VERSION, and when
# SOURCE_DIR is a git checkout, the commit (with "-modified" when the working
# tree differs from it). The file is rewritten only when its text changes, so
# an unchanged commit rebuilds nothing.
set(text "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND commit)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND changes)
      set(commit "${commit}-modified")
    endif()
    set(text "${VERSION} (commit ${commit})")
  endif()
endif()
set(content "// Made by cmake/version.cmake at build time.\n#pragma once\n#define SRFS1_VERSION \"${VERSION}\"\n#define SRFS1_VERSION_TEXT \"${text}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
