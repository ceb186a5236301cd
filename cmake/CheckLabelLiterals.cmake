cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source root> -P CheckLabelLiterals.cmake
# Fails when a file under src/ outside src/lts spells a text of the label table as a string
# literal: other libraries ask src/lts for a label by its constant or a property, so that a label
# is written in one place. The texts are every `text` constant of src/lts/label_rows.h. Every
# string literal of a file is read (raw strings "R"(...)"" too; comments are left out), and it is
# reported when
# - it equals a text;
# - for a text holding a "<" (whole labels, prefixes such as "<defer:", suffixes such as
#   ".<flush>"): it begins or ends with the text, or is a piece of three or more characters at
#   the start of it ("<match");
# - for a text without "<", by the shape of the text itself: one that begins and ends with "."
#   (".qout.") when the literal holds it anywhere, one that begins with "." (".optional",
#   ".return") when the literal ends with it, one that ends in a character other than a letter or
#   a digit ("__queue_full__", "__qdrain__:", "tag(") when the literal begins with it; a word
#   ("tau", "return") on equality only.
# So a literal that builds a label ("{}.<flush>", "sut.{}.inevitable", "__queue_full__{}") is
# reported, while a literal in which a label stands inside other text (a message, help) is not;
# so is one that is a whole label around a placeholder ("<{}>", "<{}>\n").
# The bare words "inevitable", "optional" and "return" are keywords of the language too, and stand
# as such in src/frontend and src/report. A raw string with a delimiter ("R"x(...)x"") cannot be
# read, and is reported.
# The code itself is read too: a test of a word against both modal events written out
# (`e == lts::text::optional || e == lts::text::inevitable`, or its negation with "!=" and "&&")
# is reported, since `lts::is_modal_event` asks it.
include(${CMAKE_CURRENT_LIST_DIR}/SourceText.cmake)
set(rows_file ${ROOT}/src/lts/label_rows.h)
# A text constant however its specifiers are written (`inline static`, `static inline`), whatever
# its name holds; and no line of the file that defines a text may be one this does not read.
set(row_line "^[ \t]*((static|inline|const)[ \t]+)*constexpr[ \t]+std::string_view[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*\"[^\"]*\"[ \t]*;")
file(STRINGS ${rows_file} rows REGEX "${row_line}")
file(STRINGS ${rows_file} text_lines REGEX "^[ \t]*[a-z][^/]*constexpr[^/]*=[ \t]*\"")
foreach(line IN LISTS text_lines)
  if(NOT line MATCHES "${row_line}")
    message(FATAL_ERROR "a label text in ${rows_file} that the check cannot read (write it as "
            "`static constexpr std::string_view name = \"...\";`):\n  ${line}")
  endif()
endforeach()
set(texts "")
set(kinds "")
set(equal "")
set(begin "")
set(end "")
set(inside "")
set(pieces "")
# TEXT written as a regular expression.
function(escaped text out)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[^\"]*\"([^\"]*)\"[ \t]*;.*" "\\1" text "${row}")
  list(APPEND texts "${text}")
  escaped("${text}" re)
  list(APPEND equal "${re}")
  set(kind word)
  if(text MATCHES "<")
    set(kind angle)
    list(APPEND begin "${re}")
    list(APPEND end "${re}")
    string(LENGTH "${text}" m)
    foreach(n RANGE 3 ${m})
      string(SUBSTRING "${text}" 0 ${n} piece)
      list(APPEND pieces "${piece}")
    endforeach()
  elseif(text MATCHES "^\\..*\\.$")
    set(kind fragment)
    list(APPEND inside "${re}")
  elseif(text MATCHES "^\\.")
    set(kind suffix)
    list(APPEND end "${re}")
  elseif(text MATCHES "[^A-Za-z0-9]$")
    set(kind prefix)
    list(APPEND begin "${re}")
  endif()
  list(APPEND kinds ${kind})
