# Compiler and linker settings shared by the plugin libraries and everything
# that compiles their source (tests, benchmarks, fuzzers).

set(TAVRIN_WARNINGS -Wall -Wextra -Wpedantic)

# tavrin_plugin_code(TARGET [URI]): the plugin's source compiled into TARGET,
# its descriptor answering URI (the main plugin's by default). The URI comes
# in a header written for the target, since a '#' cannot pass through a
# Makefile as a compile definition.
function(tavrin_plugin_code target)
  set(uri ${TAVRIN_URI})
  if(ARGC GREATER 1)
    set(uri ${ARGV1})
  endif()
  set(header_dir ${CMAKE_BINARY_DIR}/plugin_uri/${target})
  file(CONFIGURE OUTPUT ${header_dir}/tavrin_plugin_uri.h
       CONTENT "// Written by the build: the URI of the plugin in this library.\n#define TAVRIN_PLUGIN_URI \"@uri@\"\n"
       @ONLY)
  target_include_directories(${target} PRIVATE ${header_dir})
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE
    ${TAVRIN_WARNINGS} -Wshadow -Wconversion -Wno-sign-conversion
    # Floating-point expressions are evaluated exactly as written (no fused
    # multiply-add), so the tempo loop gives the same bits on every target.
    -ffp-contract=off
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fvisibility=hidden
    -fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE lv2_headers)
endfunction()

# A shipped library: one exported symbol, nothing needed at load time but
# the C library, full RELRO and a non-executable stack.
function(tavrin_plugin_library target uri)
  tavrin_plugin_code(${target} ${uri})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LINKER_LANGUAGE C
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  target_link_options(${target} PRIVATE
    -static-libgcc
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map
    -Wl,--as-needed -Wl,--no-undefined
    -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endfunction()
