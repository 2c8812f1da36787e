# The Android camera: H.264 and Motion-JPEG decoding and the camera object
# that ties the command and video channels to the decoder.
pavilux_area(android
  COMMON
    Camera/H264Sps.cpp
    Camera/MjpegDecoder.cpp Camera/MjpegDecoder.h
  BUILD
    Camera/H264Decoder.cpp Camera/H264Decoder.h
    Camera/AndroidCamera.cpp Camera/AndroidCamera.h
  DEPENDS link app
  PRIVATE_LIBS PkgConfig::FFMPEG
)
