#pragma once

#include "HalvornUI/components/StatusBanner.h"

#include <QWidget>
#include <functional>

namespace Platform::View {
class TextView;
}

namespace Halvorn::UI {

class SecondaryButton;

// One problem of the status banner on a card: the severity icon, the text as given, and a Fix
// button only when there is a remedy. It decides nothing about problems.
class ProblemBanner final : public QWidget {
    Q_OBJECT

public:
    ProblemBanner(StatusBanner::Problem problem, std::function<void()> onFix, QWidget* parent = nullptr);

    const StatusBanner::Problem& problem() const { return m_problem; }
    QWidget* problemLine() const { return m_line; }
    // Null without a remedy.
    SecondaryButton* fixButton() const { return m_fix; }
    static QString symbolName(bool severe);

private:
    StatusBanner::Problem m_problem;
    QWidget* m_line;
    SecondaryButton* m_fix = nullptr;
};

} // namespace Halvorn::UI
