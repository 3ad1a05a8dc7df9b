# Per-layer include roots. The layers are sibling folders of the project
# root, so putting the root on the include path would let any file reach any
# layer's headers. Instead each library exposes a directory in the build tree
# that holds only a symbolic link to its own folder: a file then sees the
# headers of the libraries it links and no others, and an include of a later
# layer does not compile.
function(bw_include_root target scope)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
