#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// The form a server asks the user to fill (an elicitation): a flat object schema of
// strings, numbers, integers, booleans and choices. Fields start at the schema's defaults,
// so accepting the form unchanged answers with them.
class ElicitationForm
{
public:
    struct Field
    {
        enum class Type
        {
            Text,
            Number,
            Integer,
            Boolean,
            Choice,
        };
        QString key;
        QString title;
        QString description;
        Type type = Type::Text;
        bool required = false;
        QJsonValue defaultValue; // undefined when the schema gives none
        QStringList choices;
        QStringList choiceTitles;
    };

    // Fields the form cannot show (nested objects, arrays) make the schema unusable:
    // problem() then says why and the request is declined.
    static ElicitationForm fromSchema(const QString &message, const QJsonObject &schema);

    QString message() const { return m_message; }
    const QList<Field> &fields() const { return m_fields; }
    QString problem() const { return m_problem; }
    // Every field that has a default, at it.
    QJsonObject defaults() const;
    // "" when `values` answer the form (required fields present, types and choices right).
    QString validate(const QJsonObject &values) const;

    // Answers for the server.
    static QJsonObject accept(const QJsonObject &content);
    static QJsonObject decline();
    static QJsonObject cancel();

    // Largest form we show.
    static constexpr int kMaxFields = 64;

private:
    QString m_message;
    QList<Field> m_fields;
    QString m_problem;
};
