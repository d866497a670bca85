# The LV2 headers, as the target lv2_headers. They are header-only and the
# same for every architecture, so a cross build takes the build machine's,
# searched after the cross toolchain's own system headers.
add_library(lv2_headers INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(LV2_INCLUDE_DIR lv2/core/lv2.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  target_compile_options(lv2_headers INTERFACE "SHELL:-idirafter ${LV2_INCLUDE_DIR}")
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LV2 QUIET IMPORTED_TARGET lv2)
  endif()
  if(NOT LV2_FOUND)
    message(FATAL_ERROR "tavrin needs pkg-config and the LV2 headers; on Debian: sudo apt-get install pkg-config lv2-dev")
  endif()
  target_link_libraries(lv2_headers INTERFACE PkgConfig::LV2)
endif()
