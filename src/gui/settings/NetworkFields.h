#pragma once

#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QWidget;

// The small pieces the network page and the model dialog's route share.
namespace NetworkFields {

// A line edit with its accessible name and placeholder from translation keys.
QLineEdit *lineEdit(const QString &objectName, const QString &nameKey, const QString &hintKey, QWidget *parent);
// A label above `field` (its buddy), both added to `into`.
QLabel *labelled(QBoxLayout *into, const QString &labelKey, QWidget *field, QWidget *parent);
// An error line under a field: plain text in the theme's error colour, hidden while empty.
QLabel *errorLabel(const QString &objectName, QWidget *parent);
// Shows the translation of `key` (hides the label when empty).
void showError(QLabel *label, const QString &key);
// `field` with a "Choose…" button that picks a certificate file without blocking.
QHBoxLayout *withBrowse(QLineEdit *field, QWidget *parent);

} // namespace NetworkFields
