# The text of a C++ source file as the build checks read it, in one pass over the whole file.
#   corvane_read_source(<file> <code var> <literals var> <raw delimited var>)
# <code var>: the file with its comments, string and character literals and preprocessor lines
# replaced by a blank, every ";" by the character in CORVANE_SEMICOLON and every "[" and "]" by
# those in CORVANE_BRACKETS (CMake lists split at ";" outside brackets). <literals var>: the list
# of the string literals' contents, raw strings "R"(...)"" included, written the same way
# (`corvane_source_text` gives them back as written). <raw delimited var>: the openers of raw
# strings with a delimiter ("R"x("), whose end no regular expression of CMake can find: a check
# refuses them.
string(ASCII 3 CORVANE_SEMICOLON)
string(ASCII 5 6 CORVANE_BRACKETS)
string(SUBSTRING "${CORVANE_BRACKETS}" 0 1 _corvane_open)
string(SUBSTRING "${CORVANE_BRACKETS}" 1 1 _corvane_close)

# A comment, a raw string, the opener of a delimited raw string, a string or a character literal;
# whichever begins first, so that quotes inside comments and slashes inside strings count for
# nothing. Only a raw string spans lines.
set(_corvane_source_token
  "//[^\n]*|/\\*([^*]|\\*+[^*/])*\\*+/|R\"\\(([^)]|\\)+[^)\"])*\\)+\"|R\"[^ ()\\\\\t\n\"]+\\(|\"([^\"\\\\\n]|\\\\.)*\"|'([^'\\\\\n]|\\\\.)*'")

function(corvane_read_source file code_var literals_var raw_var)
  file(READ "${file}" text)
  string(REPLACE ";" "${CORVANE_SEMICOLON}" text "${text}")
  string(REPLACE "[" "${_corvane_open}" text "${text}")
  string(REPLACE "]" "${_corvane_close}" text "${text}")
  # A digit separator (1'000'000) opens no character literal.
  string(REGEX REPLACE "([0-9])'([0-9])" "\\1\\2" text "${text}")
  string(REGEX MATCHALL "${_corvane_source_token}" tokens "${text}")
  set(literals "")
  set(raw "")
  foreach(token IN LISTS tokens)
    if(token MATCHES "^\"(.*)\"$")
      list(APPEND literals "${CMAKE_MATCH_1}")
    elseif(token MATCHES "^R\"\\((.*)\\)\"$")
      list(APPEND literals "${CMAKE_MATCH_1}")
    elseif(token MATCHES "^R\"")
      list(APPEND raw "${token}")
    endif()
  endforeach()
  string(REGEX REPLACE "${_corvane_source_token}" " " code "\n${text}")
  # A preprocessor line, with the lines its backslashes continue it onto.
  string(REGEX REPLACE "\n[ \t]*#([^\n\\\\]|\\\\.)*" "\n" code "${code}")
  set(${code_var} "${code}" PARENT_SCOPE)
  set(${literals_var} "${literals}" PARENT_SCOPE)
  set(${raw_var} "${raw}" PARENT_SCOPE)
endfunction()

# TEXT of `corvane_read_source` as the file writes it.
function(corvane_source_text text out)
  string(REPLACE "${CORVANE_SEMICOLON}" ";" text "${text}")
  string(REPLACE "${_corvane_open}" "[" text "${text}")
  string(REPLACE "${_corvane_close}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The C++ files under each FOLDER (relative to ROOT) that the checks read, relative to ROOT and
# sorted: every suffix a header or a source may carry (a check that looked at .h and .cpp alone
# would pass a .hpp unread).
#   corvane_source_files(<out var> <root> <folder>...)
set(CORVANE_HEADER_SUFFIXES "h|hh|hpp|hxx|h\\+\\+|inl|ipp|tpp")
set(CORVANE_SOURCE_SUFFIXES h hh hpp hxx h++ inl ipp tpp cpp cc cxx c++)
function(corvane_source_files out root)
  set(globs "")
  foreach(folder IN LISTS ARGN)
    foreach(suffix IN LISTS CORVANE_SOURCE_SUFFIXES)
      list(APPEND globs "${root}/${folder}/*.${suffix}")
    endforeach()
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${root} ${globs})
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
