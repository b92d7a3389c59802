# Plants one fault of each kind in a small tree and demands that
# check_dependency_rules.cmake refuses it, naming the file; the clean tree
# must pass. Without this, a checker whose patterns matched nothing would
# pass any tree.
#
#   cmake -DWORK=<scratch folder> -P check_dependency_rules_test.cmake

cmake_minimum_required(VERSION 3.25)

set(checker ${CMAKE_CURRENT_LIST_DIR}/check_dependency_rules.cmake)

# A tree that keeps every rule.
function(make_clean_tree root)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/zormedia/include/zormedia.h "#include <stdint.h>\n")
  file(WRITE ${root}/zormedia/src/codec/decoder.h "#include <cstdint>\n")
  file(WRITE ${root}/zormedia/src/codec/decoder.cpp "#include \"codec/decoder.h\"\n#include \"zormedia.h\"\n")
  file(WRITE ${root}/zormedia/src/container/handle.cpp "#include <cstdio>\n#include \"zormedia.h\"\n")
  file(WRITE ${root}/xpmimage/include/xpmimage.h "#include <stddef.h>\n")
  file(WRITE ${root}/asfmedia/include/asfmedia.h "#include <stdint.h>\n")
  file(WRITE ${root}/asfmedia/src/wm_reader.cpp "#include <wmvcore/wmvcore.h>\n#include \"asfmedia.h\"\n")
  file(WRITE ${root}/convdemo/main.cpp "#include \"qvx.h\"\n")
  file(WRITE ${root}/platform/wmvcore/include/wmvcore/wmvcore.h "\n")
  file(WRITE ${root}/platform/wmvcore/src/com_base.h "#include <wmvcore/wmvcore.h>\n")
  file(WRITE ${root}/platform/qvx/include/qvx.h "\n")
  file(WRITE ${root}/platform/qvx/src/trace_log.h "\n")
endfunction()

function(run_checker root result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DKIT_ROOT=${root} -P ${checker}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(root ${WORK}/dependency_rules_tree)
make_clean_tree(${root})
run_checker(${root} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the clean tree was refused:\n${output}")
endif()

# Each case: the file to write, its include line, the text the refusal names.
set(cases
  "zormedia/src/container/video.cpp|#include \"codec/decoder.h\"|the container includes the codec header"
  "zormedia/src/codec/window_coder.cpp|#include \"container/handle.h\"|the codec includes the container header"
  "zormedia/src/codec/short_coder.cpp|#include <cstdio>|the codec includes the I/O header"
  "zormedia/src/codec/bit_reader.cpp|#include <sys/stat.h>|the codec includes the I/O header"
  "asfmedia/src/wm_writer.cpp|#include \"xpmimage.h\"|of xpmimage"
  "convdemo/wMain.cpp|#include <zormedia.h>|of zormedia"
  "asfmedia/src/binding.cpp|#include \"com_base.h\"|from inside platform/wmvcore"
  "convdemo/conversion.cpp|#include \"trace_log.h\"|from inside platform/qvx")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  make_clean_tree(${root})
  file(WRITE ${root}/${file} "${line}\n")
  run_checker(${root} result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "${file} with ${line} passed the check")
  endif()
  string(FIND "${output}" "${expected}" at)
  string(FIND "${output}" "${file}" named)
  if(at EQUAL -1 OR named EQUAL -1)
    message(FATAL_ERROR "${file} with ${line}: expected \"${expected}\" naming the file, got:\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${root})
message(STATUS "every planted fault was refused")
