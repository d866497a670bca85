# Compiler and linker settings shared by the plugin library and everything
# that compiles its sources (tests, benchmarks, fuzzers).

set(TAVRIN_WARNINGS -Wall -Wextra -Wpedantic)

function(tavrin_plugin_code target)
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

# The shipped library: one exported symbol, nothing needed at load time but
# the C library, full RELRO and a non-executable stack.
function(tavrin_plugin_library target)
  tavrin_plugin_code(${target})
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
