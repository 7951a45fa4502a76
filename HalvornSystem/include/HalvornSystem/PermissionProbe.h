#pragma once

#include <QCoro/QCoroFwd>
#include <QByteArray>
#include <QString>

#include <exception>

namespace Halvorn {

enum class PermissionState { granted, denied, notDetermined };

// A permission request that failed in the system, not one the user declined (that answers false).
class PermissionRequestError : public std::exception {
public:
    explicit PermissionRequestError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The two permissions the program needs from the user.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;

    virtual PermissionState contacts() const = 0;
    virtual PermissionState calendar() const = 0;

    // True when the user granted access (full access, for the calendar); throws PermissionRequestError
    // when the request itself failed. The caller resumes exactly once, on its own thread.
    virtual QCoro::Task<bool> requestContactsAccess() const = 0;
    virtual QCoro::Task<bool> requestCalendarAccess() const = 0;

    // The user's yes in setup, before the two requests: makes the folders contacts and calendars are
    // read from where they are missing, so that the requests find them and grant what the user
    // allowed. False when one could not be made. A probe whose sources are no folders has none to
    // make.
    virtual bool makeSourceFolders() const { return true; }
};

} // namespace Halvorn
