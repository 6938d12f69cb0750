#pragma once

#include "core/catalogue/ModelType.h"

#include <QDialog>

// Shows the example base URL of a provider kind; its button hands the example to the
// caller (which fills the base-URL field) and closes. The clipboard is left alone.
class UrlInfoDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UrlInfoDialog(ModelType type, QWidget *parent = nullptr);

signals:
    void exampleChosen(const QString &url);
};
