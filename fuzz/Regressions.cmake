# Every fuzz target's seeds and the inputs of its past crashes, run through the target's
# code in the ordinary (sanitized in CI) build: one executable, one test per target.
include(${CMAKE_SOURCE_DIR}/fuzz/Targets.cmake)
set(_sources ${CMAKE_SOURCE_DIR}/fuzz/RegressionMain.cpp)
foreach(name ${VELMORA_FUZZ_TARGET_NAMES})
  list(APPEND _sources ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${name}.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/fuzz_${name}.cpp PROPERTIES
    COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=fuzz_${name})
endforeach()
add_executable(fuzz_regressions ${_sources})
target_include_directories(fuzz_regressions PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_regressions PRIVATE velmora_core)
velmora_warnings(fuzz_regressions)
set_target_properties(fuzz_regressions PROPERTIES UNITY_BUILD OFF)
foreach(name ${VELMORA_FUZZ_TARGET_NAMES})
  add_test(NAME fuzz.regressions.${name} COMMAND fuzz_regressions ${name}
    ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${CMAKE_SOURCE_DIR}/tests/data/fuzz/${name})
  set_tests_properties(fuzz.regressions.${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_LOGGING_RULES=*=false")
endforeach()
