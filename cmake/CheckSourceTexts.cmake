cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source root> -P CheckSourceTexts.cmake
# Fails when a string literal of the C++ sources names what is held in one place elsewhere:
# - a `CRV_` variable that is no row of the table in src/cli/config.cpp (the sources under src/,
#   bench/ and fuzz/): every variable the program reads, and every one a message or a help text
#   points to, is a row, which the README's table and the bug report's environment list follow.
#   "CRV_" alone (the prefix every row begins with) names none.
# - the program's version or build id (every source, the tests' too): CMakeLists.txt holds them
#   once, and code asks src/lib/version.h, so a new version touches no test.
# Literals are read as the other checks read them (comments left out, raw strings too).
include(${CMAKE_CURRENT_LIST_DIR}/SourceText.cmake)

file(READ ${ROOT}/src/cli/config.cpp table_text)
string(REGEX MATCHALL "EnvVar{\"CRV_[A-Z0-9_]+\"" rows "${table_text}")
set(names "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^EnvVar{\"(.*)\"$" "\\1" name "${row}")
  list(APPEND names "${name}")
endforeach()
list(LENGTH names name_count)
if(name_count LESS 20)
  message(FATAL_ERROR "found only ${name_count} CRV_ rows in src/cli/config.cpp")
endif()

file(STRINGS ${ROOT}/CMakeLists.txt project_line REGEX "^project\\(corvane VERSION [0-9.]+")
file(STRINGS ${ROOT}/CMakeLists.txt prerelease_line REGEX "^set\\(CORVANE_PRERELEASE \"[^\"]*\"\\)")
file(STRINGS ${ROOT}/CMakeLists.txt build_line REGEX "^set\\(CORVANE_BUILD_ID \"[^\"]*\"\\)")
string(REGEX REPLACE "^project\\(corvane VERSION ([0-9.]+).*" "\\1" version "${project_line}")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" prerelease "${prerelease_line}")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" build_id "${build_line}")
if(version STREQUAL "" OR prerelease STREQUAL "" OR build_id STREQUAL "")
  message(FATAL_ERROR "no version, pre-release tag or build id found in ${ROOT}/CMakeLists.txt")
endif()
set(tool_version "${version}-${prerelease}")

corvane_source_files(read_names ${ROOT} src bench fuzz)
corvane_source_files(all ${ROOT} src tests bench fuzz)
set(errors "")
foreach(file IN LISTS all)
  # Only a file that holds one of the texts at all is read as source.
  file(READ ${ROOT}/${file} whole)
  string(FIND "${whole}" "${tool_version}" at_version)
  string(FIND "${whole}" "${build_id}" at_build)
  string(FIND "${whole}" "CRV_" at_name)
  if(at_version EQUAL -1 AND at_build EQUAL -1 AND (at_name EQUAL -1 OR NOT file IN_LIST read_names))
    continue()
  endif()
  corvane_read_source(${ROOT}/${file} code literals raw)
  foreach(literal IN LISTS literals)
    corvane_source_text("${literal}" shown)
    string(FIND "${literal}" "${tool_version}" at_version)
    string(FIND "${literal}" "${build_id}" at_build)
    if(at_version GREATER -1 OR at_build GREATER -1)
      string(APPEND errors "  ${file}: \"${shown}\" writes the version out: ask lib::version_text or lib::tool_version\n")
    endif()
    if(NOT file IN_LIST read_names)
      continue()
    endif()
    string(REGEX MATCHALL "CRV_[A-Z0-9_]+" used "${literal}")
    foreach(name IN LISTS used)
      if(NOT name IN_LIST names)
        string(APPEND errors "  ${file}: ${name} is no row of the table in src/cli/config.cpp\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "texts held in one place, written elsewhere:\n${errors}")
endif()
