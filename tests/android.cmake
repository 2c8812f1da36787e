pavilux_add_test(NAME decoders SOURCES android/tst_decoders.cpp android/TestStream.h AREAS android)
pavilux_add_test(NAME androidcamera SOURCES android/tst_androidcamera.cpp android/TestStream.h android/TestPorts.h
  support/TestWait.h AREAS android TIMEOUT 120)
pavilux_add_test(NAME camerasim SOURCES android/tst_camerasim.cpp android/TestStream.h android/TestPorts.h
  support/DeviceSimProcess.h support/TestWait.h AREAS android TIMEOUT 120)
foreach(build mac win)
  if(TARGET test_camerasim_${build} AND TARGET pavilux-devicesim)
    add_dependencies(test_camerasim_${build} pavilux-devicesim)
  endif()
endforeach()
pavilux_add_test(NAME camcheck SOURCES android/tst_camcheck.cpp support/DeviceSimProcess.h android/TestPorts.h
  BUILDS common LIBS Qt5::Gui TIMEOUT 120)
if(TARGET test_camcheck AND TARGET pavilux-devicesim)
  add_dependencies(test_camcheck pavilux-camcheck pavilux-devicesim)
endif()
# The live view with each build's device manager, the simulator stopped and
# started again under it.
pavilux_add_test(NAME comeback SOURCES android/tst_comeback.cpp support/DeviceSimProcess.h doubles/FakeAdb.h
  support/ForwardPorts.h support/PanelTestSupport.h BUILDS mac AREAS ui maccam TIMEOUT 120)
pavilux_add_test(NAME comeback SOURCES android/tst_comeback.cpp support/DeviceSimProcess.h doubles/FakeAdb.h
  support/ForwardPorts.h support/PanelTestSupport.h BUILDS win AREAS ui wincam TIMEOUT 120)
foreach(build mac win)
  if(TARGET test_comeback_${build} AND TARGET pavilux-devicesim)
    add_dependencies(test_comeback_${build} pavilux-devicesim)
  endif()
endforeach()
