#pragma once

#include <PlatformCloud/CloudAccount.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformView/Environment.h>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace Platform::Desktop {
class DesktopEffects;
}
namespace Platform::View {
class TextView;
}

namespace Halvorn {

class PermissionProbe;

// The places where the user grants Halvorn what it reads. There is no system settings pane for any of
// them on this desktop, so each one is explained by a guide of our own.
enum class SettingsPane { fileAccess, contacts, calendars, cloudAccount };

// Opens the guide for a pane or for the mail program. The setup window and the settings screen call it
// for every button that would have opened the other platform's settings; tests record the calls.
class GuideOpener {
public:
    virtual ~GuideOpener() = default;
    virtual void open(SettingsPane pane) = 0;
    virtual void openMailProgram() = 0;
};

// The guide a window stands on is one of the panes or the mail program.
enum class GuideTopic { fileAccess, contacts, calendars, cloudAccount, mailProgram };
GuideTopic guideTopic(SettingsPane pane);

// Where the guides say Halvorn reads from, as paths of this user.
struct GuidePlaces {
    QString home;
    QString contactsFolder;
    QString calendarsFolder;
    // The cloud database file used while "CloudDatabasePath" is not set.
    QString cloudDatabaseDefault;
    // The one in use; none while the user is signed out (the setting holds an empty or relative path).
    std::optional<QString> cloudDatabase;
    // Why `home` cannot be read (see SourceHome); none while it can.
    std::optional<QString> sourceRefusal;
    // The demo's guides: its cloud is in memory, so no database file is in use whatever the settings say.
    bool demo = false;

    // Under `home`, the folder that holds the `Library` Messages and Mail are read from.
    QString messagesDatabase() const;
    QString mailFolder() const;
    QString envelopeIndex() const;

    // This user's places, from the application's folders and its defaults.
    static GuidePlaces live();
};

// What the guides do outside themselves.
struct GuideServices {
    std::shared_ptr<Platform::Desktop::DesktopEffects> desktop;
    // Asks again for contacts or calendars; none: no "Ask again".
    std::shared_ptr<PermissionProbe> permissions;
    // Runs after every answer to "Ask again": the connection lines are read anew.
    std::function<void()> afterAsking;
    // Where a sync server's sign-in is kept; none: the cloud guide offers no sign-in (the demo).
    std::optional<Platform::UserDefaults> defaults;
    // Asks the server whether it takes a name and password, on the event loop; none: the server itself
    // is asked.
    std::function<QCoro::Task<Platform::Cloud::CloudAccount::ServerSignInCheck>(const Platform::Cloud::CloudLocation&,
                                                                                const QString&)>
        checkSignIn;
    // Runs after a sign-in or sign-out was kept: the application follows the account.
    std::function<void()> afterSigning;
};

// A small window of its own, not modal, saying in plain words what Halvorn reads for one topic and
// where, with "Open folder" for each place and, for contacts and calendars, "Ask again". The cloud
// guide signs in to a sync server and out of it, when it has the defaults to keep the sign-in in.
class GuideWindow final : public QWidget {
    Q_OBJECT

public:
    GuideWindow(GuideTopic topic, GuidePlaces places, GuideServices services, QWidget* parent = nullptr);
    ~GuideWindow() override;

    GuideTopic topic() const { return m_topic; }
    static QString title(GuideTopic topic);
    // The answer to the last "Ask again"; empty before the first.
    QString answer() const;
    // Whether an "Ask again" is waiting for its answer.
    bool isAsking() const { return m_asking; }
    // Shows the answer to "Ask again": granted, refused, or the error that kept it from being asked.
    void showAnswer(std::optional<bool> granted, const QString& error = {});

protected:
    bool event(QEvent* event) override;

private:
    void ask();
    void keepTextsWhole();
    void addSignIn(QVBoxLayout* column);
    // Checks the form, then asks the server with the Sign in button off until the answer came.
    void signIn();
    // The answer of the server, kept when it took the sign-in; nothing happens for a window gone.
    static QCoro::Task<> finishSignIn(QPointer<GuideWindow> window, Platform::Cloud::CloudLocation location,
                                      QString user, QString password);
    void signOut();
    // The cloud database in use and whether a server is signed in, as the defaults say now.
    void showCloudAccount();
    // What is found at each place now: a window shown again says what is there by then.
    void showFound();

    GuideTopic m_topic;
    GuidePlaces m_places;
    GuideServices m_services;
    QAbstractButton* m_askButton = nullptr;
    Platform::View::TextView* m_answer = nullptr;
    Platform::View::TextView* m_closing = nullptr;
    QLineEdit* m_serverField = nullptr;
    QLineEdit* m_userField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QAbstractButton* m_signOutButton = nullptr;
    QAbstractButton* m_signInButton = nullptr;
    bool m_asking = false;
    int m_grownTo = -1; // the height the window last grew to for its texts
    // The line under each place that says what is there; null for places without one.
    std::vector<Platform::View::TextView*> m_found;
};

// The guides of this desktop: one window per topic, shown again (and raised) when asked for again.
class GuideWindowOpener final : public GuideOpener {
public:
    GuideWindowOpener(GuidePlaces places, GuideServices services);
    ~GuideWindowOpener() override;

    void open(SettingsPane pane) override;
    void openMailProgram() override;
    // The topic's window while it is open; null otherwise.
    GuideWindow* window(GuideTopic topic) const;

private:
    void show(GuideTopic topic);

    GuidePlaces m_places;
    GuideServices m_services;
    std::map<GuideTopic, QPointer<GuideWindow>> m_windows;
};

class AppModel;
// The live guides for the model's windows: this user's places, the desktop, the permissions as the
// system keeps them (none in the demo, which asks nothing) and the model's connection lines read anew
// after every answer. The model is held weakly.
std::shared_ptr<GuideOpener> makeLiveGuideOpener(AppModel& model);

// The guides the windows below use; none: each window makes the live ones for itself.
inline const Platform::View::EnvironmentKey<std::shared_ptr<GuideOpener>> guideOpener{"guideOpener", nullptr};

// The part of its screen a guide window may take, as the desktop gives it (its available geometry);
// none: the screen's own. The tests give a short screen here.
inline const Platform::View::EnvironmentKey<std::optional<QRect>> guideScreenArea{"guideScreenArea", std::nullopt};

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::SettingsPane> {
    using E = Halvorn::SettingsPane;
    static constexpr std::array cases{E::fileAccess, E::contacts, E::calendars, E::cloudAccount};
    static constexpr std::array<std::string_view, 4> names{"fileAccess", "contacts", "calendars", "cloudAccount"};
};