endforeach()
list(LENGTH texts text_count)
if(text_count LESS 30)
  message(FATAL_ERROR "found only ${text_count} label texts in ${rows_file}")
endif()
list(JOIN equal "|" equal)
list(JOIN begin "|" begin)
list(JOIN end "|" end)
list(JOIN inside "|" inside)
set(keywords "inevitable" "optional" "return")
set(keyword_folders "^src/(frontend|report)/")
# A comparison with one modal word (`== lts::text::optional`, `text::inevitable !=`), and two of
# them joined by "||" or "&&" within one statement.
string(APPEND statement_char "[^" "${CORVANE_SEMICOLON}" "{}]")
function(modal_comparison word out)
  set(${out} "([=!]=[ \t\n(*a-z:]*text::${word}[^A-Za-z0-9_]|text::${word}[ \t\n)]*[=!]=)" PARENT_SCOPE)
endfunction()
modal_comparison(optional with_optional)
modal_comparison(inevitable with_inevitable)
set(joined "${statement_char}*(\\|\\||&&)${statement_char}*")
set(modal_test "${with_optional}${joined}${with_inevitable}|${with_inevitable}${joined}${with_optional}")

# The text LITERAL spells, by the rules above, or "" (asked only once some rule has matched).
function(spelled literal out)
  string(LENGTH "${literal}" n)
  foreach(text kind IN ZIP_LISTS texts kinds)
    string(LENGTH "${text}" m)
    string(FIND "${literal}" "${text}" at)
    string(FIND "${literal}" "${text}" last REVERSE)
    string(FIND "${text}" "${literal}" within)
    math(EXPR tail "${n} - ${m}")
    set(begins FALSE)
    set(ends FALSE)
    if(at EQUAL 0)
      set(begins TRUE)
    endif()
    if(last GREATER -1 AND last EQUAL tail)
      set(ends TRUE)
    endif()
    if(literal STREQUAL text OR
       (kind STREQUAL "angle" AND (begins OR ends OR (within EQUAL 0 AND n GREATER 2))) OR
       (kind STREQUAL "prefix" AND begins) OR (kind STREQUAL "suffix" AND ends) OR
       (kind STREQUAL "fragment" AND at GREATER -1))
      set(${out} "${text}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

corvane_source_files(sources ${ROOT} src)
set(errors "")
foreach(file IN LISTS sources)
  if(file MATCHES "^src/lts/")
    continue()
  endif()
  corvane_read_source(${ROOT}/${file} code literals raw)
  foreach(opener IN LISTS raw)
    string(APPEND errors "  ${file}: a raw string ${opener}...: write R\"(...)\" so that it is read\n")
  endforeach()
  if(code MATCHES "${modal_test}")
    string(APPEND errors "  ${file}: a test of both modal events written out: ask lts::is_modal_event\n")
  endif()
  foreach(literal IN LISTS literals)
    # A whole label put together around a placeholder ("<{}>"): the rows hold every label text,
    # and a lookup by property finds the one meant.
    if(literal MATCHES "^<{[^}]*}>(\\\\n)?$")
      corvane_source_text("${literal}" shown)
      string(APPEND errors "  ${file}: \"${shown}\" builds a label by hand\n")
      continue()
    endif()
    if(literal MATCHES "^(${equal})$")
      if(literal IN_LIST keywords AND file MATCHES "${keyword_folders}")
        continue()
      endif()
    elseif(NOT literal MATCHES "^(${begin})" AND NOT literal MATCHES "(${end})$" AND
           NOT literal MATCHES "${inside}" AND NOT literal IN_LIST pieces)
      continue()
    endif()
    spelled("${literal}" text)
    corvane_source_text("${literal}" shown)
    string(APPEND errors "  ${file}: \"${shown}\" spells the label \"${text}\"\n")
  endforeach()
endforeach()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "label texts spelled outside src/lts (use the constants of lts::text or ask src/lts):\n${errors}")
endif()
