#pragma once

#include <string>

class QSettings;
class IDeviceMgr;

// Process-wide values, touched from the GUI thread only.
extern QSettings* g_pSettings;
extern IDeviceMgr* g_pDeviceMgr;

// Network camera: edited in the settings dialog, never stored.
extern bool g_bNetworkCamera;
extern std::string g_strNetworkCameraIP;
extern unsigned int g_uCommandPort;
extern unsigned int g_uVideoPort;

extern int g_nRotateAngle;   // 0, 90, 180 or 270; written by the video view
extern bool g_bRecording;    // written by the recording action
