# Applied to our own targets only; third-party headers are included as system headers.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VELMORA_SANITIZE)
    # GCC 12 reports false "maybe uninitialized" warnings inside libstdc++ (std::regex,
    # std::function) when sanitizers change the optimised code.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
