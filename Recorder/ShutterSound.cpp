/*
 * Plays a sound file by handing its absolute path to the first command-line player that starts,
 * through one shared, stateless object.
 */
#include "Recorder/ShutterSound.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace
{
class LinuxShutterSound : public IShutterSound
{
public:
    bool Play(const QString& strFile) override
    {
        if (!QFileInfo(strFile).isFile())
            return false;
        // Order is preference: a player that is not installed or fails to start gives way to the
        // next.
        for (const char* pPlayer : {"paplay", "aplay"})
        {
            const QString strProgram = QStandardPaths::findExecutable(QString::fromLatin1(pPlayer));
            if (strProgram.isEmpty())
                continue;
            // "--" keeps any file name a file name.
            if (QProcess::startDetached(strProgram, {QStringLiteral("--"), QFileInfo(strFile).absoluteFilePath()}))
                return true;
        }
        return false;
    }
};
} // namespace

IShutterSound* SystemShutterSound()
{
    // Built once, on the first call, even when several threads make it together.
    static LinuxShutterSound s_sound;
    return &s_sound;
}
