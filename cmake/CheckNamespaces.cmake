cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source root> -P CheckNamespaces.cmake
# Fails when a source file under src/ puts a name where its qualifier does not lead, so that a
# reader finds a name's folder from its qualifier. Each file is read whole, its comments, literals
# and preprocessor lines left out. The rules:
# - A file in src/<a>/<b>/ belongs to `corvane::a::b`; a `detail/` folder adds `::detail` where it
#   stands (src/<a>/detail/ is `corvane::a::detail`); src/main.cpp belongs to `corvane`.
# - Every namespace the file opens (`namespace N {`, however it is spaced or broken over lines,
#   several on a line; nested ones by the names around them; not an alias `namespace N = ...;`)
#   is anonymous, or its folder's namespace, or that plus `::detail` (the files of src/<a>/ hold
#   the definitions of what src/<a>/detail/ declares). Nothing else: no helper namespace inside
#   these (`corvane::lts::text`, `corvane::sim::helpers`), whose names a reader would look for in
#   a folder that is not there, nor a subfolder's namespace (`corvane::sim::judge` belongs in
#   src/sim/judge/, not in src/sim/). Constants that want a qualifier of their own are members of
#   a class (`struct text { static constexpr ... }`); file-local helpers stand in the anonymous
#   namespace, under names no other file of the library uses (the library's files are also
#   compiled in batches, where the anonymous namespaces of a batch are one).
# - A namespace block that only declares classes another folder or library defines
#   (`namespace CLI { class App; }`, `namespace walk { struct WalkOutcome; }` in a header the
#   defining one includes) may be any namespace: a declaration opens nothing of its own, and the
#   names it gives stand where their qualifier leads.
# - Nothing is defined at file scope outside every namespace, but in src/main.cpp (`main`). What
#   may stand there: a declaration `extern ...;` of what a library defines (`environ`; with an
#   initializer it is a definition), and a specialization of another library's template
#   (`template <> struct std::hash<...> {...};`).
# - A namespace is named outermost first, however its parts are written (`namespace corvane {
#   namespace replay {` is `corvane::replay`); a block that holds only the namespaces nested in it
#   and is an outer part of the folder's namespace opens nothing of its own.
# Every header and source suffix is read (.h, .hpp, .cc, ...).
include(${CMAKE_CURRENT_LIST_DIR}/SourceText.cmake)
string(ASCII 1 open_mark)
string(ASCII 2 name_end)
string(ASCII 4 block_mark)
string(ASCII 7 nested_mark)
set(space "[ \t\r\n]")

