#pragma once

#include <QFrame>

// The list of the presenter's keys, laid over the main window (F1). Any key
// or a click closes it.
class KeysOverlay : public QFrame
{
    Q_OBJECT

public:
    explicit KeysOverlay(QWidget* parent = nullptr);

    // Centres the list in the parent's rectangle.
    void PlaceInParent();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
