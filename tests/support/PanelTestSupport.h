#pragma once

#include "Globals.h"
#include "ICamera.h"
#include "ICameraStatus.h"
#include "IDeviceMgr.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A config.ini of its own for each test, set as the process-wide store.
class ScopedSettings
{
public:
    ScopedSettings()
        : m_pStore(new QSettings(m_dir.filePath("config.ini"), QSettings::IniFormat))
    {
        g_pSettings = m_pStore.get();
    }
    ~ScopedSettings()
    {
        g_pSettings = nullptr;
    }
    QSettings* Store() const { return m_pStore.get(); }
    QString Folder() const { return m_dir.path(); }
    QVariant Value(const QString& strKey) const { return m_pStore->value(strKey); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_pStore;
};

// Ends whatever modal window is still open nMs after construction (and every
// 200 ms after that), so a check that fails inside a single-shot that should
// have closed a dialog makes the test fail instead of hang.
class ModalWatchdog
{
public:
    explicit ModalWatchdog(int nMs = 5000)
    {
        m_timer.setSingleShot(false);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_timer.setInterval(200);
            if (QWidget* pModal = QApplication::activeModalWidget())
            {
                m_bFired = true;
                if (auto* pDialog = qobject_cast<QDialog*>(pModal))
                    pDialog->reject();
                else
                    pModal->close();
            }
        });
        m_timer.start(nMs);
    }
    // Whether it had to end a window.
    bool Fired() const { return m_bFired; }

private:
    QTimer m_timer;
    bool m_bFired = false;
};

// The icon file a panel last gave a button ("" while it shows the form's icon).
inline QString IconFile(const QAbstractButton* pButton)
{
    return pButton->property("iconFile").toString();
}

// A camera whose answers the test chooses. Frames are a solid colour of the
// chosen size; every call is counted. Each frame handed out counts as a new
// picture unless the test moves the sequence itself.
class FakeCamera : public ICamera, public ICameraStatus
{
public:
    FakeCamera(int nWidth = 640, int nHeight = 360, bool* pReleased = nullptr)
        : m_nWidth(nWidth)
        , m_nHeight(nHeight)
        , m_pReleased(pReleased)
    {
        m_vecFrame.assign(static_cast<size_t>(nWidth) * nHeight * 4, 0x80);
    }

    bool GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight) override
    {
        ++m_nGetFrame;
        if (!m_bHasFrame)
            return false;
        *ppBuffer = m_vecFrame.data();
        *pnSize = static_cast<int>(m_vecFrame.size());
        *pnWidth = m_nWidth;
        *pnHeight = m_nHeight;
        ++m_nLocked;
        if (m_bAutoSequence)
            ++m_uSequence;
        return true;
    }
    void ReleaseFrame() override { --m_nLocked; ++m_nReleaseFrame; }
    bool IsOpened() override { return m_bOpened; }
    uint64_t GetFrameSequence() override { return m_uSequence; }
    void Release() override
    {
        if (m_pReleased)
            *m_pReleased = true;
        delete this;
    }
    bool Auto() override { return Call("Auto"); }
    bool LedOn() override { return Call("LedOn"); }
    bool LedOff() override { return Call("LedOff"); }
    bool ZoomIn() override { return Call("ZoomIn"); }
    bool ZoomOut() override { return Call("ZoomOut"); }
    bool Brighten() override { return Call("Brighten"); }
    bool Darken() override { return Call("Darken"); }
    bool FocusFar() override { return Call("FocusFar"); }
    bool FocusNear() override { return Call("FocusNear"); }
    bool Rotate() override { return Call("Rotate"); }
    bool Mirror() override { return Call("Mirror"); }
    bool Negative() override { return Call("Negative"); }
    bool BlackWhite() override { return Call("BlackWhite"); }
    bool SpareControl() override { return Call("SpareControl"); }
    bool Freeze() override { return Call("Freeze"); }
    bool Mosaic() override { return Call("Mosaic"); }
    bool StopAdjust() override { return Call("StopAdjust"); }

    // Fills the frame with a picture (converted to the camera's BGRA layout).
    void SetPicture(const QImage& image)
    {
        const QImage converted = image.convertToFormat(QImage::Format_ARGB32);
        m_nWidth = converted.width();
        m_nHeight = converted.height();
        m_vecFrame.resize(static_cast<size_t>(m_nWidth) * m_nHeight * 4);
        for (int y = 0; y < m_nHeight; ++y)
            memcpy(m_vecFrame.data() + static_cast<size_t>(y) * m_nWidth * 4, converted.constScanLine(y),
                   static_cast<size_t>(m_nWidth) * 4);
    }

    bool m_bHasFrame = true;
    bool m_bOpened = true;
    bool m_bAutoSequence = true;
    uint64_t m_uSequence = 0;
    bool m_bResult = true;            // answer of every control operation
    std::vector<std::string> m_vecCalls;
    int m_nGetFrame = 0;
    int m_nReleaseFrame = 0;
    int m_nLocked = 0;

private:
    bool Call(const char* pName)
    {
        m_vecCalls.emplace_back(pName);
        return m_bResult;
    }

    int m_nWidth;
    int m_nHeight;
    bool* m_pReleased;
    std::vector<unsigned char> m_vecFrame;

protected:
    ~FakeCamera() = default;
};

// A device list of the test's choosing. CreateCamera hands out the camera
// queued for that index (or null) and records the index.
class FakeDeviceMgr : public IDeviceMgr
{
public:
    explicit FakeDeviceMgr(std::vector<std::string> vecNames = {})
        : m_vecNames(std::move(vecNames))
    {
    }
    void Refresh() override { ++m_nRefresh; }
    int GetDeviceCount() override { return static_cast<int>(m_vecNames.size()); }
    const char* GetCameraName(int nIndex) override
    {
        if (nIndex < 0 || nIndex >= GetDeviceCount())
            return nullptr;
        return m_vecNames[nIndex].c_str();
    }
    int FindCamera(const char* pName) override
    {
        for (int i = 0; i < GetDeviceCount(); ++i)
            if (m_vecNames[i] == pName)
                return i;
        return -1;
    }
    // Ids by index; an entry past the end of m_vecIds has none.
    const char* GetCameraId(int nIndex) override
    {
        if (nIndex < 0 || nIndex >= GetDeviceCount())
            return nullptr;
        return nIndex < static_cast<int>(m_vecIds.size()) ? m_vecIds[nIndex].c_str() : "";
    }
    int FindCameraById(const char* pId) override
    {
        for (int i = 0; pId && *pId && i < GetDeviceCount() && i < static_cast<int>(m_vecIds.size()); ++i)
            if (m_vecIds[i] == pId)
                return i;
        return -1;
    }
    ICamera* CreateCamera(int nIndex, int) override
    {
        m_vecCreated.push_back(nIndex);
        if (nIndex < 0 || nIndex >= static_cast<int>(m_vecCameras.size()))
            return nullptr;
        ICamera* pCamera = m_vecCameras[nIndex];
        m_vecCameras[nIndex] = nullptr;
        return pCamera;
    }

    std::vector<std::string> m_vecNames;
    std::vector<std::string> m_vecIds;
    std::vector<ICamera*> m_vecCameras;  // by index; handed out once
    std::vector<int> m_vecCreated;
    int m_nRefresh = 0;
};
