# The button icons, compiled into every executable and test of both builds.
# They are drawn by tools/icongen (target pavilux-icons writes them again).
pavilux_resources(Resources/Icon/Icons.qrc)
