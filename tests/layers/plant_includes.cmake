cmake_minimum_required(VERSION 3.20)
# Plants one forbidden #include at a time in a copy of the tree (COPY) and
# expects the layering check (CHECK) to fail on it with the message given;
# the copy as it is must pass.
string(REPLACE "|" ";" layers "${LAYERS}")
file(REMOVE_RECURSE "${COPY}")
foreach(folder include ${layers})
  if(IS_DIRECTORY "${SOURCES}/${folder}")
    file(COPY "${SOURCES}/${folder}" DESTINATION "${COPY}"
         FILES_MATCHING PATTERN "*.h" PATTERN "*.c" PATTERN "*.cc")
  endif()
endforeach()

function(run_check out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DLAYERS=${LAYERS}" "-DSOURCES=${COPY}" -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
run_check(rc text)
if(NOT rc EQUAL 0 OR NOT text MATCHES "all downward")
  string(APPEND failures "the unplanted copy does not pass:\n${text}\n")
endif()

# file | line planted at its end | message expected
set(cases
  "meta/model.h|#include \"gen/element_data.h\"|upward include: meta/model.h includes gen/element_data.h"
  "load/loader.cc|#include \"../cli/oper.h\"|upward include: load/loader.cc includes cli/oper.h"
  "frame/text.cc|  #  include \"pathtree/tree.h\"|upward include: frame/text.cc includes pathtree/tree.h"
  "tools/qel/main.cc|#include \"frame/trace.h\"|tools/qel/main.cc includes frame/trace.h, which its folder may not use"
  "platform/vem_alloc.cc|#include <qel.h>|platform/vem_alloc.cc includes include/qel.h, which its folder may not use"
  "platform/include/vem.h|#include \"../../meta/model.h\"|platform/include/vem.h includes meta/model.h, which its folder may not use"
  "include/qel.h|#include \"frame/settings.h\"|include/qel.h includes frame/settings.h, which its folder may not use"
  "gen/values.cc|#include QEL_SOME_HEADER|gen/values.cc: an #include of a macro cannot be checked")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  if(NOT EXISTS "${COPY}/${file}")
    string(APPEND failures "${file}: not in the copy\n")
    continue()
  endif()
  file(READ "${COPY}/${file}" original)
  file(APPEND "${COPY}/${file}" "${line}\n")
  run_check(rc text)
  file(WRITE "${COPY}/${file}" "${original}")
  string(FIND "${text}" "${expected}" at)
  if(rc EQUAL 0 OR at LESS 0)
    string(APPEND failures "planting '${line}' in ${file}: expected a failure with \"${expected}\", got:\n${text}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${COPY}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH cases n)
message(STATUS "the copy passes; each of ${n} planted includes fails it")
