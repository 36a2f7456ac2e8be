# lumetta_area(<area> [SOURCES ...] [DEPENDS <areas>] [PUBLIC_LIBS ...] [LIBS ...])
# One library per folder of lumetta/. Its sources see only their own folder's headers and
# those of the areas it depends on, and theirs: the compiler is given a folder of links to
# exactly those areas, so an include that points upwards or sideways fails to compile,
# and a call that does fails to link.
# LIBS are the area's own business: the areas above link them but do not compile with their
# include paths or definitions. PUBLIC_LIBS are those its headers include.
function(lumetta_area area)
  cmake_parse_arguments(A "" "" "SOURCES;DEPENDS;PUBLIC_LIBS;LIBS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lumetta_area(${area}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  add_library(lumetta_${area} STATIC ${A_SOURCES})
  set(visible ${area})
  foreach(dep ${A_DEPENDS})
    get_property(below GLOBAL PROPERTY LUMETTA_VISIBLE_${dep})
    list(APPEND visible ${below})
    target_link_libraries(lumetta_${area} PUBLIC lumetta_${dep})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY LUMETTA_VISIBLE_${area} ${visible})
  target_link_libraries(lumetta_${area} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
  lumetta_include_view(lumetta_${area} ${area} ${visible})
endfunction()

# Gives target a folder of links named view to the listed areas of lumetta/.
function(lumetta_include_view target view)
  set(dir ${PROJECT_BINARY_DIR}/include_views/${view})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(ok TRUE)
  foreach(area ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/lumetta/${area} ${dir}/${area} RESULT failed SYMBOLIC)
    if(failed)
      set(ok FALSE)
    endif()
  endforeach()
  if(ok)
    target_include_directories(${target} PRIVATE ${dir})
  else()
    # No symbolic links here (Windows without the right): build without the check.
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/lumetta)
  endif()
endfunction()

# The areas a target above every library (the program) may see.
function(lumetta_top_view target area)
  get_property(visible GLOBAL PROPERTY LUMETTA_VISIBLE_${area})
  lumetta_include_view(${target} ${target} ${visible})
endfunction()
