# The main window, the panels, the dialogs and the live view.
pavilux_area(ui
  BUILD
    Lecternia.cpp Lecternia.h Lecternia.ui
  DEPENDS app
)
