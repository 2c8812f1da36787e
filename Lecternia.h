#pragma once

#include "ui_Lecternia.h"

#include <QMainWindow>

class Lecternia : public QMainWindow
{
    Q_OBJECT

public:
    explicit Lecternia(QWidget* parent = nullptr);
    ~Lecternia() override;

private:
    Ui::LecterniaClass ui;
};
