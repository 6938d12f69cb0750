#pragma once

#include "core/catalogue/ModelCatalog.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;

// The add / edit / duplicate dialog of a custom model: the six fields and the provider
// kind, checked only when the user confirms. Invalid fields keep it open and show their
// error under the field; a valid form closes it accepted (form() holds the values).
class ModelDialog : public QDialog
{
    Q_OBJECT

public:
    ModelDialog(const ModelForm &form, ModelCatalog::DialogMode mode, QWidget *parent = nullptr);

    ModelForm form() const;
    ModelCatalog::DialogMode mode() const { return m_mode; }
    // The URL example dialog while it is open.
    QDialog *urlInfoDialog() const { return m_urlInfo; }

public slots:
    void accept() override;
    void _showUrlInfoDialog();

private:
    // A labelled field with its error line; `row` receives the layout the field sits in.
    QLineEdit *addField(ModelForm::Field field, const QString &labelKey, const QString &hintKey, QWidget *parent,
                        class QBoxLayout *into, class QHBoxLayout **row = nullptr);

    ModelCatalog::DialogMode m_mode;
    QHash<int, QLineEdit *> m_fields;
    QHash<int, QLabel *> m_errors;
    QComboBox *m_provider = nullptr;
    QPointer<QDialog> m_urlInfo;
};
