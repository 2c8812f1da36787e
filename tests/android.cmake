pavilux_add_test(NAME decoders SOURCES android/tst_decoders.cpp android/TestStream.h AREAS android)
pavilux_add_test(NAME androidcamera SOURCES android/tst_androidcamera.cpp android/TestStream.h android/TestPorts.h
  AREAS android TIMEOUT 120)
