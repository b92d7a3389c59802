# The public headers alone: each compiles as C++ on its own, and a C
# compiler stops at the one #error that says the header is C++, instead of
# burying it under the errors of the C++ declarations after it.
#
#   cmake -DCC=<c compiler> -DCXX=<c++ compiler> -DINCLUDE=<include folder>
#         -DWORK=<scratch folder> -P header_alone.cmake

foreach(header wmvcore/wmvcore.h wmvcore/com_ptr.h)
  string(MAKE_C_IDENTIFIER ${header} id)
  file(WRITE ${WORK}/${id}.cpp "#include <${header}>\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror
                          -I${INCLUDE} ${WORK}/${id}.cpp
    RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${header} alone does not compile as C++:\n${err}")
  endif()
  file(WRITE ${WORK}/${id}.c "#include <${header}>\n")
  execute_process(COMMAND ${CC} -fsyntax-only -I${INCLUDE} ${WORK}/${id}.c
    RESULT_VARIABLE result ERROR_VARIABLE err)
  string(REGEX MATCHALL "error:" errors "${err}")
  list(LENGTH errors count)
  if(result EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "include it from C\\+\\+")
    message(FATAL_ERROR "${header} as C: want its one #error, got ${count} errors:\n${err}")
  endif()
endforeach()
