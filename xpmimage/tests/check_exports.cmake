# Compares the dynamic symbols a shared library defines with the functions
# its public header declares with the export macro.
#   cmake -DLIBRARY=<.so> -DHEADER=<header> -DNM=<nm> -P check_exports.cmake

file(READ ${HEADER} header)
string(REGEX MATCHALL "\nXPMIMAGE_API[^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(" declarations "${header}")
set(expected "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ ]*\\($" _ "${declaration}")
  list(APPEND expected ${CMAKE_MATCH_1})
endforeach()
list(SORT expected)
if(NOT expected)
  message(FATAL_ERROR "no exported declarations found in ${HEADER}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  # "address type name": only code and data count, not absolute symbols.
  if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrVvWwi] ([^ ]+)$")
    string(REGEX REPLACE "@.*" "" name "${CMAKE_MATCH_1}")
    list(APPEND exported ${name})
  endif()
endforeach()
list(SORT exported)

if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ from the header\n  header:   ${expected}\n  exported: ${exported}")
endif()
message(STATUS "exports match the header: ${exported}")
