#pragma once

class QWidget;

// Makes every ShowMessageBox of the program a real modal QMessageBox owned by
// `Owner` (the main window). Tests install their own handler instead.
void InstallMessageBoxes(QWidget *Owner);
