# Checks a built zormedia.dll the way a Windows caller will meet it:
#  - its export table names exactly the functions of EXPORTS (one per line),
#    undecorated: no leading underscore, no stdcall "@n" suffix, nothing extra
#    (no C++ or runtime symbol leaking out of the static runtime);
#  - the public header declares exactly the same ZOR_API functions;
#  - the DLL calls itself by NAME in its export directory;
#  - it imports only DLLs every Windows machine has, never a MinGW runtime
#    DLL (libgcc_s_*, libstdc++-6, libwinpthread-1).
#
#   cmake -DOBJDUMP=<mingw objdump> -DDLL=<dll> -DEXPORTS=<list> -DHEADER=<h>
#         -DNAME=zormedia.dll -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP DLL EXPORTS HEADER NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_dll_exports: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${err}")
endif()
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exported "")
set(imports "")
set(dll_name "")
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" sym)
    list(APPEND exported "${sym}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dep)
    list(APPEND imports "${dep}")
  endif()
  if(line MATCHES "^Name[ \t]+[0-9a-fA-F]+ (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll_name)
  endif()
endforeach()

set(failures "")

file(STRINGS ${EXPORTS} expected REGEX "^[a-z_]+$")
list(SORT expected)
list(SORT exported)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  string(APPEND failures "export table differs from ${EXPORTS}:\n"
    "  not exported: ${missing}\n  unexpected:   ${extra}\n")
endif()

file(READ ${HEADER} header)
string(REGEX MATCHALL "ZOR_API[^;(]*[ *](zor_[a-z_0-9]+)[ \t\r\n]*\\(" decls "${header}")
set(declared "")
foreach(d IN LISTS decls)
  string(REGEX MATCH "(zor_[a-z_0-9]+)[ \t\r\n]*\\($" _ "${d}")
  list(APPEND declared "${CMAKE_MATCH_1}")
endforeach()
list(SORT declared)
if(NOT declared STREQUAL expected)
  string(APPEND failures "${HEADER} declares [${declared}], expected [${expected}]\n")
endif()

if(NOT dll_name STREQUAL NAME)
  string(APPEND failures "the export directory names the DLL '${dll_name}', expected '${NAME}'\n")
endif()

# Present on every Windows since XP; the CRT is the system msvcrt.dll (or the
# UCRT of Windows 10 when the toolchain targets it).
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll
                ucrtbase.dll)
foreach(dep IN LISTS imports)
  string(TOLOWER "${dep}" low)
  if(NOT low IN_LIST system_dlls AND NOT low MATCHES "^api-ms-win-")
    string(APPEND failures "imports ${dep}, which a Windows machine may not have\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${DLL}:\n${failures}")
endif()
list(LENGTH exported n)
message(STATUS "${DLL}: ${n} undecorated exports, imports ${imports}")
