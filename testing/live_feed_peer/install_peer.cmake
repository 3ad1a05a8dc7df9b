# Installs the test peer's pinned packages with `npm ci` into the build tree:
#   cmake -DPEER_SOURCE=<this folder> -DPEER_DIR=<build folder> -DNPM=<npm> -P install_peer.cmake
# A missing npm or a failed install fails the tests that need the peer.
if(NOT NPM)
  message(FATAL_ERROR "live feed peer: npm was not found; run scripts/install-deps.sh")
endif()
file(MAKE_DIRECTORY "${PEER_DIR}")
foreach(name package.json package-lock.json server.js)
  file(COPY_FILE "${PEER_SOURCE}/${name}" "${PEER_DIR}/${name}" ONLY_IF_DIFFERENT)
endforeach()
# Installed once per lockfile: a warm build tree does not reach the registry.
set(stamp "${PEER_DIR}/node_modules/.bw-lock-copy")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed)
  file(READ "${PEER_DIR}/package-lock.json" wanted)
  if(installed STREQUAL wanted)
    return()
  endif()
endif()
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --ignore-scripts
  WORKING_DIRECTORY "${PEER_DIR}"
  RESULT_VARIABLE result
  TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "live feed peer: npm ci failed (${result}); is the npm registry reachable?")
endif()
file(COPY_FILE "${PEER_DIR}/package-lock.json" "${stamp}")
