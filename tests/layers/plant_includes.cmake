cmake_minimum_required(VERSION 3.20)
# Plants one forbidden #include at a time in a copy of the tree (COPY) and
# expects the layering check (CHECK) to fail on it with the message given;
# the copy with only allowed includes added must pass.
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

# A header in each library folder to include, and a file that includes
# only what it may: the copy with these must still pass.
foreach(folder frame meta pathtree gen cli tools/qel-meta tools/common)
  file(WRITE "${COPY}/${folder}/planted.h" "#pragma once\n")
endforeach()
file(WRITE "${COPY}/gen/planted_ok.cc"
  "#include \"gen/planted.h\"\n#include \"../meta/planted.h\"\n#include \"qel.h\"\n#include <vem.h>\n#include <string>\n")
file(WRITE "${COPY}/tools/qel/planted_ok.h" "#pragma once\n")
file(WRITE "${COPY}/tools/qel/planted_ok.cc"
  "#include \"qel.h\"\n#include <shell_parser.h>\n#include \"planted_ok.h\"\n#include \"../common/planted.h\"\n")

set(failures "")
run_check(rc text)
if(NOT rc EQUAL 0 OR NOT text MATCHES "all downward")
  string(APPEND failures "the copy with allowed includes does not pass:\n${text}\n")
endif()

# file planted | its #include line | message expected
set(cases
  "meta/planted_case.h|#include \"gen/planted.h\"|upward include: meta/planted_case.h includes gen/planted.h"
  "load/planted_case.cc|#include \"../cli/planted.h\"|upward include: load/planted_case.cc includes cli/planted.h"
  "frame/planted_case.cc|  #  include \"pathtree/planted.h\"|upward include: frame/planted_case.cc includes pathtree/planted.h"
  "tools/qel/planted_case.cc|#include \"frame/planted.h\"|tools/qel/planted_case.cc includes frame/planted.h, which its folder may not use"
  "tools/qel/planted_case.cc|#include \"../qel-meta/planted.h\"|sideways include: tools/qel/planted_case.cc includes tools/qel-meta/planted.h"
  "platform/planted_case.cc|#include <qel.h>|platform/planted_case.cc includes include/qel.h, which its folder may not use"
  "platform/include/planted_case.h|#include \"../../meta/planted.h\"|platform/include/planted_case.h includes meta/planted.h, which its folder may not use"
  "include/planted_case.h|#include \"frame/planted.h\"|include/planted_case.h includes frame/planted.h, which its folder may not use"
  "gen/planted_case.cc|#include QEL_SOME_HEADER|gen/planted_case.cc: an #include of a macro cannot be checked"
  "cli/planted_case.cc|#include \"planted_nowhere.h\"|cli/planted_case.cc includes \"planted_nowhere.h\", which is in none of the tree's folders")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  file(WRITE "${COPY}/${file}" "${line}\n")
  run_check(rc text)
  file(REMOVE "${COPY}/${file}")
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
