#pragma once

#include <PlatformView/TextView.h>

#include <QGlyphRun>
#include <QStyle>
#include <QTextLayout>
#include <QWidget>
#include <string>
#include <vector>

namespace Halvorn::UI::Testing {

// What is wrong with the texts shown under root: a character no font could draw (glyph index 0), or
// ink reaching out of its text's widget by more than a point. Each as "text: what".
inline std::vector<std::string> textFaults(const QWidget* root)
{
    std::vector<std::string> faults;
    for (const auto* view : root->findChildren<Platform::View::TextView*>()) {
        if (!view->isVisibleTo(root) || view->width() <= 0 || view->height() <= 0)
            continue;
        const QFont font = view->currentFont();
        const QRectF bounds = QRectF(view->rect()).adjusted(-1, -1, 1, 1);
        for (const auto& drawn : view->drawnLines()) {
            if (drawn.text.isEmpty())
                continue;
            QTextLayout layout(drawn.text, font);
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            option.setTextDirection(view->layoutDirection());
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            layout.endLayout();
            if (!line.isValid())
                continue;
            // Where drawText puts the line: centred vertically in its box, aligned in its width.
            const Qt::Alignment horizontal = QStyle::visualAlignment(view->layoutDirection(), view->alignment()) & Qt::AlignHorizontal_Mask;
            double x = drawn.box.left();
            if (horizontal & Qt::AlignHCenter)
                x += (drawn.box.width() - line.naturalTextWidth()) / 2;
            else if (horizontal & Qt::AlignRight)
                x += drawn.box.width() - line.naturalTextWidth();
            const double y = drawn.box.top() + (drawn.box.height() - line.height()) / 2;
            for (const QGlyphRun& run : layout.glyphRuns()) {
                for (const quint32 glyph : run.glyphIndexes()) {
                    if (glyph == 0) {
                        faults.push_back(drawn.text.toStdString() + ": a missing glyph in " + run.rawFont().familyName().toStdString());
                        break;
                    }
                }
                const QRectF ink = run.boundingRect().translated(x, y);
                if (!ink.isEmpty() && !bounds.contains(ink)) {
                    faults.push_back(drawn.text.toStdString() + ": ink leaves its widget");
                }
            }
        }
    }
    return faults;
}

} // namespace Halvorn::UI::Testing
