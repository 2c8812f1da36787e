#pragma once

#include <QString>

class QApplication;
class QSettings;
class QTranslator;

// The start-up steps of main(), one function each so they can be tested.
namespace Startup
{
// Loads "Pavilux_en.qm" from the current working directory; installs it on
// the application only when it loads. Returns the translator (a child of the
// application) or null.
QTranslator* InstallTranslation(QApplication* pApp);

// Windows build: the settings folder is created with missing parents.
void PrepareSettingsFolder();

// The one settings store on config.ini, no parent.
QSettings* CreateSettingsStore();

// The application stylesheet: the resource's bytes up to the first zero
// byte, as UTF-8. Empty when the resource cannot be read.
QString ReadStyleSheet(const QString& strResource = QStringLiteral(":/Lecternia/Resources/Lecternia.qss"));
}
