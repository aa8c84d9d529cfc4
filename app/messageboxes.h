#pragma once

#include <QString>

class QWidget;

// Makes every ShowMessageBox of the program a real modal QMessageBox owned by
// `Owner` (the main window). Tests install their own handler instead.
void InstallMessageBoxes(QWidget *Owner);

// An error the user must acknowledge before going on: "Erro", one button.
void ShowErrorBox(const QString &Text);
