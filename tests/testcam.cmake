# Tests that run with the test camera preloaded (tools/testcam): the camera
# itself against uvcvideo's rules and independent clients (v4l2-ctl, ffmpeg),
# and both builds' local capture through it.
function(pavilux_preload_testcam target)
  add_dependencies(${target} pavilux-testcam)
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:pavilux-testcam>")
endfunction()

pavilux_add_test(NAME testcam SOURCES testcam/tst_testcam.cpp support/TestCamSupport.h BUILDS common LIBS Qt5::Gui TIMEOUT 120)
pavilux_preload_testcam(test_testcam)

pavilux_add_test(NAME maclocalcapture SOURCES testcam/tst_maclocalcapture.cpp support/TestCamSupport.h support/CameraPictures.h support/ControlErrorLog.h doubles/CameraDoubles.h
  BUILDS mac AREAS maccam TIMEOUT 120)
pavilux_preload_testcam(test_maclocalcapture_mac)

pavilux_add_test(NAME winlocalcapture SOURCES wincam/tst_winlocalcapture.cpp support/TestCamSupport.h support/CameraPictures.h doubles/CameraDoubles.h
  BUILDS win AREAS wincam TIMEOUT 120)
pavilux_preload_testcam(test_winlocalcapture_win)

# The camera buttons on cameras without the vendor unit (standard controls),
# and the vendor camera beside them, in both builds.
pavilux_add_test(NAME standardcontrols SOURCES testcam/tst_standardcontrols.cpp support/TestCamSupport.h support/ControlErrorLog.h doubles/CameraDoubles.h
  BUILDS mac AREAS maccam TIMEOUT 180)
pavilux_preload_testcam(test_standardcontrols_mac)
pavilux_add_test(NAME standardcontrols SOURCES testcam/tst_standardcontrols.cpp support/TestCamSupport.h support/ControlErrorLog.h doubles/CameraDoubles.h
  BUILDS win AREAS wincam TIMEOUT 180)
pavilux_preload_testcam(test_standardcontrols_win)

# The user's path: the real main window of each build on cameras without the
# vendor unit, its camera buttons clicked and held.
pavilux_add_test(NAME camerabuttonswindow SOURCES testcam/tst_camerabuttonswindow.cpp support/TestCamSupport.h support/PanelTestSupport.h doubles/CameraDoubles.h
  TIMEOUT 180)
pavilux_preload_testcam(test_camerabuttonswindow_mac)
pavilux_preload_testcam(test_camerabuttonswindow_win)
