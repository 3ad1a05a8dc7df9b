# Shared compile settings for every target of the project.
add_library(bw_compile_options INTERFACE)
target_compile_options(bw_compile_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(BW_WERROR)
  target_compile_options(bw_compile_options INTERFACE -Werror)
endif()
if(BW_SANITIZE)
  target_compile_options(bw_compile_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(bw_compile_options INTERFACE -fsanitize=address,undefined)
endif()
