# Several configures of one tree making the same include-root link at once
# (scripts started together, as two demo targets are): each takes the link
# away, as a fresh tree lacks it, and makes it again, many times over; every
# one must succeed and the link must end right, with nothing left beside it.
#   cmake -DBW_SOURCE_DIR=<project> -DBW_WORK_DIR=<scratch> -P include_roots_test.cmake
set(makers 4)
set(rounds 300)
include(${BW_SOURCE_DIR}/cmake/BwIncludeRoots.cmake)
set(folder ${BW_WORK_DIR}/layer)
set(link ${BW_WORK_DIR}/root/layer)

if(DEFINED BW_MAKER)
  foreach(round RANGE ${rounds})
    file(REMOVE ${link})
    bw_folder_link(${folder} ${link})
  endforeach()
  return()
endif()

file(REMOVE_RECURSE ${BW_WORK_DIR})
file(MAKE_DIRECTORY ${folder} ${BW_WORK_DIR}/root)
# The commands of one execute_process run at the same time (a pipeline).
set(commands "")
foreach(maker RANGE 1 ${makers})
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -DBW_SOURCE_DIR=${BW_SOURCE_DIR} -DBW_WORK_DIR=${BW_WORK_DIR}
       -DBW_MAKER=${maker} -P ${CMAKE_CURRENT_LIST_FILE})
endforeach()
execute_process(${commands} RESULTS_VARIABLE results ERROR_VARIABLE errors)
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "a configure making the link failed (${results}):\n${errors}")
  endif()
endforeach()
file(READ_SYMLINK ${link} made)
if(NOT made STREQUAL folder)
  message(FATAL_ERROR "the link points at ${made}, not ${folder}")
endif()
file(GLOB left RELATIVE ${BW_WORK_DIR}/root ${BW_WORK_DIR}/root/*)
if(NOT left STREQUAL "layer")
  message(FATAL_ERROR "the include root holds ${left}, not the link alone")
endif()
file(REMOVE_RECURSE ${BW_WORK_DIR})
