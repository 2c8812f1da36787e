pavilux_add_test(NAME settings SOURCES app/tst_settings.cpp AREAS app)
pavilux_add_test(NAME startup SOURCES app/tst_startup.cpp AREAS app LIBS PkgConfig::FFMPEG)
pavilux_add_test(NAME controlcodes SOURCES app/tst_controlcodes.cpp AREAS app)
pavilux_add_test(NAME standardcontrollogic SOURCES app/tst_standardcontrollogic.cpp BUILDS common AREAS app)
