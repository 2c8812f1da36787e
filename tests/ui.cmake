pavilux_add_test(NAME controlpanel SOURCES tst_controlpanel.cpp PanelTestSupport.h AREAS ui)
pavilux_add_test(NAME toolpanels SOURCES tst_toolpanels.cpp PanelTestSupport.h AREAS ui)
# The common panels read settings, which are linked per build.
pavilux_add_test(NAME glpushbutton SOURCES tst_glpushbutton.cpp AREAS ui)
pavilux_add_test(NAME settingdlg SOURCES tst_settingdlg.cpp PanelTestSupport.h AREAS ui)
# The recording cases start a private sound server as the microphone.
pavilux_add_test(NAME videoview SOURCES tst_videoview.cpp PanelTestSupport.h RecordTestSupport.cpp RecordTestSupport.h
  AREAS ui TIMEOUT 120)
pavilux_add_test(NAME lecternia SOURCES tst_lecternia.cpp PanelTestSupport.h AREAS ui)
pavilux_add_test(NAME translation SOURCES tst_translation.cpp PanelTestSupport.h AREAS ui)
