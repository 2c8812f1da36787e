# Recording: encoder, microphone, writer, and the photo/recording actions.
# The microphone tests start a private PulseAudio server (RecordTestSupport).
find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
pavilux_add_test(NAME videoencoder SOURCES tst_videoencoder.cpp RecordTestSupport.cpp RecordTestSupport.h
  AREAS record LIBS Qt5::Network TIMEOUT 240)
pavilux_add_test(NAME audiocapture SOURCES tst_audiocapture.cpp RecordTestSupport.cpp RecordTestSupport.h
  BUILDS common AREAS record TIMEOUT 120)
pavilux_add_test(NAME videowriter SOURCES tst_videowriter.cpp RecordTestSupport.cpp RecordTestSupport.h
  AREAS record TIMEOUT 180)
pavilux_add_test(NAME videoviewrecorder SOURCES tst_videoviewrecorder.cpp RecordTestSupport.cpp RecordTestSupport.h
  AREAS record TIMEOUT 240)
pavilux_add_test(NAME shuttersound SOURCES tst_shuttersound.cpp BUILDS common AREAS record TIMEOUT 60)
