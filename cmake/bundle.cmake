# The bundle: every plugin is the one source built with its own URI, and its
# description is written from the one template, so the port list exists once.

set(TAVRIN_LV2_DIR lib/lv2 CACHE STRING
  "Where the bundle folder tavrin.lv2 is installed, relative to the prefix or absolute")

# tavrin_plugin(TARGET URI NAME SIGNAL_PORT COMMENT): the library TARGET.so
# and its description TARGET.ttl, the three signal outputs declared as
# SIGNAL_PORT (lv2:CVPort or lv2:AudioPort), COMMENT added to the plugin's own.
function(tavrin_plugin target uri name signal_port comment)
  add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/src/tavrin.cpp)
  tavrin_plugin_library(${target} ${uri})
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TAVRIN_BUNDLE_DIR})
  set(PLUGIN_URI ${uri})
  set(PLUGIN_NAME ${name})
  set(SIGNAL_PORT ${signal_port})
  set(PLUGIN_COMMENT ${comment})
  configure_file(${PROJECT_SOURCE_DIR}/bundle/tavrin.ttl.in ${TAVRIN_BUNDLE_DIR}/${target}.ttl @ONLY)
  install(TARGETS ${target} LIBRARY DESTINATION ${TAVRIN_LV2_DIR}/tavrin.lv2)
  install(FILES ${TAVRIN_BUNDLE_DIR}/${target}.ttl DESTINATION ${TAVRIN_LV2_DIR}/tavrin.lv2)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_PLUGINS ${target})
endfunction()

# tavrin_bundle_file(NAME): NAME written from bundle/NAME.in and installed.
function(tavrin_bundle_file name)
  configure_file(${PROJECT_SOURCE_DIR}/bundle/${name}.in ${TAVRIN_BUNDLE_DIR}/${name} @ONLY)
  install(FILES ${TAVRIN_BUNDLE_DIR}/${name} DESTINATION ${TAVRIN_LV2_DIR}/tavrin.lv2)
endfunction()
