/*
 * Holds the one definition of each shared value, null, zero or off until set.
 */
#include "Globals.h"

QSettings* g_pSettings = nullptr;
IDeviceMgr* g_pDeviceMgr = nullptr;

bool g_bNetworkCamera = false;
std::string g_strNetworkCameraIP;
unsigned int g_uCommandPort = 0;
unsigned int g_uVideoPort = 0;

int g_nRotateAngle = 0;
bool g_bRecording = false;
