// Placement of the kernel's windows kept in the registry below the forms path.
#pragma once

#include <QString>

class QWidget;

// The values of a saved placement's "State", numbered as the Windows client numbers them.
enum TSavedWindowState : int {
    swsNormal = 0,
    swsMaximized = 2,
};

// Restores the placement saved under RegFormsPath + AKey (values "Left", "Top", "Width",
// "Height", "State": a TSavedWindowState). Nothing when no placement was saved; a placement
// that lies wholly outside every screen keeps its size but not its position. Registry errors are
// ignored (the window keeps its own placement). Main thread.
void LoadFormParamsEx(QWidget* AForm, const QString& AKey);
// Saves the window's normal placement and whether it is maximised under RegFormsPath + AKey,
// creating the key. Raises ERegistryException when the store cannot be written. Main thread.
void SaveFormParamsEx(QWidget* AForm, const QString& AKey);
