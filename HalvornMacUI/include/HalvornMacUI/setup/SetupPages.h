#pragma once

#include "HalvornMacUI/guides/GuideOpener.h"

#include <HalvornModel/ModelEnums.h>
#include <HalvornModel/SiteLinks.h>
#include <HalvornReaders/MailDownloadProgress.h>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QProgressBar;
class QVBoxLayout;

namespace Platform::View {
class TextView;
}

namespace Halvorn {

class AppModel;

// What the setup pages do besides showing: the model's setup operations and the places outside the
// window. The window fills it; every page takes only what it uses.
struct SetupActions {
    std::function<void()> recheck;
    std::function<void()> acknowledgePrivacy;
    std::function<void()> requestContactsAndCalendar;
    std::function<void()> relaunch;
    // None: the settings buttons do nothing.
    std::shared_ptr<GuideOpener> guides;
    std::function<void()> openHalvorn;
};

// The mail page's explanation of why the step is still open; none for a healthy reader or none yet.
std::optional<QString> mailHealthMessage(std::optional<ReaderHealth> health);

// What the mail page's progress block shows.
struct MailDownloadLines {
    int withBody = 0;
    int recent = 0;
    QString line;
    // Only while less than four fifths of the recent mail has arrived.
    std::optional<QString> continueLine;

    friend bool operator==(const MailDownloadLines&, const MailDownloadLines&) = default;
};
// None (no block) without a reading or without recent mail.
std::optional<MailDownloadLines> mailDownloadLines(std::optional<MailDownloadProgress> download);

// The identifiers of the setup pages' buttons.
namespace SetupID {
inline constexpr char understandButton[] = "onboarding.understandButton";
inline constexpr char openSettingsButton[] = "onboarding.openSettingsButton";
inline constexpr char relaunchButton[] = "onboarding.relaunchButton";
inline constexpr char allowButton[] = "onboarding.allowButton";
inline constexpr char openHalvornButton[] = "onboarding.openHalvornButton";
inline constexpr char mailHealth[] = "onboarding.mailHealth";
inline constexpr char mailProgress[] = "onboarding.mailProgress";
inline constexpr char page[] = "onboarding.page";
} // namespace SetupID

// A setup page: a column, leading, 14 apart, opening with its title, over the step's buttons. Where
// the window has less height than the page needs the column scrolls, and the buttons stay in view.
class SetupPage : public QWidget {
public:
    explicit SetupPage(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }
    // The rows of buttons under the column, never scrolled away.
    QVBoxLayout* footer() const { return m_footer; }
    QString titleText() const { return m_title; }
    // The button the page is for (its first in the primary style on show), null when it has none.
    QAbstractButton* mainButton() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void addTitle(const QString& text);
    // A line of body text; `secondary` in the secondary colour.
    Platform::View::TextView* addText(const QString& text, bool secondary = false);

private:
    int buttonsHeight(int width) const;
    void place();

    QWidget* m_scroll = nullptr;
    QWidget* m_buttons = nullptr;
    QVBoxLayout* m_column = nullptr;
    QVBoxLayout* m_footer = nullptr;
    QString m_title;
};

// What the application reads, where it goes, and "I understand".
class PrivacyStep final : public SetupPage {
public:
    PrivacyStep(const SetupActions& actions, QWidget* parent = nullptr);
    // The points in order: each symbol with its paragraph, as many as both lists have.
    static std::vector<std::pair<QString, QString>> points();
};

class FullDiskAccessStep final : public SetupPage {
public:
    explicit FullDiskAccessStep(const SetupActions& actions, QWidget* parent = nullptr);
};

// Follows the model's mail download on its own; the health message changes with the model's.
class MailStep final : public SetupPage {
public:
    MailStep(AppModel& model, const SetupActions& actions, QWidget* parent = nullptr);
    QProgressBar* progressBar() const { return m_bar; }

private:
    void refreshHealth();
    void refreshDownload();

    QPointer<AppModel> m_model;
    QWidget* m_health = nullptr;
    Platform::View::TextView* m_healthText = nullptr;
    QWidget* m_block = nullptr;
    QProgressBar* m_bar = nullptr;
    Platform::View::TextView* m_line = nullptr;
    Platform::View::TextView* m_continue = nullptr;
};

class ContactsAndCalendarStep final : public SetupPage {
public:
    ContactsAndCalendarStep(const SetupActions& actions, QWidget* parent = nullptr);
};

class ICloudStep final : public SetupPage {
public:
    ICloudStep(const AppModel& model, const SetupActions& actions, QWidget* parent = nullptr);
};

// Shown once no step is left: the mark the completion effect comes from, and "Open Halvorn".
class SetupDonePage final : public SetupPage {
public:
    SetupDonePage(const SetupActions& actions, QWidget* parent = nullptr);
    QWidget* mark() const { return m_mark; }
    static constexpr int markSide = 56;
    static inline const QString rewardSourceName = QStringLiteral("setupDone");

private:
    QWidget* m_mark = nullptr;
};

} // namespace Halvorn
