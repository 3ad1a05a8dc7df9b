# Unity builds: a target's sources are compiled a few at a time in one unit,
# so that the headers they share are parsed once per unit. CI builds its
# ASan tree this way; the ordinary tree stays one file per unit, so that a
# source that misses an include fails there.
#
# Each source joins a batch of about eight from its own folder, picked by a
# hash of its path: listing a file to compile alone leaves every other batch
# as it was. Names in a source's unnamed namespace must not repeat another
# source's of its folder (the failures many sources name are shared, in each
# layer's error header); the few files that cannot share a unit are listed,
# each with its reason, in cmake/unity_alone.txt. scripts/check_unity_names.py
# checks the rule on the batch folders written to unity_batches.txt.
option(BW_UNITY_BUILD "Compile each target's sources in batches (a unity build)" OFF)
set(BW_UNITY_BATCH 8)
if(BW_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()

function(bw_unity_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    bw_unity_targets_of(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(bw_unity_group_target target alone batches_file)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY)$")
    return()
  endif()
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batched "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(relative MATCHES "^\\.\\./")
      continue()
    endif()
    # The folder one below the target's own: files there share most headers.
    file(RELATIVE_PATH inside ${source_dir} ${path})
    string(REGEX MATCH "^[^/]+/" folder "${inside}")
    string(MAKE_C_IDENTIFIER "${target}_${folder}" key)
    # The files compiled alone count too, so that listing one leaves the
    # number of batches, and so every other file's batch, as it was.
    list(APPEND "count_${key}" x)
    if(NOT relative IN_LIST alone)
      list(APPEND batched "${key}|${path}|${relative}")
    endif()
  endforeach()
  foreach(entry IN LISTS batched)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 key)
    list(GET parts 1 path)
    list(GET parts 2 relative)
    list(LENGTH "count_${key}" count)
    math(EXPR batches "(${count} + ${BW_UNITY_BATCH} - 1) / ${BW_UNITY_BATCH}")
    string(MD5 digest "${relative}")
    string(SUBSTRING ${digest} 0 6 digest)
    math(EXPR slot "0x${digest} % ${batches}")
    set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${key}${slot}")
    file(RELATIVE_PATH inside ${source_dir} ${path})
    string(REGEX MATCH "^[^/]+/" folder "${inside}")
    file(APPEND ${batches_file} "${target}\t${folder}\t${relative}\n")
  endforeach()
  set_property(TARGET ${target} PROPERTY UNITY_BUILD_MODE GROUP)
endfunction()

# Called once every target exists (the end of the top-level CMakeLists.txt).
function(bw_unity_group_all)
  if(NOT BW_UNITY_BUILD)
    return()
  endif()
  set(list_file ${PROJECT_SOURCE_DIR}/cmake/unity_alone.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} alone REGEX "^[^#]")
  # Each line is a path, then its reason after a `#`.
  list(TRANSFORM alone REPLACE "[ \t]*#.*$" "")
  bw_unity_targets_of(${PROJECT_SOURCE_DIR} targets)
  # Every batched source with its batch folder, one a line, for
  # scripts/check_unity_names.py: any two of one folder may share a unit.
  set(batches_file ${PROJECT_BINARY_DIR}/unity_batches.txt)
  file(WRITE ${batches_file} "")
  foreach(target IN LISTS targets)
    bw_unity_group_target(${target} "${alone}" ${batches_file})
  endforeach()
endfunction()
