cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source root> -P CheckLabelLiterals.cmake
# Fails when a file under src/ outside src/lts spells a label of the label table as a string
# literal: other libraries ask src/lts for a label by its constant or a property, so that a label
# is written in one place. The labels are the texts of src/lts/label_rows.h's `text` constants
# that hold a "<" (whole labels, prefixes such as "<defer:", suffixes such as ".<flush>"). A
# literal is reported when it equals one, begins or ends with one, or is a piece of three or more
# characters at the start of one ("<match"). Comments are left out; so are literals in which a
# label stands inside other text (messages, help).
set(rows_file ${ROOT}/src/lts/label_rows.h)
file(STRINGS ${rows_file} rows REGEX "^inline constexpr std::string_view [a-z_]+ = \"[^\"]*<[^\"]*\";")
set(labels "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[^\"]*\"([^\"]*)\";.*" "\\1" text "${row}")
  list(APPEND labels "${text}")
endforeach()
list(LENGTH labels label_count)
if(label_count LESS 10)
  message(FATAL_ERROR "found only ${label_count} label texts in ${rows_file}")
endif()

# Whether LITERAL spells one of the labels; OUT gets the label or "".
function(spelled literal out)
  string(LENGTH "${literal}" n)
  foreach(label IN LISTS labels)
    string(LENGTH "${label}" m)
    string(FIND "${literal}" "${label}" at)
    string(FIND "${literal}" "${label}" last REVERSE)
    string(FIND "${label}" "${literal}" within)
    math(EXPR tail "${n} - ${m}")
    if(at EQUAL 0 OR (last GREATER -1 AND last EQUAL tail) OR (within EQUAL 0 AND n GREATER 2))
      set(${out} "${label}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
list(SORT sources)
set(errors "")
foreach(file IN LISTS sources)
  if(file MATCHES "^src/lts/")
    continue()
  endif()
  # Only lines with a quote and a "<" can hold such a literal.
  file(STRINGS ${ROOT}/${file} lines REGEX "\".*<")
  foreach(line IN LISTS lines)
    # A comment: the whole line, or from a "//" after a blank to the end.
    string(REGEX REPLACE "^[ \t]*//.*" "" code "${line}")
    string(REGEX REPLACE "[ \t]//.*" "" code "${code}")
    string(REGEX MATCHALL "\"([^\"\\\\]|\\\\.)*\"" literals "${code}")
    foreach(quoted IN LISTS literals)
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" literal "${quoted}")
      if(NOT literal MATCHES "^\\.?<")
        continue()
      endif()
      spelled("${literal}" label)
      if(NOT label STREQUAL "")
        string(APPEND errors "  ${file}: \"${literal}\" spells the label \"${label}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "label texts spelled outside src/lts (use the constants of lts::text or ask src/lts):\n${errors}")
endif()
