# corvane_library(NAME SOURCES... [DEPS libs...] [PRIVATE_DEPS libs...])
# One static library of the source tree. Includes are rooted at src/ ("frontend/syntax/ast.h"),
# so every library states that root as its own include path; which folders a library may include
# from is what it links (DEPS are public, PRIVATE_DEPS stay inside the library).
function(corvane_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()
