/* A bridge library for the tests: answers from its arguments, so that the
   test sees they arrived unchanged. Built once with every function and once
   without RemovePort (BRIDGE_WITHOUT_REMOVE_PORT). One device, "FAKE1",
   whose forwards work only for 5000 -> 15000. */

#define EXPORT __attribute__((visibility("default")))

typedef void (*ChangeCallback)(int);

EXPORT int AppInitialize(ChangeCallback pCallback, int nParam, int nFlag)
{
    /* Reports the arguments through the callback, at once, on this thread. */
    if (pCallback)
        pCallback(nParam * 10 + nFlag);
    return nParam == 0 ? 0 : -4;
}

EXPORT int RedirectTcpPort(int nLocalPort, int nDevicePort)
{
    /* Only 5000 -> 15000, so that the other ports find no local port. */
    return nDevicePort == 5000 && nLocalPort == 15000 ? 7 : 0;
}

EXPORT int RedirectUdpPort(int nLocalPort, int nDevicePort)
{
    return nLocalPort == nDevicePort ? -1 : 0;
}

#ifndef BRIDGE_WITHOUT_REMOVE_PORT
EXPORT int RemovePort(int nLocalPort)
{
    return nLocalPort % 2;
}
#endif

EXPORT int RemoveAll(void)
{
    return 1;
}

EXPORT const char* GetDeviceName(void)
{
    return "Fake Phone\n";
}

EXPORT const char* ListDevices(void)
{
    return "List of devices attached\nFAKE1                  device product:fake model:Fake_Phone device:fake transport_id:1\n\n";
}

EXPORT const char* ListForwards(void)
{
    return "\n";
}

EXPORT int RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort)
{
    return pSerial[0] == 'F' && RedirectTcpPort(nLocalPort, nDevicePort);
}

EXPORT int RemoveDevicePort(const char* pSerial, int nLocalPort)
{
    return pSerial[0] == 'F' && nLocalPort % 2;
}
