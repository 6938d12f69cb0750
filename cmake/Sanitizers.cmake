# AddressSanitizer and UndefinedBehaviorSanitizer. Every executable links the runtimes; the
# program's own code (libraries, app, tools) is instrumented with velmora_sanitize(). Test
# bodies and the stand-in service are not: instrumenting them would more than double the
# sanitizer build's time and check nothing the program ships.
if(VELMORA_SANITIZE)
  add_link_options(-fsanitize=address,undefined)
endif()

function(velmora_sanitize target)
  if(VELMORA_FUZZ)
    # Coverage for libFuzzer in the library code the fuzz targets drive. clang 14 cannot
    # emit the "function" check's data for coroutines ("Cannot represent a difference
    # across sections"), so that one check is left out.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  elseif(VELMORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  endif()
endfunction()
