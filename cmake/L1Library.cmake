# One library per folder under src/: every .cpp of the folder (and its
# subfolders) is compiled into the target l1_<name>. Dependencies are listed
# explicitly so that a forbidden upward dependency fails to link.
set(L1_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter)

# Under clang the compiler checks the locks: touching a member marked
# L1_GUARDED_BY without its mutex (src/util/mutex.h) is an error in every
# clang build, warnings-as-errors or not. Configuring proves the analysis is
# on: the sample must compile, and must not once it skips the lock.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND L1_WARNINGS -Wthread-safety -Werror=thread-safety)
  foreach(variant guarded unguarded)
    set(defines ${L1_WARNINGS})
    if(variant STREQUAL "unguarded")
      list(APPEND defines -DL1_UNGUARDED)
    endif()
    unset(L1_THREAD_SAFETY_${variant} CACHE)
    try_compile(L1_THREAD_SAFETY_${variant} ${CMAKE_BINARY_DIR}/thread_safety_check/${variant}
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_safety_check.cpp
                CMAKE_FLAGS -DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src
                COMPILE_DEFINITIONS ${defines})
  endforeach()
  if(NOT L1_THREAD_SAFETY_guarded OR L1_THREAD_SAFETY_unguarded)
    message(FATAL_ERROR "clang's thread-safety analysis does not run: see cmake/thread_safety_check.cpp")
  endif()
endif()

function(l1_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTERNAL" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # An executable's entry point stays out of its library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target l1_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${L1_WARNINGS}
                           $<$<BOOL:${L1_WERROR}>:-Werror>)
    foreach(dep ${ARG_DEPENDS})
      target_link_libraries(${target} PUBLIC l1_${dep})
    endforeach()
    target_link_libraries(${target} PUBLIC ${ARG_EXTERNAL})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    foreach(dep ${ARG_DEPENDS})
      target_link_libraries(${target} INTERFACE l1_${dep})
    endforeach()
    target_link_libraries(${target} INTERFACE ${ARG_EXTERNAL})
  endif()
  set_property(GLOBAL APPEND PROPERTY L1_LIBRARIES ${target})
endfunction()
