# kx_whole_program(TARGET LIBS lib... [EXCLUDE_OBJECTS regex...])
# Links a program with the object files of the project's own libraries
# instead of the shared libraries: the listed libraries and every project
# library they link, directly or not. One file then carries the program's
# whole code and its version, and it runs wherever it is copied without the
# project's libraries beside it. What those libraries link from outside the
# project (Qt, Debian's libraries) stays shared and is linked as it is.
# The objects are the ones the shared libraries are built from: nothing is
# compiled twice. Imported targets the libraries link (a package's
# targets) must be known where the program is made: find their packages
# there too. EXCLUDE_OBJECTS leaves out objects whose path matches
# (for a program that brings its own build of one source).
function(kx_whole_program target)
  cmake_parse_arguments(A "" "" "LIBS;EXCLUDE_OBJECTS" ${ARGN})
  set(own)
  set(outside)
  set(queue ${A_LIBS})
  while(queue)
    list(POP_FRONT queue item)
    # Items linked from another folder come wrapped in "::@(...)" markers.
    if(item MATCHES "^::@")
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      get_target_property(type ${item} TYPE)
      if(NOT imported AND type STREQUAL "SHARED_LIBRARY")
        if(NOT item IN_LIST own)
          list(APPEND own ${item})
          get_target_property(linked ${item} LINK_LIBRARIES)
          if(linked)
            list(APPEND queue ${linked})
          endif()
        endif()
        continue()
      endif()
    endif()
    if(NOT item IN_LIST outside)
      list(APPEND outside ${item})
    endif()
  endwhile()

  foreach(lib ${own})
    set(objects "$<TARGET_OBJECTS:${lib}>")
    foreach(regex ${A_EXCLUDE_OBJECTS})
      set(objects "$<FILTER:${objects},EXCLUDE,${regex}>")
    endforeach()
    target_sources(${target} PRIVATE ${objects})
    add_dependencies(${target} ${lib})
  endforeach()
  foreach(item ${outside})
    if(item MATCHES "::" AND NOT TARGET ${item})
      message(FATAL_ERROR "kx_whole_program(${target}): ${item} is not known in this folder; "
        "find its package here first")
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${outside})
endfunction()
