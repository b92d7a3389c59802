# Shared CMake helpers for the kit's libraries.

# Warnings every target of ours is built with.
function(kit_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion>
    $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra>)
endfunction()

# kit_library(<folder> <label>) adds the folder of one library (or program)
# and gives every test in it and below the CTest label <label>, so that
# `ctest -L <label>` runs that library's tests alone, GoogleTest cases
# discovered at test time included. The label is set on each folder: CTest
# does not hand a folder's labels down to the folders below it.
function(kit_library folder label)
  add_subdirectory(${folder})
  kit_label_folder(${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${label})
endfunction()

function(kit_label_folder folder label)
  set_property(DIRECTORY ${folder} APPEND PROPERTY LABELS ${label})
  get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS below)
    kit_label_folder(${sub} ${label})
  endforeach()
endfunction()

# kit_install_library(<target>
#     HEADERS <public headers...>
#     [HEADER_SUBDIR <folder below the include folder>]
#     DESCRIPTION <one line for pkg-config>
#     [PC_REQUIRES <pkg-config modules of dependencies>]
#     [PC_LIBS_PRIVATE <extra -l flags>]
#     [DEPENDENCIES <package names for find_dependency>])
#
# Installs the shared library, its headers, a CMake package
# (find_package(<target>) gives <target>::<target>) with a version file, and
# a pkg-config file <target>.pc. HEADER_SUBDIR keeps headers that declare
# global names (wmvcore's HRESULT, GUID, TRUE) out of the top include folder.
function(kit_install_library target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;HEADER_SUBDIR" "HEADERS;PC_REQUIRES;PC_LIBS_PRIVATE;DEPENDENCIES" ${ARGN})
  include(CMakePackageConfigHelpers)

  get_target_property(version ${target} VERSION)
  if(NOT version)
    set(version ${PROJECT_VERSION})
  endif()

  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_HEADER_SUBDIR})
  install(EXPORT ${target}Targets NAMESPACE ${target}::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})

  set(KIT_PACKAGE ${target})
  set(KIT_DEPENDENCIES "")
  foreach(dep IN LISTS ARG_DEPENDENCIES)
    string(APPEND KIT_DEPENDENCIES "find_dependency(${dep})\n")
  endforeach()
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/KitConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${version} COMPATIBILITY SameMajorVersion)
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})

  # The prefix is found from the .pc file's own place, so that
  # `cmake --install --prefix DIR` gives a file that points into DIR.
  file(RELATIVE_PATH KIT_PC_PREFIX_FROM_PCDIR
    "/kit/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/kit")
  string(REGEX REPLACE "/$" "" KIT_PC_PREFIX_FROM_PCDIR "${KIT_PC_PREFIX_FROM_PCDIR}")
  set(KIT_PC_NAME ${target})
  set(KIT_PC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(KIT_PC_VERSION ${version})
  list(JOIN ARG_PC_REQUIRES " " KIT_PC_REQUIRES)
  list(JOIN ARG_PC_LIBS_PRIVATE " " KIT_PC_LIBS_PRIVATE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kit.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# kit_version_from_header(<prefix> <header>) reads <PREFIX>_VERSION_MAJOR,
# _MINOR and _PATCH macros from a public header and sets <prefix>_VERSION and
# <prefix>_SOVERSION in the caller's scope.
function(kit_version_from_header prefix header)
  # The directive may be indented after the hash (inside a conditional).
  file(STRINGS ${header} lines REGEX "#[ \t]*define[ \t]+[A-Z_]+_VERSION_(MAJOR|MINOR|PATCH)[ \t]")
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "_VERSION_${part}[ \t]+([0-9]+)" _ "${lines}")
    set(${part} "${CMAKE_MATCH_1}")
    if(${part} STREQUAL "")
      message(FATAL_ERROR "${header}: no _VERSION_${part} macro with a number")
    endif()
  endforeach()
  set(${prefix}_VERSION "${MAJOR}.${MINOR}.${PATCH}" PARENT_SCOPE)
  set(${prefix}_SOVERSION "${MAJOR}" PARENT_SCOPE)
endfunction()

include(KitFuzz)
