#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace Halvorn {

// Saves each top-level window with an identifier, once it has been shown and laid out, as
// <folder>/<window id>.png. A tool of demo mode: headless runs leave a picture of what they showed.
class WindowSnapshots final : public QObject {
    Q_OBJECT

public:
    explicit WindowSnapshots(QString folder, QObject* parent = nullptr);

    // Writes the window's picture now, atomically; false when it cannot be written.
    static bool save(QWidget* window, const QString& path);

signals:
    void saved(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void snapshotLater(QWidget* window, int turns);

    QString m_folder;
    QSet<QString> m_done;
};

} // namespace Halvorn
