#pragma once

class QAbstractButton;
class QLabel;
class QLineEdit;
class QWidget;

// Before the main window's controls are made: a screen reader may ask for a control's
// interface as soon as it has a text, and keeps the first it gets.
void PrepareAccessibility();

// Gives the main window's controls their names, labels and descriptions for a screen reader,
// from the design's table; nothing drawn changes. Call it once the controls are all made.
void MakeAccessible(QWidget& clientArea);

// Tells a screen reader that the counter shows a new number.
void AnnounceCounter(QLabel& counter);

// The keys in the folder edit that press the picker beside it, which takes no focus.
void BindPickerKeys(QLineEdit& edit, QAbstractButton& picker);
