/*
 * Turns a JSON schema into a flat list of typed fields, checks the user's answers against them and
 * builds the three kinds of reply. fromSchema stops at the first property it cannot use and sets
 * m_problem, keeping the fields read so far, so callers look at problem() before showing the form.
 * defaults() gives the starting values and validate() the final check. Both walk the fields in the
 * order QJsonObject iterates its properties, which is sorted by key.
 */
#include "core/tools/ElicitationForm.h"

#include <QJsonArray>

#include <cmath>

ElicitationForm ElicitationForm::fromSchema(const QString &message, const QJsonObject &schema)
{
    ElicitationForm form;
    form.m_message = message;
    const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    QStringList required;
    // A missing or non-array "required" makes no field required; entries that are not strings
    // become "" and match no key.
    for (const QJsonValue &value : schema.value(QLatin1String("required")).toArray())
        required << value.toString();
    // The count is checked before any field is read, so an oversized form has no fields at all.
    if (properties.size() > kMaxFields) {
        form.m_problem = QStringLiteral("the form has more than %1 fields").arg(kMaxFields);
        return form;
    }
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QJsonObject property = it.value().toObject();
        Field field;
        field.key = it.key();
        // The title falls back to the key when it is missing or is not a string.
        field.title = property.value(QLatin1String("title")).toString(it.key());
        field.description = property.value(QLatin1String("description")).toString();
        field.required = required.contains(it.key());
        field.defaultValue = property.value(QLatin1String("default"));
        const QString type = property.value(QLatin1String("type")).toString();
        const QJsonArray choices =
            property.contains(QLatin1String("enum")) ? property.value(QLatin1String("enum")).toArray() : QJsonArray();
        const QJsonArray oneOf = property.value(QLatin1String("oneOf")).toArray();
        // An enum or oneOf makes the field a Choice whatever its "type" says.
        if (!choices.isEmpty() || !oneOf.isEmpty()) {
            field.type = Field::Type::Choice;
            const QJsonArray names = property.value(QLatin1String("enumNames")).toArray();
            for (qsizetype i = 0; i < choices.size(); ++i) {
                field.choices << choices.at(i).toString();
                // Titles pair with choices by index; a choice with no enumNames entry is titled
                // with its own value.
                field.choiceTitles << (i < names.size() ? names.at(i).toString() : choices.at(i).toString());
            }
            // When both are given, oneOf options come after the enum values; an option with no
            // title shows its const.
            for (const QJsonValue &option : oneOf) {
                field.choices << option.toObject().value(QLatin1String("const")).toString();
                field.choiceTitles << option.toObject().value(QLatin1String("title")).toString(field.choices.last());
            }
        } else if (type == QLatin1String("string")) {
            field.type = Field::Type::Text;
        } else if (type == QLatin1String("number")) {
            field.type = Field::Type::Number;
        } else if (type == QLatin1String("integer")) {
            field.type = Field::Type::Integer;
        } else if (type == QLatin1String("boolean")) {
            field.type = Field::Type::Boolean;
        } else {
            // Any other type, a missing one included, ends the parse.
            form.m_problem = QStringLiteral("the field \"%1\" has a type this form cannot show").arg(it.key());
            return form;
        }
        form.m_fields << field;
    }
    return form;
}

QJsonObject ElicitationForm::defaults() const
{
    QJsonObject values;
    for (const Field &field : m_fields) {
        // A default of JSON null counts as no default.
        if (!field.defaultValue.isUndefined() && !field.defaultValue.isNull())
            values.insert(field.key, field.defaultValue);
    }
    return values;
}

QString ElicitationForm::validate(const QJsonObject &values) const
{
    for (const Field &field : m_fields) {
        const QJsonValue value = values.value(field.key);
        // Only an absent key counts as missing, so an empty string still answers a required text
        // field.
        if (value.isUndefined()) {
            if (field.required)
                return QStringLiteral("\"%1\" is required.").arg(field.title);
            continue;
        }
        bool ok = true;
        switch (field.type) {
        case Field::Type::Text:
            ok = value.isString();
            break;
        case Field::Type::Number:
            ok = value.isDouble();
            break;
        case Field::Type::Integer:
            // Any whole number passes: 3.0 passes because its floor is 3.0, while 3.5 fails
            // because its floor is 3.
            ok = value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
            break;
        case Field::Type::Boolean:
            ok = value.isBool();
            break;
        case Field::Type::Choice:
            // Only choice values are accepted, never their titles.
            ok = value.isString() && field.choices.contains(value.toString());
            break;
        }
        if (!ok)
            return QStringLiteral("\"%1\" has a value of the wrong kind.").arg(field.title);
    }
    // Returns the first problem in field order; keys in `values` that match no field are ignored.
    return {};
}

QJsonObject ElicitationForm::accept(const QJsonObject &content)
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("accept")}, {QStringLiteral("content"), content}};
}

QJsonObject ElicitationForm::decline()
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("decline")}};
}

QJsonObject ElicitationForm::cancel()
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("cancel")}};
}
