pavilux_add_test(NAME settings SOURCES tst_settings.cpp)
pavilux_add_test(NAME startup SOURCES tst_startup.cpp)
pavilux_add_test(NAME controlcodes SOURCES tst_controlcodes.cpp)
