#pragma once

#include <HalvornModel/SiteLinks.h>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace Platform::View {
class TextView;
}

namespace Halvorn {

// The small pieces the setup pages are built from. None of them keeps state of its own.
namespace Setup {

// A page's title: large and bold, marked as a heading.
class Title final : public QWidget {
public:
    explicit Title(const QString& text, QWidget* parent = nullptr);
    Platform::View::TextView* text() const { return m_text; }
    static constexpr double pointSize = 21;

private:
    Platform::View::TextView* m_text = nullptr;
};

// An instruction with its number: "3." in digits of equal width, then the text, which wraps under
// itself rather than under the number.
class Numbered final : public QWidget {
public:
    Numbered(int n, const QString& text, QWidget* parent = nullptr);
    // "3." drawn digit by digit, each centred in a cell as wide as the widest digit.
    class Number;
    Number* number() const { return m_number; }
    Platform::View::TextView* text() const { return m_text; }

private:
    Number* m_number = nullptr;
    Platform::View::TextView* m_text = nullptr;
};

class Numbered::Number final : public QWidget {
public:
    Number(int n, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    // Where each character is drawn, left edges of equal cells for the digits.
    std::vector<QRectF> cells() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// A privacy point: a symbol in the tint colour in a column 22 wide, then its text.
class Point final : public QWidget {
public:
    Point(const QString& icon, const QString& text, QWidget* parent = nullptr);
    const QString& icon() const { return m_icon; }
    Platform::View::TextView* text() const { return m_text; }
    static constexpr double iconColumn = 22;

private:
    QString m_icon;
    Platform::View::TextView* m_text = nullptr;
};

// The "How to" link to a help page, opened through the environment's openURL; without an address it
// takes no room at all (a zero size, and no spacing in a row built with addCollapsing).
class HowTo final : public QWidget {
public:
    HowTo(std::optional<QUrl> url, const QString& id, QWidget* parent = nullptr);
    // A link that runs `open` (one of Halvorn's guides) instead of opening an address.
    HowTo(std::function<void()> open, const QString& id, QWidget* parent = nullptr);
    // Null without an address.
    QLabel* link() const { return m_link; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void addLink(const QString& target, const QString& id, std::function<void()> action);

    QLabel* m_link = nullptr;
};

// "Check again": asks for the step to be computed again; the window shows whatever step results.
class CheckAgain final : public QWidget {
public:
    CheckAgain(std::function<void()> recheck, QWidget* parent = nullptr);
    QAbstractButton* button() const { return m_button; }
    static constexpr char identifier[] = "onboarding.checkAgainButton";

private:
    QAbstractButton* m_button = nullptr;
};

// A picture, not a control, of Halvorn's row switched on in the file access list, with where that
// list is written above it. Read as one element; nothing in it reacts to the pointer.
class ToggleMock final : public QWidget {
public:
    explicit ToggleMock(QWidget* parent = nullptr);
    static QString caption();
    static QString accessibleLabel();
    static constexpr char identifier[] = "onboarding.toggleMock";
    static constexpr int maximumBoxWidth = 360;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont captionFont() const;
    QFont nameFont() const;
    double scale() const;
};

} // namespace Setup

} // namespace Halvorn
