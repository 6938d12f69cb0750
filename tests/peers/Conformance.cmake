# The client scenarios of the protocol's conformance suite (tests/peers, installed by
# scripts/install-deps), each run against `velmora-cli tools conformance`.
set(VELMORA_CONFORMANCE_SCENARIOS initialize tools_call elicitation-sep1034-client-defaults sse-retry)
foreach(scenario ${VELMORA_CONFORMANCE_SCENARIOS})
    add_test(NAME conformance.${scenario}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-conformance $<TARGET_FILE:velmora-cli> ${scenario})
    set_tests_properties(conformance.${scenario} PROPERTIES TIMEOUT 120)
endforeach()
