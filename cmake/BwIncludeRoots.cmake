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
    bw_folder_link(${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder})
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# The symbolic link `link` to `folder`, made so that two configures of one
# tree at once (two demo targets started together) both succeed: it is made
# under a name of this run's own, then renamed over `link`, which replaces
# it in one step. Removing and creating it in place, as file(CREATE_LINK)
# does, fails with "File exists" when the other configure creates it in
# between.
function(bw_folder_link folder link)
  string(RANDOM LENGTH 16 own)
  set(made ${link}.${own})
  file(CREATE_LINK ${folder} ${made} SYMBOLIC)
  file(RENAME ${made} ${link})
endfunction()
