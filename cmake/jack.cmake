# JACK, as the target jack, for the live chain's recorder. A cross build
# for 64-bit ARM links Debian's arm64 JACK library (libjack-jackd2-dev:arm64)
# with the build machine's JACK headers, as lilv.cmake does for lilv; the
# recorder runs in the emulated Debian root, on that root's JACK.
add_library(jack INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_library(JACK_LIBRARY NAMES libjack.so.0
               PATHS /usr/lib/aarch64-linux-gnu
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(JACK_INCLUDE_DIR jack/jack.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  target_compile_options(jack INTERFACE "SHELL:-idirafter ${JACK_INCLUDE_DIR}")
  target_link_libraries(jack INTERFACE ${JACK_LIBRARY})
  target_link_options(jack INTERFACE -static-libstdc++ -static-libgcc)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
  target_link_libraries(jack INTERFACE PkgConfig::JACK)
endif()
