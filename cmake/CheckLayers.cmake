cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source root> -DTABLE=<layers.txt> -P CheckLayers.cmake
# Fails when a file includes a project header it may not use. TABLE lines:
#   src/<folder>=<folder>,<folder of a library it links directly>,...
#   tests/<dir>=<folder>,...   (bench/<dir> likewise: the folders of all its programs link)
# Folders are relative to src/. The rules:
# - A library's files include headers of their own folder and of the libraries they link
#   directly: a header reached only through another library's dependencies must be linked
#   directly first, so every dependency is declared where it is used.
# - A test or benchmark file includes headers of the libraries its folder's programs link, and of
#   everything below them.
# - Nothing includes another library's detail/ headers, except the tests and benchmarks of that
#   library (the folder below tests/ or bench/ named like the library's).
file(STRINGS ${TABLE} rows)
set(lib_folders "")
set(program_dirs "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "=.*" "" key "${row}")
  string(REGEX REPLACE ".*=" "" allowed "${row}")
  string(REPLACE "," ";" allowed "${allowed}")
  set(ALLOWED_${key} ${allowed})
  if(key MATCHES "^src/(.*)")
    list(APPEND lib_folders ${CMAKE_MATCH_1})
  else()
    list(APPEND program_dirs ${key})
  endif()
endforeach()
set(SRC ${ROOT}/src)

# The longest entry of LIST that prefixes PATH as a folder.
function(longest_prefix path list out)
  set(best "")
  foreach(f IN LISTS ${list})
    string(LENGTH "${f}" n)
    string(LENGTH "${best}" b)
    if(path MATCHES "^${f}/" AND n GREATER b)
      set(best ${f})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(errors "")
# check_file(<file relative to ROOT> <table key> <library folder whose detail/ it may use>)
function(check_file file key own)
  file(STRINGS ${ROOT}/${file} includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT EXISTS ${SRC}/${header})
      continue() # a test or benchmark helper, a generated header
    endif()
    longest_prefix(${header} lib_folders target)
    if(target STREQUAL "")
      continue()
    endif()
    if(NOT target IN_LIST ALLOWED_${key})
      string(APPEND errors "  ${file}: includes ${header}, but ${key} does not link ${target} directly\n")
    elseif(NOT target STREQUAL own AND header MATCHES "^${target}/(.*/)?detail/")
      string(APPEND errors "  ${file}: includes ${header}, internal to ${target}\n")
    endif()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS lib_folders)
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${folder}/*.h ${SRC}/${folder}/*.cpp
       ${SRC}/${folder}/*.h.in)
  foreach(file IN LISTS files)
    longest_prefix(${file} lib_folders owner)
    if(owner STREQUAL folder)
      check_file(src/${file} src/${folder} ${folder})
    endif()
  endforeach()
endforeach()

foreach(top tests bench)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/*.h ${ROOT}/${top}/*.cpp)
  foreach(file IN LISTS files)
    longest_prefix(${file} program_dirs dir)
    if(dir STREQUAL "")
      continue() # no program of the build compiles it
    endif()
    string(REGEX REPLACE "^${top}/" "" rel "${file}")
    longest_prefix(${rel} lib_folders own)
    check_file(${file} ${dir} "${own}")
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "Includes across the library layers:\n${errors}")
endif()
