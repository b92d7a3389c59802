# Fuzz targets: one helper declares each of them for both kinds of build.
#
# kit_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>]
#                [REPLAY_TEST <ctest name>] [ENVIRONMENT <VAR=value...>])
#
# Seeds: the folder corpus/<name>/ beside the CMakeLists.txt that declares
# the target. It must exist and hold at least one file; configuring fails
# otherwise, so no target can run without seeds.
#
# With KIT_BUILD_FUZZERS (clang): the libFuzzer program <name>, built with
# ASan, UBSan (every finding fatal) and -fsanitize=fuzzer. Each of our own
# libraries in LIBS, and each of ours they link in turn, is compiled once more
# for it with the same sanitizers and coverage (<lib>_fuzzing), so that a
# fault anywhere in the kit's code is seen and guides the fuzzer; the
# libraries themselves stay plain. Outside libraries (FFmpeg, Qt, libXpm)
# are linked as they are. The build folder gets fuzz_targets/<name>.txt
# (program, then seed folder), which scripts/run-fuzzers reads.
#
# Otherwise, with KIT_BUILD_TESTS: the program <name>_replay, the same
# sources over cmake/fuzz_replay_main.cpp and the plain libraries, and a CTest
# test (REPLAY_TEST, default <name>_replay) that runs it over the seeds.

set(KIT_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                   -fno-omit-frame-pointer)
set(KIT_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)

# True in <out> when <target> is a library compiled from the kit's sources.
function(_kit_fuzz_is_ours target out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  if(imported OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE inside)
  set(${out} ${inside} PARENT_SCOPE)
endfunction()

# The target an alias stands for, or the name itself.
function(_kit_fuzz_resolve name out)
  set(${out} ${name} PARENT_SCOPE)
  if(TARGET ${name})
    get_target_property(aliased ${name} ALIASED_TARGET)
    if(aliased)
      set(${out} ${aliased} PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Makes <target>_fuzzing, an instrumented object copy of one of our
# libraries, and copies of ours that it links. Its property
# KIT_FUZZ_OBJECTS lists every copy whose objects a program must link, since
# objects of an object library reach only the targets that name it.
function(_kit_fuzz_copy target)
  set(copy ${target}_fuzzing)
  if(TARGET ${copy})
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<TARGET_OBJECTS:")
      continue() # objects of another library: copied through LINK_LIBRARIES
    endif()
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE file)
    list(APPEND files "${file}")
  endforeach()
  add_library(${copy} OBJECT ${files})
  foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
            INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
            INTERFACE_COMPILE_FEATURES CXX_STANDARD C_STANDARD)
    get_target_property(v ${target} ${p})
    if(v)
      set_property(TARGET ${copy} PROPERTY ${p} "${v}")
    endif()
  endforeach()
  target_compile_options(${copy} PRIVATE ${KIT_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)

  # What the library links, with copies in place of our own libraries. A
  # library made of another's objects ($<TARGET_OBJECTS:x>) links x's copy.
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
      list(APPEND links ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(objects ${copy})
  foreach(lib IN LISTS links)
    _kit_fuzz_resolve(${lib} lib)
    _kit_fuzz_is_ours(${lib} ours)
    if(ours)
      _kit_fuzz_copy(${lib})
      target_link_libraries(${copy} PUBLIC ${lib}_fuzzing)
      get_target_property(more ${lib}_fuzzing KIT_FUZZ_OBJECTS)
      list(APPEND objects ${more})
    else()
      target_link_libraries(${copy} PUBLIC ${lib})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES objects)
  set_property(TARGET ${copy} PROPERTY KIT_FUZZ_OBJECTS ${objects})
endfunction()

function(kit_add_fuzzer name)
  cmake_parse_arguments(ARG "" "REPLAY_TEST" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  file(GLOB seed_files LIST_DIRECTORIES false ${seeds}/*)
  if(NOT seed_files)
    message(FATAL_ERROR "fuzz target ${name} has no seeds: add files to ${seeds}")
  endif()

  if(KIT_BUILD_FUZZERS)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KIT_FUZZ_FLAGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(links "")
    foreach(lib IN LISTS ARG_LIBS)
      _kit_fuzz_resolve(${lib} lib)
      _kit_fuzz_is_ours(${lib} ours)
      if(ours)
        _kit_fuzz_copy(${lib})
        get_target_property(objects ${lib}_fuzzing KIT_FUZZ_OBJECTS)
        list(APPEND links ${objects})
      else()
        list(APPEND links ${lib})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES links)
    target_link_libraries(${name} PRIVATE ${links})
    kit_warnings(${name})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets/${name}.txt
      CONTENT "$<TARGET_FILE:${name}>\n${seeds}\n")
  elseif(KIT_BUILD_TESTS)
    set(test ${ARG_REPLAY_TEST})
    if(NOT test)
      set(test ${name}_replay)
    endif()
    add_executable(${name}_replay ${ARG_SOURCES} ${KIT_FUZZ_REPLAY_MAIN})
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    kit_warnings(${name}_replay)
    add_test(NAME ${test} COMMAND ${name}_replay ${seeds})
    if(ARG_ENVIRONMENT)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  endif()
endfunction()
