// pavilux-icongen: draws the button icons.
//
//   pavilux-icongen --out <dir>      writes every icon as <dir>/<Name>.png and <dir>/Icons.qrc
//   pavilux-icongen --sheet <file>   writes a contact sheet of all icons on their panel colours
//   pavilux-icongen --app-icon <dir> <name>
//                                    writes the application icon as <dir>/<N>x<N>/apps/<name>.png

#include "IconArt.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

// Saves the pictures drawn by the functions of IconArt.h as files. main picks one of three modes
// by the number of arguments and the option word, then passes the paths on to WriteIcons or
// WriteAppIcons, or saves the contact sheet itself. The exit code is 0 on success, 1 when
// something cannot be written and 2 for a wrong call, and messages go to stderr.
static int Usage()
{
    QTextStream(stderr) << "usage: pavilux-icongen --out <dir> | --sheet <file.png> | --app-icon <dir> <name>\n";
    return 2;
}

// Stops at the first failure and leaves the files written so far in place. The resource list comes
// last, so Icons.qrc is rewritten only after all icons have been saved.
static bool WriteIcons(const QString& strDir)
{
    QDir dir;
    if (!dir.mkpath(strDir))
    {
        QTextStream(stderr) << "cannot create " << strDir << "\n";
        return false;
    }
    for (const IconInfo& info : IconList())
    {
        const QString strFile = strDir + QLatin1Char('/') + info.strName + QStringLiteral(".png");
        const QImage image = DrawIcon(info);
        if (image.isNull() || !image.save(strFile, "PNG"))
        {
            QTextStream(stderr) << "cannot write " << strFile << "\n";
            return false;
        }
    }
    QFile qrc(strDir + QStringLiteral("/Icons.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || qrc.write(IconResourceList().toUtf8()) < 0)
    {
        QTextStream(stderr) << "cannot write " << qrc.fileName() << "\n";
        return false;
    }
    return true;
}

static bool WriteAppIcons(const QString& strDir, const QString& strName)
{
    for (int nSide : AppIconSizes())
    {
        // %2 stands twice in the pattern and one arg call fills both places: a side of 48 gives
        // the folder 48x48/apps under strDir.
        const QString strFolder = QStringLiteral("%1/%2x%2/apps").arg(strDir).arg(nSide);
        const QString strFile = strFolder + QLatin1Char('/') + strName + QStringLiteral(".png");
        if (!QDir().mkpath(strFolder) || !DrawAppIcon(nSide).save(strFile, "PNG"))
        {
            QTextStream(stderr) << "cannot write " << strFile << "\n";
            return false;
        }
    }
    return true;
}

int main(int argc, char* argv[])
{
    // Painting needs no screen; the contact sheet's labels need fonts only.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The count includes the program name, so this mode has four entries and the other two have
    // three.
    if (args.size() == 4 && args[1] == QLatin1String("--app-icon"))
        return WriteAppIcons(args[2], args[3]) ? 0 : 1;
    if (args.size() != 3)
        return Usage();
    if (args[1] == QLatin1String("--out"))
        return WriteIcons(args[2]) ? 0 : 1;
    if (args[1] == QLatin1String("--sheet"))
    {
        if (!DrawContactSheet().save(args[2], "PNG"))
        {
            QTextStream(stderr) << "cannot write " << args[2] << "\n";
            return 1;
        }
        return 0;
    }
    return Usage();
}
