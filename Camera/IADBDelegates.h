#pragma once

// Called by a bridge, from any of its threads, whenever the attached Android
// devices change; the value tells the new situation.
typedef void (*ADBChangeCallback)(int nValue);

// The Android debug bridge as the discovery needs it: is a device attached,
// forward local ports to device ports, remove forwards, read the device name.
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
    // Unloads when loaded, then destroys the object.
    virtual void Release() = 0;

protected:
    ~IADBDelegates() = default;
};
