#pragma once

// Collects the "CameraControl Error: " lines the camera layer logs, for tests
// that check which vendor commands failed; other messages pass on.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class ControlErrorLog
{
public:
    static void Install() { s_previousHandler = qInstallMessageHandler(&Collect); }
    static void Uninstall() { qInstallMessageHandler(s_previousHandler); }

    // The lines collected since the last call.
    static QStringList Take()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        QStringList lines = s_lines;
        s_lines.clear();
        return lines;
    }

private:
    static void Collect(QtMsgType eType, const QMessageLogContext& context, const QString& strMessage)
    {
        if (strMessage.startsWith(QStringLiteral("CameraControl Error: ")))
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_lines << strMessage;
            return;
        }
        if (s_previousHandler)
            s_previousHandler(eType, context, strMessage);
    }

    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previousHandler = nullptr;
};
