#pragma once

// Called by a bridge, from any of its threads, whenever the attached Android
// devices change; the value tells the new situation.
typedef void (*ADBChangeCallback)(int nValue);

// The Android debug bridge as the discovery needs it: is a device attached,
// forward local ports to device ports, remove forwards, read the device name;
// and, for several devices at once, the device and forward lists and
// forwards addressed to one device by its serial.
// Every operation but Unload and Release needs a successful Load first.
//
// The order of the operations is fixed. There is deliberately no virtual
// destructor: a bridge is ended only through Release().
class IADBDelegates
{
public:
    virtual bool Load() = 0;
    virtual void Unload() = 0;
    // 0: a device is attached and usable; -5 and -4: the device has gone;
    // anything else: no change. A bridge may keep pCallback and call it later.
    virtual int AppInitialize(ADBChangeCallback pCallback, int nParam, bool bFlag) = 0;
    virtual bool RedirectTcpPort(int nLocalPort, int nDevicePort) = 0;
    virtual bool RedirectUdpPort(int nLocalPort, int nDevicePort) = 0;
    virtual bool RemovePort(int nLocalPort) = 0;
    virtual bool RemoveAll() = 0;
    // NUL-terminated text owned by the bridge, valid until the next call.
    virtual const char* GetDeviceName() = 0;
    // What "adb devices -l" printed, or null when adb gave no answer.
    // Owned by the bridge, valid until the next call.
    virtual const char* ListDevices() = 0;
    // What "adb forward --list" printed ("<serial> tcp:<local> tcp:<device>"
    // lines), or null when adb gave no answer. Owned by the bridge, valid
    // until the next call.
    virtual const char* ListForwards() = 0;
    // The same as RedirectTcpPort and RemovePort, for the device with this serial.
    virtual bool RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort) = 0;
    virtual bool RemoveDevicePort(const char* pSerial, int nLocalPort) = 0;
    // Unloads when loaded, then destroys the object.
    virtual void Release() = 0;

protected:
    ~IADBDelegates() = default;
};
