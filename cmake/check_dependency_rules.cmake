# The folder rules of the kit, checked on the includes of every source file:
#   - zormedia's container reaches the codec only through the two exports
#     in zormedia.h: nothing in src/container/ includes a codec header;
#   - the codec never sees a file: src/codec/ includes no container header
#     and no header of the system's file or stream I/O;
#   - no deliverable includes a header of another deliverable;
#   - a platform layer is reached only through its public headers: the
#     headers of platform/<layer>/src/ are included inside that layer alone.
# A header is known by its file name, which is unique across the tree.
#
#   cmake -DKIT_ROOT=<source tree> -P check_dependency_rules.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT KIT_ROOT)
  message(FATAL_ERROR "KIT_ROOT is not set")
endif()

set(deliverables zormedia xpmimage asfmedia convdemo)
set(layers platform/wmvcore platform/qvx)
set(system_io_headers
  cstdio stdio.h fstream iostream istream ostream filesystem
  fcntl.h unistd.h io.h windows.h)

# The include names of one file, in the variable named by `out`.
function(includes_of file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(sources_below folder out)
  file(GLOB_RECURSE found LIST_DIRECTORIES false
    ${KIT_ROOT}/${folder}/*.h ${KIT_ROOT}/${folder}/*.c ${KIT_ROOT}/${folder}/*.cpp)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(header_names folder out)
  file(GLOB_RECURSE found LIST_DIRECTORIES false ${KIT_ROOT}/${folder}/*.h)
  set(names "")
  foreach(f IN LISTS found)
    get_filename_component(n ${f} NAME)
    list(APPEND names ${n})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(faults "")
macro(fault text)
  list(APPEND faults "${text}")
endmacro()

# The container and the codec.
sources_below(zormedia/src/container container_files)
foreach(f IN LISTS container_files)
  includes_of(${f} names)
  foreach(n IN LISTS names)
    if(n MATCHES "^codec/")
      fault("${f}: the container includes the codec header ${n}")
    endif()
  endforeach()
endforeach()
sources_below(zormedia/src/codec codec_files)
foreach(f IN LISTS codec_files)
  includes_of(${f} names)
  foreach(n IN LISTS names)
    if(n MATCHES "^container/")
      fault("${f}: the codec includes the container header ${n}")
    elseif(n MATCHES "^sys/" OR n IN_LIST system_io_headers)
      fault("${f}: the codec includes the I/O header ${n}")
    endif()
  endforeach()
endforeach()

# Deliverables among themselves, and the platform layers' own headers.
foreach(d IN LISTS deliverables layers)
  header_names(${d} own_${d})
endforeach()
foreach(l IN LISTS layers)
  header_names(${l}/src inner_${l})
endforeach()
foreach(d IN LISTS deliverables layers)
  sources_below(${d} files)
  foreach(f IN LISTS files)
    includes_of(${f} names)
    foreach(n IN LISTS names)
      get_filename_component(base ${n} NAME)
      if(base IN_LIST own_${d})
        continue()
      endif()
      foreach(other IN LISTS deliverables)
        if(NOT other STREQUAL d AND base IN_LIST own_${other})
          fault("${f}: includes ${n} of ${other}")
        endif()
      endforeach()
      foreach(l IN LISTS layers)
        if(NOT l STREQUAL d AND base IN_LIST inner_${l})
          fault("${f}: includes ${n} from inside ${l}; use its public header")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Dependency rules broken:\n  ${text}")
endif()
list(LENGTH container_files nc)
list(LENGTH codec_files nk)
message(STATUS "Dependency rules hold (${nc} container and ${nk} codec files checked)")
