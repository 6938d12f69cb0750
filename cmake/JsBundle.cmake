# The render worker's JavaScript bundles (MathJax, highlight.js and the runtime prelude),
# built by scripts/bundle-js from js/ into the build tree and compiled into the program as
# Qt resources under :/velmora/js. Never committed.
find_program(VELMORA_NODE NAMES node nodejs REQUIRED)
set(VELMORA_JS_BUNDLE_DIR ${CMAKE_BINARY_DIR}/js)
set(VELMORA_JS_BUNDLES
  ${VELMORA_JS_BUNDLE_DIR}/velmora-prelude.js
  ${VELMORA_JS_BUNDLE_DIR}/velmora-math.js
  ${VELMORA_JS_BUNDLE_DIR}/velmora-highlight.js)

# Adds the bundle command and the resources to `target`. Without js/node_modules the script
# stops the build with a message saying to run scripts/install-deps.
function(velmora_add_js_bundles target)
  file(GLOB _js_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/js/src/*.js)
  set(_deps ${_js_sources} ${CMAKE_SOURCE_DIR}/js/package.json ${CMAKE_SOURCE_DIR}/scripts/bundle-js)
  if(EXISTS ${CMAKE_SOURCE_DIR}/js/package-lock.json)
    list(APPEND _deps ${CMAKE_SOURCE_DIR}/js/package-lock.json)
  endif()
  # npm rewrites this file on every install, so a changed package tree rebuilds the bundles.
  if(EXISTS ${CMAKE_SOURCE_DIR}/js/node_modules/.package-lock.json)
    list(APPEND _deps ${CMAKE_SOURCE_DIR}/js/node_modules/.package-lock.json)
  else()
    message(WARNING "js/node_modules is missing: run scripts/install-deps before building")
  endif()
  add_custom_command(
    OUTPUT ${VELMORA_JS_BUNDLES}
    COMMAND ${VELMORA_NODE} ${CMAKE_SOURCE_DIR}/scripts/bundle-js ${VELMORA_JS_BUNDLE_DIR}
    DEPENDS ${_deps}
    COMMENT "Bundling the render worker's JavaScript"
    VERBATIM)
  add_custom_target(velmora_js_bundles DEPENDS ${VELMORA_JS_BUNDLES})
  set_source_files_properties(${VELMORA_JS_BUNDLES} PROPERTIES GENERATED TRUE)
  qt_add_resources(${target} velmora_js
    PREFIX /velmora/js
    BASE ${VELMORA_JS_BUNDLE_DIR}
    FILES ${VELMORA_JS_BUNDLES})
  add_dependencies(${target} velmora_js_bundles)
endfunction()
