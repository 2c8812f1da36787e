# Application shell: start-up, settings, the camera interfaces and the control codes,
# and the camera buttons on a camera's standard controls (both builds' local cameras).
pavilux_area(app
  COMMON
    Globals.cpp Globals.h
    ICamera.h ICameraNotify.h ICameraScaling.h ICameraStatus.h ICameraControls.h IDeviceMgr.h
    Camera/StandardControls.cpp Camera/StandardControls.h
  BUILD
    BuildConfig.h
    ControlCodes.cpp ControlCodes.h
    Settings.cpp Settings.h
    Startup.cpp Startup.h
  LIBS Qt5::Gui
  PRIVATE_LIBS Qt5::Widgets PkgConfig::FFMPEG
)
