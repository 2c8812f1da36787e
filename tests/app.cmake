pavilux_add_test(NAME settings SOURCES tst_settings.cpp AREAS app)
pavilux_add_test(NAME startup SOURCES tst_startup.cpp AREAS app)
pavilux_add_test(NAME controlcodes SOURCES tst_controlcodes.cpp AREAS app)
