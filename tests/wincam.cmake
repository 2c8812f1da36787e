# The Windows build's local camera (graph, sample exchange, vendor commands,
# the demo camera through Motion-JPEG), its device manager, and the adb bridge
# bound at run time to libraries the tests build and to libCordlink.so.
set(PAVILUX_WINCAM_FAKES
  ${CMAKE_SOURCE_DIR}/tests/doubles/FakeVideoInput.cpp ${CMAKE_SOURCE_DIR}/tests/doubles/FakeVideoInput.h
  ${CMAKE_SOURCE_DIR}/tests/doubles/FakeWinLibrary.cpp ${CMAKE_SOURCE_DIR}/tests/doubles/FakeWinLibrary.h
  wincam/WinCamTestSupport.h)
pavilux_add_test(NAME dshowcamera SOURCES wincam/tst_dshowcamera.cpp ${PAVILUX_WINCAM_FAKES}
  BUILDS win AREAS wincam TIMEOUT 60)
pavilux_add_test(NAME win32devicemgr SOURCES wincam/tst_win32devicemgr.cpp doubles/CameraDoubles.h ${PAVILUX_WINCAM_FAKES}
  BUILDS win AREAS wincam TIMEOUT 60)

find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
pavilux_add_test(NAME win32adb SOURCES wincam/tst_win32adb.cpp doubles/FakeAdb.h ${PAVILUX_WINCAM_FAKES}
  BUILDS win AREAS wincam LIBS Qt5::Network TIMEOUT 120)
# Two bridge libraries for the loading tests, each as libCordlink.so in a
# folder of its own: one with all six functions, one without RemovePort.
foreach(variant full partial)
  add_library(wincam_bridge_${variant} MODULE wincam/FakeBridgeLibrary.c)
  set_target_properties(wincam_bridge_${variant} PROPERTIES
    PREFIX "lib" OUTPUT_NAME Cordlink C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/wincam-bridge-${variant})
endforeach()
target_compile_definitions(wincam_bridge_partial PRIVATE BRIDGE_WITHOUT_REMOVE_PORT)
# The last test runs the Windows program itself.
add_dependencies(test_win32adb_win wincam_bridge_full wincam_bridge_partial Cordlink pavilux-win pavilux-test-adbforward)
# It forwards local ports like the discovery tests.
set_tests_properties(test_win32adb_win PROPERTIES RESOURCE_LOCK pavilux_forward_ports)
