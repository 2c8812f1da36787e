# The main window, the panels, the dialogs and the live view.
pavilux_area(ui
  COMMON
    PanelIcon.h
    GlPushButton.cpp GlPushButton.h GlPushButton.ui
    AboutDlg.cpp AboutDlg.h AboutDlg.ui
    RemarkView.cpp RemarkView.h RemarkView.ui
    OptionPanel.cpp OptionPanel.h OptionPanel.ui
    ToolView.cpp ToolView.h ToolView.ui
    VideoViewWidget.cpp VideoViewWidget.h
  BUILD
    HoldPushButton.h
    ControlPanel.cpp ControlPanel.h ControlPanel.ui
    SettingPanel.cpp SettingPanel.h SettingPanel.ui
    SettingDlg.cpp SettingDlg.h SettingDlg.ui
    VideoView.cpp VideoView.h VideoView.ui
    PresenterKeys.cpp PresenterKeys.h
    KeysOverlay.cpp KeysOverlay.h
    Lecternia.cpp Lecternia.h Lecternia.ui
  DEPENDS app render record
  LIBS Qt5::Widgets
)
