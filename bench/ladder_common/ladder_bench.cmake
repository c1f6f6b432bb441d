# ladder_add_bench(name tests): the benchmark `name` (from name.cpp) of the
# ladder module run through panelhost against plcsim, with the helpers of the
# module's tests in the folder `tests`.
function(ladder_add_bench name tests)
  vexa_add_bench(NAME ${name} SOURCES ${name}.cpp LIBS plcsim_core vexa::common)
  if(NOT TARGET ${name})
    return()
  endif()
  target_link_libraries(${name} PRIVATE vexa_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/peers/plcsim/tests
    ${CMAKE_SOURCE_DIR}/bench/ladder_common
    ${CMAKE_SOURCE_DIR}/LadderTrans/Drivers/ZOR_ZEVO/tests/${tests})
  target_compile_definitions(${name} PRIVATE VEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${name} plcsim)
  if(TARGET panelhost)
    add_dependencies(${name} panelhost ladder_mp)
  endif()
endfunction()
