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
# A batched build (CORVANE_UNITY) precompiles none of them: it parses a library's headers once per
# batch, one or two batches a library, and building the header apart costs more than that.
function(corvane_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  if(CORVANE_PCH AND L_PCH AND NOT CORVANE_UNITY)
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

# Records a program this build does not make (a fuzz target without clang, a unit test program
# left out of a release-leg build), so that the layer check judges its includes all the same:
# corvane_unbuilt_program(NAME SOURCES... LIBS... [INCLUDES folders...]).
function(corvane_unbuilt_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  list(TRANSFORM P_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  string(REPLACE ";" "," sources "${P_SOURCES}")
  string(REPLACE ";" "," libs "${P_LIBS}")
  string(REPLACE ";" "," includes "${P_INCLUDES}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_UNBUILT_PROGRAMS
    "${name}|${sources}|${libs}|${includes}")
endfunction()

# The folders of the libraries reachable from LIBS (themselves included).
function(_corvane_closure_folders libs out)
  set(closure "")
  set(todo ${libs})
  while(todo)
    list(POP_FRONT todo cur)
    get_property(f GLOBAL PROPERTY CORVANE_FOLDER_${cur})
    if("${f}" STREQUAL "" OR cur IN_LIST closure)
      continue() # not a layer (a package, an object library), or seen
    endif()
    list(APPEND closure ${cur})
    get_property(deps GLOBAL PROPERTY CORVANE_DEPS_${cur})
    list(APPEND todo ${deps})
  endwhile()
  set(folders "")
  foreach(l IN LISTS closure)
    get_property(f GLOBAL PROPERTY CORVANE_FOLDER_${l})
    list(APPEND folders ${f})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Every target declared in DIR and the folders below it.
function(_corvane_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _corvane_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# ABSOLUTE_PATHS as paths relative to the source root, joined by commas; paths outside it and
# generator expressions are left out.
function(_corvane_rooted paths out)
  set(rooted "")
  foreach(p IN LISTS paths)
    if(p MATCHES "^\\$<" OR NOT IS_ABSOLUTE "${p}")
      continue()
    endif()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${p}" NORMALIZE inside)
    if(inside)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${p})
      list(APPEND rooted ${rel})
    endif()
  endforeach()
  string(REPLACE ";" "," rooted "${rooted}")
  set(${out} "${rooted}" PARENT_SCOPE)
endfunction()

# Writes the layer table and adds the target that checks every include against it (the table's
# format is described in CheckLayers.cmake). A library's row lists its own folder and the folders
# of the libraries it links directly; every other target that compiles sources (the program
# corvane, each test and benchmark program, each object library, the fuzz target even where it is
# not built) has a row of its own: its sources, its include folders and the folders of everything
# it links. Call it once every library, test and benchmark is declared.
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
    string(APPEND table "library|${lib}|${folder}|${allowed}\n")
  endforeach()
  _corvane_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(t IN_LIST libs OR NOT type MATCHES "^(EXECUTABLE|OBJECT_LIBRARY|STATIC_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    set(sources "")
    foreach(s IN LISTS srcs)
      if(NOT s MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE)
        list(APPEND sources ${s})
      endif()
    endforeach()
    _corvane_rooted("${sources}" sources)
    get_target_property(incs ${t} INCLUDE_DIRECTORIES)
    if(NOT incs)
      set(incs "")
    endif()
    # Its own include folders come first, as the compiler searches them; src/ comes with any layer.
    _corvane_rooted("${incs};${PROJECT_SOURCE_DIR}/src" incs)
    get_target_property(links ${t} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    _corvane_closure_folders("${links}" allowed)
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND table "program|${t}|${sources}|${incs}|${allowed}\n")
  endforeach()
  get_property(unbuilt GLOBAL PROPERTY CORVANE_UNBUILT_PROGRAMS)
  foreach(row IN LISTS unbuilt)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 t)
    list(GET fields 1 sources)
    list(GET fields 2 links)
    list(GET fields 3 includes)
    string(REPLACE "," ";" sources "${sources}")
    string(REPLACE "," ";" links "${links}")
    string(REPLACE "," ";" includes "${includes}")
    _corvane_rooted("${sources}" sources)
    # Its own include folders come first, as for a built program.
    _corvane_rooted("${includes};${PROJECT_SOURCE_DIR}/src" incs)
    _corvane_closure_folders("${links}" allowed)
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND table "program|${t}|${sources}|${incs}|${allowed}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${table}")
  add_custom_target(check_layers ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DTABLE=${PROJECT_BINARY_DIR}/layers.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking that every file includes only what its library or program links"
    VERBATIM)
  add_custom_target(check_namespaces ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckNamespaces.cmake
    COMMENT "Checking that every file opens only its folder's namespace"
    VERBATIM)
endfunction()
