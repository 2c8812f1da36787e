#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QString>
#include <QVariant>

// Icons are compiled-in resources; a selected or switched-on button shows the
// variant with "Sel" before the extension.
inline QString PanelIconPath(const QString& strFile)
{
    return QStringLiteral(":/Lecternia/Resources/Icon/") + strFile;
}

inline QIcon PanelIcon(const QString& strFile)
{
    return QIcon(PanelIconPath(strFile));
}

// Sets a button's icon and remembers its file name in the property
// "iconFile", so the look of a button can be asked for by name.
inline void SetPanelIcon(QAbstractButton* pButton, const QString& strFile)
{
    pButton->setIcon(PanelIcon(strFile));
    pButton->setProperty("iconFile", strFile);
}
