# corvane_library(NAME SOURCES... [DEPS libs...] [PRIVATE_DEPS libs...])
# One static library of the source tree. Includes are rooted at src/ ("frontend/syntax/ast.h"),
# so every library states that root as its own include path; which folders a library may include
# from is what it links (DEPS are public, PRIVATE_DEPS stay inside the library).
#
# The folder graph stays acyclic by construction: a library may only link corvane libraries
# declared before it. The build checks that every include of a project header names a folder of
# the library itself or of a library it links directly, and never another library's detail/
# (corvane_check_layers, run by the target `check_layers`, part of every build).
#
# PCH names headers worth precompiling for the library's own units (with CORVANE_PCH): system
# headers in angle brackets, project headers quoted as [["lib/failure.h"]]. Each unit is then
# compiled as if it began with them, so a list holds only headers most units include anyway.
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

# Records what the test or benchmark programs of one folder (below tests/ or bench/) link, for
# the layer check: their includes may use those libraries and everything below them.
function(corvane_register_program_links top libs)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/${top} ${CMAKE_CURRENT_SOURCE_DIR})
  set(own "")
  foreach(l IN LISTS libs)
    if(l MATCHES "^corvane_" AND TARGET ${l})
      get_property(f GLOBAL PROPERTY CORVANE_FOLDER_${l})
      if(NOT "${f}" STREQUAL "")
        list(APPEND own ${l})
      endif()
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY CORVANE_PROGRAM_DIRS ${top}/${rel})
  set_property(GLOBAL APPEND PROPERTY CORVANE_PROGRAM_LINKS_${top}/${rel} ${own})
endfunction()

# The folders of the libraries reachable from LIBS (themselves included).
function(_corvane_closure_folders libs out)
  set(closure "")
  set(todo ${libs})
  while(todo)
    list(POP_FRONT todo cur)
    if(NOT cur IN_LIST closure)
      list(APPEND closure ${cur})
      get_property(deps GLOBAL PROPERTY CORVANE_DEPS_${cur})
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(folders "")
  foreach(l IN LISTS closure)
    get_property(f GLOBAL PROPERTY CORVANE_FOLDER_${l})
    list(APPEND folders ${f})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Writes the folder table and adds the target that checks every include of src/, tests/ and
# bench/ against it. A library's row lists its own folder and the folders of the libraries it
# links directly; a program folder's row lists the folders of everything its programs link.
# Call it once every library, test and benchmark is declared.
function(corvane_check_layers)
  get_property(libs GLOBAL PROPERTY CORVANE_LIBRARIES)
  set(table "")
  foreach(lib IN LISTS libs)
    get_property(folder GLOBAL PROPERTY CORVANE_FOLDER_${lib})
    get_property(deps GLOBAL PROPERTY CORVANE_DEPS_${lib})
    set(allowed ${folder})
    foreach(d IN LISTS deps)
      get_property(f GLOBAL PROPERTY CORVANE_FOLDER_${d})
      list(APPEND allowed ${f})
    endforeach()
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND table "src/${folder}=${allowed}\n")
  endforeach()
  get_property(dirs GLOBAL PROPERTY CORVANE_PROGRAM_DIRS)
  list(REMOVE_DUPLICATES dirs)
  foreach(dir IN LISTS dirs)
    get_property(links GLOBAL PROPERTY CORVANE_PROGRAM_LINKS_${dir})
    _corvane_closure_folders("${links}" allowed)
    list(REMOVE_DUPLICATES allowed)
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND table "${dir}=${allowed}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${table}")
  add_custom_target(check_layers ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DTABLE=${PROJECT_BINARY_DIR}/layers.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking that every file includes only what its library or program links"
    VERBATIM)
endfunction()