corvane_source_files(files ${ROOT} src)
set(bad "")
foreach(file IN LISTS files)
  get_filename_component(dir ${file} DIRECTORY)
  string(REGEX REPLACE "^src/?" "" folder "${dir}")
  if(folder STREQUAL "")
    set(expected "corvane")
  else()
    string(REPLACE "/" "::" expected "corvane::${folder}")
  endif()
  # The detail namespace beside the folder's (a detail/ folder's own is the folder's).
  if(expected MATCHES "::detail$")
    set(detail_namespace "${expected}")
  else()
    set(detail_namespace "${expected}::detail")
  endif()

  corvane_read_source(${ROOT}/${file} code literals raw)
  # Each namespace opener becomes <open_mark>name<name_end>; then every other block, innermost
  # first, becomes <block_mark>, which leaves the namespace blocks and what stands in them.
  string(REGEX REPLACE "(inline${space}+)?namespace${space}+([A-Za-z_][A-Za-z0-9_:]*)${space}*{"
         "${open_mark}\\2${name_end}" code "${code}")
  string(REGEX REPLACE "(inline${space}+)?namespace${space}*{" "${open_mark}${name_end}" code
         "${code}")
  set(previous "")
  while(NOT code STREQUAL previous)
    set(previous "${code}")
    string(REGEX REPLACE "{[^{}${open_mark}]*}" "${block_mark}" code "${code}")
  endwhile()
  string(REGEX REPLACE "${space}+" " " code "${code}")
  string(REGEX MATCHALL "${open_mark}[^${name_end}]*${name_end}|}|[^${open_mark}}]+" tokens
         "${code}")
  # A namespace the file leaves open is judged at its end.
  string(REGEX MATCHALL "${open_mark}" opened "${code}")
  foreach(unused IN LISTS opened)
    list(APPEND tokens "}")
  endforeach()

  # The namespaces open where each token stands, each with what stands in it.
  set(stack "")
  foreach(token IN LISTS tokens)
    if(token MATCHES "^${open_mark}(.*)${name_end}$")
      list(APPEND stack "${CMAKE_MATCH_1}|")
    elseif(token STREQUAL "}")
      list(LENGTH stack depth)
      if(depth EQUAL 0)
        continue()
      endif()
      list(POP_BACK stack top)
      # A block's name and what stands in it, less the namespaces nested in it.
      string(REGEX REPLACE "\\|.*" "" name "${top}")
      string(REGEX REPLACE "^[^|]*\\|" "" body "${top}")
      if(name STREQUAL "")
        continue()
      endif()
      # The block's qualified name, outermost first, the anonymous namespaces around it left out.
      set(qualified "")
      foreach(outer IN LISTS stack)
        string(REGEX REPLACE "\\|.*" "" outer "${outer}")
        if(NOT outer STREQUAL "")
          string(APPEND qualified "${outer}::")
        endif()
      endforeach()
      string(APPEND qualified "${name}")
      set(allowed FALSE)
      if(body MATCHES "^( ?(class|struct) [A-Za-z_][A-Za-z0-9_]* ?${CORVANE_SEMICOLON})+ ?$")
        set(allowed TRUE)
      elseif(qualified STREQUAL expected OR qualified STREQUAL detail_namespace)
        set(allowed TRUE)
      elseif(body MATCHES "^[ ${nested_mark}]*$" AND body MATCHES "${nested_mark}")
        # An outer part of the folder's namespace that holds nothing but the namespaces nested
        # in it (`namespace corvane::replay { namespace walk { ... } }` in src/replay/walk/):
        # those are judged on their own.
        string(LENGTH "${qualified}::" n)
        string(SUBSTRING "${expected}::" 0 ${n} head)
        if(head STREQUAL "${qualified}::")
          set(allowed TRUE)
        endif()
      endif()
      if(NOT allowed)
        string(APPEND bad "  ${file}: opens namespace ${qualified}, but ${dir} is ${expected}\n")
      endif()
      # The block around it holds a named namespace.
      list(LENGTH stack depth)
      if(depth GREATER 0)
        list(POP_BACK stack outer)
        list(APPEND stack "${outer}${nested_mark}")
      endif()
    else()
      list(LENGTH stack depth)
      if(depth EQUAL 0)
        if(NOT file STREQUAL "src/main.cpp")
          # One statement ends at each ";" and at each block that no ";" follows.
          string(REGEX REPLACE "${block_mark} ?${CORVANE_SEMICOLON}?" "${block_mark};" statements
                 "${token}")
          string(REPLACE "${CORVANE_SEMICOLON}" ";" statements "${statements}")
          foreach(statement IN LISTS statements)
            string(STRIP "${statement}" statement)
            if(statement STREQUAL "" OR statement MATCHES "^extern [^${block_mark}=]*$" OR
               statement MATCHES "^template ?< ?> ?(struct|class) [A-Za-z_][A-Za-z0-9_]*::")
              continue()
            endif()
            string(REPLACE "${block_mark}" "{...}" shown "${statement}")
            corvane_source_text("${shown}" shown)
            string(SUBSTRING "${shown}" 0 60 shown)
            string(APPEND bad "  ${file}: defines \"${shown}\" at file scope, outside every namespace\n")
          endforeach()
        endif()
      else()
        list(POP_BACK stack top)
        list(APPEND stack "${top}${token}")
      endif()
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Files outside their folder's namespace:\n${bad}")
endif()
