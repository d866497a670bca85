# lilv, as the target lilv, for the hosts among the tests and tools. A cross
# build for 64-bit ARM links Debian's arm64 lilv (liblilv-0-0:arm64, which
# ships the library but no development link) and the build machine's lilv
# headers, which are the same for every architecture. Its programs carry the
# C++ runtime inside them and run under qemu with the arm64 system's own
# loader and libraries (`qemu-aarch64 -L /`), as they would on a device.
add_library(lilv INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_library(LILV_LIBRARY NAMES liblilv-0.so.0
               PATHS /usr/lib/aarch64-linux-gnu
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(LILV_INCLUDE_DIR lilv/lilv.h PATHS /usr/include/lilv-0 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  cmake_path(GET LILV_LIBRARY PARENT_PATH lilv_library_dir)
  target_compile_options(lilv INTERFACE "SHELL:-idirafter ${LILV_INCLUDE_DIR}")
  target_link_libraries(lilv INTERFACE ${LILV_LIBRARY})
  target_link_options(lilv INTERFACE -Wl,-rpath-link,${lilv_library_dir} -static-libstdc++ -static-libgcc)
  set(TAVRIN_LILV_EMULATOR qemu-aarch64 -L /)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
  target_link_libraries(lilv INTERFACE PkgConfig::LILV)
  set(TAVRIN_LILV_EMULATOR "")
endif()

# tavrin_lilv_program(TARGET): TARGET links lilv and, in a cross build, runs
# under the emulator that finds the arm64 lilv.
function(tavrin_lilv_program target)
  target_link_libraries(${target} PRIVATE lilv)
  if(TAVRIN_LILV_EMULATOR)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${TAVRIN_LILV_EMULATOR})
  endif()
endfunction()
