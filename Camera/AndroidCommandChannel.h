#pragma once

#include "BuildConfig.h"
#include "Camera/TcpSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The command connection to the Android camera application: framed
// little-endian messages (first word, length, body, complemented first word).
class AndroidCommandChannel
{
public:
    using ReadyCallback = std::function<void()>;
    using LostCallback = std::function<void()>;

    static constexpr uint32_t kReceiveBufferSize = 2049;
    static constexpr uint32_t kStateCount = 12;  // states 0 to 11
    static constexpr uint32_t kKeyCount = 23;    // keys 0 to 22
    // Windows build: how often Send connects again after a failed write.
    static constexpr int kReconnectAttempts = 3;
    static constexpr int kReconnectPauseMs = 100;
    // A sender on another thread than the receive thread (the live view's)
    // tries once, and gives the attempt no longer than this.
    static constexpr int kForeignReconnectTimeoutMs = 30;
    // How long a sender on another thread waits for the send lock, which the
    // receive thread holds while it reads and while it connects again.
    static constexpr int kSendLockWaitMs = 50;

    AndroidCommandChannel();
    ~AndroidCommandChannel();
    AndroidCommandChannel(const AndroidCommandChannel&) = delete;
    AndroidCommandChannel& operator=(const AndroidCommandChannel&) = delete;

    // fnReady runs on the receive thread each time the device enters state 1;
    // fnLost runs on it once when the peer closes the connection or it
    // fails. The connection attempt ends after TcpSocket::kConnectTimeoutMs.
    bool Connect(const char* pAddress, uint16_t uPort, ReadyCallback fnReady, LostCallback fnLost = nullptr);
    // Joins the receive thread, then closes the socket. Never call it from
    // the ready callback.
    void Close();
    bool IsConnected() const { return m_bConnected; }
    // From any thread: a connection attempt or wait in progress ends at once
    // and none is made any more, so that Close returns without waiting.
    void Abort() { m_socket.Abort(); }

    // Writes one whole frame under the send lock; bytes sent or -1.
    int Send(const unsigned char* pData, uint32_t uLength);
    bool SendCameraCommand(uint32_t uCommand, uint32_t uArgument);
    bool SendKeeyAlive(uint32_t uTime);
    void SyncDeviceTimeStamp();
    void RequestDeviceState();
    void SwitchDeviceState(uint32_t uState);
    bool GetClientLocalInfoData(const std::string& strClientId, const std::string& strClientName);

    // The receive loop's parsing step, usable without a socket: uRead new
    // bytes have been stored at pBuffer + uKept (pBuffer holds
    // kReceiveBufferSize bytes). Handles every complete frame and returns the
    // number of bytes kept for the next read, moved to the buffer's start.
    uint32_t ProcessReceived(unsigned char* pBuffer, uint32_t uKept, uint32_t uRead);

    uint32_t GetDeviceState() const { return m_uDeviceState; }
    uint32_t GetDeviceTimeStamp() const { return m_uDeviceTimeStamp; }
    // 1 once the device has named the key for that state, else 0.
    uint32_t GetStateValue(uint32_t uState, uint32_t uKey) const;

private:
    struct StateKey
    {
        std::atomic<uint32_t> uValue{0};
        bool bSelected = false;
    };

    void ReceiveLoop();
    bool OnReceiveThread() const;
    // Takes the send lock; on other threads than the receive thread it gives
    // up after kSendLockWaitMs.
    bool LockForSending();
    void HandleMessage(const unsigned char* pData, uint32_t uLength);
    void MarkKey(uint32_t uState, uint32_t uKey);

    bool m_bConnected = false;
    ReadyCallback m_fnReady;
    LostCallback m_fnLost;
    TcpSocket m_socket;
    std::thread* m_pThread = nullptr;
    // Set by the receive thread itself when it starts.
    std::atomic<std::thread::id> m_receiveThreadId{};
    std::atomic<bool> m_bRunning{false};
    int m_nPendingStart = -1;
    uint32_t m_uPendingLength = 0;
    // Set after a refused length or a frame that failed its check: the next
    // frame start is searched for byte by byte.
    bool m_bResync = false;
    std::mutex m_sendMutex;
    // Senders waiting for the lock: the receive thread lets them go first.
    std::atomic<int> m_nSendersWaiting{0};
    std::atomic<uint32_t> m_uDeviceTimeStamp{0};
    std::atomic<uint32_t> m_uDeviceState{0};
    StateKey m_aStates[kStateCount][kKeyCount];
    // Kept for the reconnect in Send (kBuild.bCommandReconnect).
    std::string m_strAddress;
    uint16_t m_uPort = 0;
    // Bumped by each reconnect in Send, so that the receive loop drops bytes
    // kept from the previous connection.
    std::atomic<uint32_t> m_uConnection{0};
};
