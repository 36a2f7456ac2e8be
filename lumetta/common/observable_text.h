#pragma once
#include <QObject>
#include <QString>

namespace lumetta {

// A text value that widgets can follow (the status line's text).
class ObservableText : public QObject {
    Q_OBJECT
public:
    explicit ObservableText(QString value = {}, QObject* parent = nullptr)
        : QObject(parent), _value(std::move(value)) {}
    const QString& get() const { return _value; }
    void set(const QString& value);

Q_SIGNALS:
    void changed(const QString& value);

private:
    QString _value;
};

}  // namespace lumetta
