# Application shell: start-up, settings, the camera interfaces and the control codes.
pavilux_area(app
  COMMON
    Globals.cpp Globals.h
    ICamera.h ICameraNotify.h ICameraStatus.h IDeviceMgr.h
  BUILD
    BuildConfig.h
    ControlCodes.cpp ControlCodes.h
    Settings.cpp Settings.h
    Startup.cpp Startup.h
  LIBS Qt5::Gui
  PRIVATE_LIBS Qt5::Widgets
)
