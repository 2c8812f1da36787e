# The install tree: layout, desktop entries, metainfo and icon (validated when
# desktop-file-validate and appstreamcli are installed), and the installed
# programs run read-only from / with their user's folders in a temporary home.
add_test(NAME install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/test_install.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install PROPERTIES TIMEOUT 300)

# The Debian package made by cpack: dependencies, recommendations, contents.
add_test(NAME package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/test_package.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
