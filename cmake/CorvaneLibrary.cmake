# corvane_library(NAME SOURCES... [DEPS libs...] [PRIVATE_DEPS libs...])
# One static library of the source tree. Includes are rooted at src/ ("frontend/syntax/ast.h"),
# so every library states that root as its own include path; which folders a library may include
# from is what it links (DEPS are public, PRIVATE_DEPS stay inside the library).
#
# The folder graph stays acyclic by construction: a library may only link corvane libraries
# declared before it. The build checks that every include of a project header names a folder of
# the library itself or of a library it links (corvane_check_layers, run by the target
# `check_layers`, part of every build).
#
# PCH names headers worth precompiling for the library's own units (with CORVANE_PCH).
function(corvane_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  if(CORVANE_PCH AND L_PCH)
    target_precompile_headers(${name} PRIVATE ${L_PCH})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  set(own_deps "")
  foreach(dep IN LISTS L_DEPS L_PRIVATE_DEPS)
    if(dep MATCHES "^corvane_")
      if(NOT TARGET ${dep})
        message(FATAL_ERROR "${name} links ${dep}, which is not declared below it")
      endif()
      list(APPEND own_deps ${dep})
    endif()
  endforeach()
  _corvane_register(${name} "${CMAKE_CURRENT_SOURCE_DIR}" "${own_deps}")
endfunction()

# Records a library's folder and the corvane libraries it links directly.
function(_corvane_register name folder deps)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${folder})
  set_property(GLOBAL APPEND PROPERTY CORVANE_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY CORVANE_FOLDER_${name} ${rel})
  set_property(GLOBAL PROPERTY CORVANE_DEPS_${name} ${deps})
endfunction()

# Writes the folder table (each library's folder and the folders it may include from, the
# closure of what it links) and adds the target that checks every include against it.
function(corvane_check_layers)
  get_property(libs GLOBAL PROPERTY CORVANE_LIBRARIES)
  set(table "")
  foreach(lib IN LISTS libs)
    set(closure "")
    set(todo ${lib})
    while(todo)
      list(POP_FRONT todo cur)
      get_property(deps GLOBAL PROPERTY CORVANE_DEPS_${cur})
      foreach(d IN LISTS deps)
        if(NOT d IN_LIST closure)
          list(APPEND closure ${d})
          list(APPEND todo ${d})
        endif()
      endforeach()
    endwhile()
    get_property(folder GLOBAL PROPERTY CORVANE_FOLDER_${lib})
    set(allowed ${folder})
    foreach(d IN LISTS closure)
      get_property(f GLOBAL PROPERTY CORVANE_FOLDER_${d})
      list(APPEND allowed ${f})
    endforeach()
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND table "${folder}=${allowed}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${table}")
  add_custom_target(check_layers ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -DTABLE=${PROJECT_BINARY_DIR}/layers.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking that every library includes only what it links"
    VERBATIM)
endfunction()
