# The Android camera link: message primitives, the TCP client socket, the
# command and video channels.
pavilux_area(link
  COMMON
    Camera/PacketStream.cpp Camera/PacketStream.h
    Camera/TcpSocket.cpp Camera/TcpSocket.h
    Camera/AndroidVideoChannel.cpp Camera/AndroidVideoChannel.h
  BUILD
    Camera/AndroidCommandChannel.cpp Camera/AndroidCommandChannel.h
)
