# WebAssembly SIMD128 for the 4-lane node hash of state proof climbs (objects/sha256_lanes.cc).
# Only that file is compiled with it, but any SIMD instruction makes the whole module invalid on
# an engine without SIMD128; Chromium and the desktop window's WebKitGTK both run it.
option(MOXARY_WASM_SIMD "Build the WebAssembly module with SIMD128 (the 4-lane node hash)" ON)
if(EMSCRIPTEN AND MOXARY_WASM_SIMD)
  set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/objects/sha256_lanes.cc"
    PROPERTIES COMPILE_OPTIONS "-msimd128")
endif()

# Natively: the node hash tests are also built with Emscripten, with SIMD128 and without, and run
# under Node, so that both WebAssembly paths are checked against wolfCrypt's SHA-256. Built when
# the tests run (a test fixture), not with every native build.
if(NOT EMSCRIPTEN)
  find_program(MOXARY_EMXX em++)
  find_program(MOXARY_EMAR emar)
  find_program(MOXARY_NODE node)
  set(moxary_gtest_dir /usr/src/googletest/googletest)
  if(MOXARY_EMXX AND MOXARY_EMAR AND MOXARY_NODE AND EXISTS "${moxary_gtest_dir}/src/gtest-all.cc")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/node_hash_wasm")
    set(emxx ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${MOXARY_EMXX} -std=c++20 -O2
      -DWOLFSSL_USER_SETTINGS -DSP_WORD_SIZE=32 -I "${CMAKE_CURRENT_SOURCE_DIR}"
      -I "${CMAKE_CURRENT_SOURCE_DIR}/wolfcrypt" -I "${MOXARY_WOLFSSL_SOURCE_DIR}"
      -I "${moxary_gtest_dir}/include" -I "${moxary_gtest_dir}")
    add_custom_command(OUTPUT "${out}/libgtest.a"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
      COMMAND ${emxx} -c "${moxary_gtest_dir}/src/gtest-all.cc" -o "${out}/gtest-all.o"
      COMMAND ${emxx} -c "${moxary_gtest_dir}/src/gtest_main.cc" -o "${out}/gtest_main.o"
      COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${MOXARY_EMAR} rcs "${out}/libgtest.a"
        "${out}/gtest-all.o" "${out}/gtest_main.o"
      VERBATIM)
    set(sources "${CMAKE_CURRENT_SOURCE_DIR}/tests/objects/sha256_lanes_test.cc"
      "${CMAKE_CURRENT_SOURCE_DIR}/objects/sha256_lanes.cc" "${CMAKE_CURRENT_SOURCE_DIR}/objects/sha256.cc"
      "${MOXARY_WOLFSSL_SOURCE_DIR}/wolfcrypt/src/sha256.c")
    set(outputs "")
    foreach(variant simd scalar)
      set(flags "")
      if(variant STREQUAL "simd")
        set(flags -msimd128)
      endif()
      add_custom_command(OUTPUT "${out}/node_hash_test_${variant}.js"
        COMMAND ${emxx} ${flags} ${sources} "${out}/libgtest.a" -sENVIRONMENT=node
          -sWASM_ASYNC_COMPILATION=0 -sSINGLE_FILE=1 -w -o "${out}/node_hash_test_${variant}.js"
        DEPENDS ${sources} "${CMAKE_CURRENT_SOURCE_DIR}/objects/sha256_lanes.h" "${out}/libgtest.a"
        VERBATIM)
      list(APPEND outputs "${out}/node_hash_test_${variant}.js")
      add_test(NAME security_core_wasm_node_hash_${variant} COMMAND "${MOXARY_NODE}"
        "${out}/node_hash_test_${variant}.js")
      set_tests_properties(security_core_wasm_node_hash_${variant} PROPERTIES
        FIXTURES_REQUIRED node_hash_wasm)
    endforeach()
    add_custom_target(node_hash_wasm_tests DEPENDS ${outputs})
    add_test(NAME security_core_wasm_node_hash_build
      COMMAND ${CMAKE_COMMAND} --build "${CMAKE_BINARY_DIR}" --target node_hash_wasm_tests)
    # Long (it compiles GoogleTest with Emscripten): started early rather than in declaration order.
    set_tests_properties(security_core_wasm_node_hash_build PROPERTIES FIXTURES_SETUP node_hash_wasm
      COST 90)
  endif()
endif()
