pavilux_add_test(NAME controlpanel SOURCES ui/tst_controlpanel.cpp support/PanelTestSupport.h AREAS ui)
pavilux_add_test(NAME toolpanels SOURCES ui/tst_toolpanels.cpp support/PanelTestSupport.h AREAS ui)
# The common panels read settings, which are linked per build.
pavilux_add_test(NAME glpushbutton SOURCES ui/tst_glpushbutton.cpp AREAS ui)
pavilux_add_test(NAME settingdlg SOURCES ui/tst_settingdlg.cpp support/PanelTestSupport.h AREAS ui)
# The recording cases start a private sound server as the microphone.
pavilux_add_test(NAME videoview SOURCES ui/tst_videoview.cpp support/PanelTestSupport.h support/RecordTestSupport.cpp support/RecordTestSupport.h
  AREAS ui TIMEOUT 120)
pavilux_add_test(NAME lecternia SOURCES ui/tst_lecternia.cpp support/PanelTestSupport.h AREAS ui)
pavilux_add_test(NAME translation SOURCES ui/tst_translation.cpp support/PanelTestSupport.h AREAS ui)
pavilux_add_test(NAME presenterkeys SOURCES ui/tst_presenterkeys.cpp support/PanelTestSupport.h AREAS ui TIMEOUT 180)
# The live view with a phone camera that converts into the shown size.
pavilux_add_test(NAME videoviewscaling SOURCES ui/tst_videoviewscaling.cpp support/PanelTestSupport.h android/TestStream.h
  AREAS ui android LIBS PkgConfig::FFMPEG TIMEOUT 180)
