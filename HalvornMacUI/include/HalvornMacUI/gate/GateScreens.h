#pragma once

#include "HalvornMacUI/model/AppTypes.h"

#include <HalvornModel/VersionCheck.h>

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace Halvorn {

// Shown while the required update downloads and installs: the download symbol, a spinning bar and
// "Updating Halvorn…", centred in all the room it gets.
class UpdatingView final : public QWidget {
public:
    explicit UpdatingView(QWidget* parent = nullptr);
};

// Stands in for a window's whole content while this version may no longer run: the updating view
// while the required update installs, else the update-required screen with its download button
// (only for an address worth offering).
class GateScreen final : public QWidget {
public:
    GateScreen(const MacGate& gate, bool installingRequiredUpdate, QWidget* parent = nullptr);

    void setInstallingRequiredUpdate(bool installing);
    bool showsUpdating() const { return m_installing; }
    const MacGate& gate() const { return m_gate; }

private:
    void rebuild();

    MacGate m_gate;
    bool m_installing = false;
    QWidget* m_shown = nullptr;
};

// One line telling that a newer version exists, with "Update" (only for an address worth offering,
// opened through the environment's openURL) and a close button that calls `dismiss`. Shows nothing
// unless the model shows the update line and its verdict is an available update.
class UpdateAvailableLine final : public QWidget {
public:
    explicit UpdateAvailableLine(std::function<void()> dismiss, QWidget* parent = nullptr);

    void setState(bool showsUpdateAvailable, const VersionVerdict& verdict);
    // Null while there is no address to offer.
    QAbstractButton* updateButton() const { return m_update; }
    QAbstractButton* closeButton() const { return m_close; }

private:
    std::function<void()> m_dismiss;
    std::optional<QUrl> m_url;
    QAbstractButton* m_update = nullptr;
    QAbstractButton* m_close = nullptr;
    QWidget* m_row = nullptr;
};

// One line asking to move the application where updates can install, with a button that shows it in
// the file manager (`reveal`). Shows nothing while the application is where it belongs.
class MoveToApplicationsLine final : public QWidget {
public:
    explicit MoveToApplicationsLine(std::function<void()> reveal, QWidget* parent = nullptr);

    void setOutsideApplications(bool outside);
    QAbstractButton* revealButton() const { return m_reveal; }

private:
    QAbstractButton* m_reveal = nullptr;
    QWidget* m_row = nullptr;
};

// The line about the companion phone app: a link to its store page when there is one, else a plain
// "coming soon".
class PhoneAppLine final : public QWidget {
public:
    explicit PhoneAppLine(std::optional<QUrl> storeURL, QWidget* parent = nullptr);

    static QString text(bool hasStoreURL);
    // Rich text carrying the link when there is a store page.
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label = nullptr;
};

} // namespace Halvorn
