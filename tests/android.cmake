pavilux_add_test(NAME decoders SOURCES android/tst_decoders.cpp android/TestStream.h AREAS android)
