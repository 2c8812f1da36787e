#pragma once

// The button pictograms, drawn with QPainter so that they can be changed in
// one place and rendered again. pavilux-icongen writes them as PNG files with
// their resource list; the icon test draws them again to check that the
// committed files are current.

#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

struct IconInfo
{
    QString strName;   // resource file name without ".png"
    QSize size;        // display size the panels use
    QString strPanel;  // panel that shows it, for the contact sheet
};

// Every icon, plain and "Sel" variants both listed, in panel order.
QVector<IconInfo> IconList();

// Draws one icon at its display size. Unknown names give a null image.
QImage DrawIcon(const IconInfo& info);

// The resource list for the icons of IconList(), prefix "/Lecternia/Resources/Icon".
QString IconResourceList();

// All icons on the backgrounds of their panels, plain and selected side by side,
// at display size and doubled, for looking at them.
QImage DrawContactSheet();

// The application icon (a document camera over a sheet of paper on a blue
// tile) at nSide x nSide pixels, for the desktop's menus and task bars.
QImage DrawAppIcon(int nSide);

// Sizes the application icon is installed at under share/icons/hicolor.
QVector<int> AppIconSizes();
