# The installed layout as a user meets it (see installed_test.sh). The Debian
# packages are built and tried in a clean Debian root by `./test.sh --packages`.
add_test(NAME packaging.installed_layout
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installed_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(packaging.installed_layout PROPERTIES TIMEOUT 300)
