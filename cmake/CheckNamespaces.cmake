cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source root> -P CheckNamespaces.cmake
# Fails when a source file under src/ opens a project namespace other than its folder's, so that a
# reader finds a name's folder from its qualifier. The rules:
# - A file in src/<a>/<b>/ belongs to `corvane::a::b`; a `detail/` folder adds `::detail` where it
#   stands (src/<a>/detail/ is `corvane::a::detail`); src/main.cpp belongs to `corvane`.
# - Every namespace the file opens whose name begins with `corvane` (a definition `namespace N {`,
#   not an alias `namespace N = ...;`) must be its folder's namespace or one inside it (such as
#   `corvane::a::detail` beside the headers of src/<a>/detail/, or a nested helper namespace).
# - A namespace opened inside another one (`namespace detail {` within `corvane::a`) is inside it by
#   construction and is not judged; neither are namespaces outside the project (`std`).
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
list(SORT files)
set(bad "")
foreach(file IN LISTS files)
  get_filename_component(dir ${file} DIRECTORY)
  string(REGEX REPLACE "^src/?" "" folder "${dir}")
  if(folder STREQUAL "")
    set(expected "corvane")
  else()
    string(REPLACE "/" "::" expected "corvane::${folder}")
  endif()
  file(STRINGS ${ROOT}/${file} lines
       REGEX "^[ \t]*(inline[ \t]+)?namespace[ \t]+corvane[A-Za-z0-9_:]*[ \t]*{")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*(inline[ \t]+)?namespace[ \t]+(corvane[A-Za-z0-9_:]*).*" "\\2" ns
           "${line}")
    if(NOT ns STREQUAL expected AND NOT ns MATCHES "^${expected}::")
      string(APPEND bad "  ${file}: opens namespace ${ns}, but ${dir} is ${expected}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Files outside their folder's namespace:\n${bad}")
endif()
