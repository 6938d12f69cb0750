# Applied to our own targets only; third-party headers are included as system headers.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VELMORA_SANITIZE)
    # GCC 12 reports false "maybe uninitialized" warnings inside libstdc++ (std::regex,
    # std::function) when sanitizers change the optimised code.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(VELMORA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a batch, sources are included files, and GCC warns about every coroutine frame
    # that holds a type from an anonymous namespace outside the main file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
